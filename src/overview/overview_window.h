#pragma once
// "Veltor — Overview": every unit of the sources in one table, the alarm list under it. Its
// size, place, columns, sort, filter and the notification setting are kept in the settings.

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "overview/overview.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QSplitter;
class QTableView;

namespace veltor {

// One unit reached through a broker: its values, and the starter and protection commands when
// its gateway takes commands.
class UnitPanel : public QDialog {
 public:
  UnitPanel(Overview& overview, UnitKey unit, QWidget* parent = nullptr);
  void Refresh();
  void ShowResult(const QString& text);
  const UnitKey& Unit() const { return unit_; }

  // Sends a confirmed command: "starter" with "start"/"stop", "protection" with the amperes.
  std::function<bool(const UnitKey&, const QString& command, const QString& payload)> SendCommand;
  // Asks the operator; tests answer themselves.
  std::function<bool(const QString& question)> Confirm;

 private:
  void Command(const QString& command, const QString& payload, const QString& what);

  Overview& overview_;
  UnitKey unit_;
  QLabel* values_ = nullptr;
  QLabel* result_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* setProtection_ = nullptr;
  QSpinBox* protection_ = nullptr;
};

class OverviewWindow : public QWidget {
 public:
  explicit OverviewWindow(Overview& overview, QWidget* parent = nullptr);
  ~OverviewWindow() override;

  static constexpr int kRefreshMs = 1000;

  // A unit's row was double-clicked (or Enter pressed on it).
  std::function<void(const UnitKey&)> OnUnitActivated;
  // Commands through a gateway, for the panels.
  std::function<bool(const UnitKey&, const QString& command, const QString& payload)> SendCommand;

  // Opens (or raises) the panel of a unit reached through a broker.
  UnitPanel* ShowPanel(const UnitKey& unit);

  QTableView* UnitView() const { return units_; }
  QTableView* AlarmView() const { return alarms_; }
  QComboBox* ShowBox() const { return show_; }
  QCheckBox* NotificationsBox() const { return notifications_; }
  QLabel* StatusLine() const { return status_; }
  UnitFilter& Filter() { return filter_; }
  void AcknowledgeSelected();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Save() const;
  void Activated(const QModelIndex& index);

  Overview& overview_;
  UnitFilter filter_;
  QLabel* status_ = nullptr;
  QComboBox* show_ = nullptr;
  QCheckBox* notifications_ = nullptr;
  QSplitter* splitter_ = nullptr;
  QTableView* units_ = nullptr;
  QTableView* alarms_ = nullptr;
  QLabel* alarmCount_ = nullptr;
  QTimer refresh_;
  QList<QPointer<UnitPanel>> panels_;
};

}  // namespace veltor
