#pragma once
// "Veltor — Line monitor": every frame on the line, decoded and timed, and the link statistics.
// Rows and figures are gathered by a TrafficLog as the engine's events come (from the
// console's start, when it is given one) and shown in batches twice a second.

#include <QLabel>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>

#include "exchange/exchange.h"
#include "monitor/traffic_filter.h"
#include "monitor/traffic_model.h"
#include "monitor/traffic_view.h"
#include "traffic/link_statistics.h"
#include "traffic/traffic_log.h"
#include "traffic/traffic_row.h"

class QCheckBox;
class QHBoxLayout;
class QSplitter;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;

namespace veltor {

class StatisticsPanel;

class MonitorWindow : public QWidget {
 public:
  // Rows and figures are shown together, in one repaint, at most this often (as packet
  // monitors do): painting the table costs far more than the frames behind it.
  static constexpr int kRefreshMs = 500;
  // A request still waiting after this long, with nothing written since, is closed unanswered.
  static constexpr std::int64_t kStaleUs = 2'000'000;

  // Its size when no place was kept from an earlier run, as far as the screen allows.
  static constexpr int kDefaultWidth = 1180;
  static constexpr int kDefaultHeight = 640;
  // Narrower than this, the figures go under the table and the buttons under the search.
  static constexpr int kSideBySideWidth = 820;

  // The engine must outlive the window. `capacity` is the number of rows kept. This one
  // gathers from now on.
  explicit MonitorWindow(Exchange& engine, QWidget* parent = nullptr,
                         std::size_t capacity = TrafficModel::kDefaultCapacity);
  // Takes over what `capture` (which must outlive the window) gathered before it opened.
  explicit MonitorWindow(TrafficLog& capture, QWidget* parent = nullptr,
                         std::size_t capacity = TrafficModel::kDefaultCapacity);
  ~MonitorWindow() override;

  // Moves the window beside `window` (the console), on the side with more room, not over it
  // and not off its screen, sized to fit there; a place kept from an earlier run is kept
  // instead, moved onto the screen if it is off it.
  void PlaceBeside(const QWidget& window);

  // Further tabs beside "Frames" (the journal, the trend).
  int AddTab(QWidget* page, const QString& title);
  // The line under the tabs.
  void SetStatusText(const QString& text);
  QString StatusText() const;

  // Shows what has come in since the last refresh; the timer calls it.
  void Refresh();
  void SetPaused(bool paused);
  bool Paused() const { return paused_; }
  void Clear();
  void SetRule(const TrafficFilterRule& rule);
  // The selected rows as text lines, also put on the clipboard.
  QString CopySelection();
  // Every row held (shown or waiting behind a pause), in order. False when the file cannot be
  // written.
  bool SaveCsv(const QString& path) const;
  bool SaveText(const QString& path) const;

  // The window's listener on the engine; events given to it directly (recorded or made up) show
  // as if the engine had reported them.
  ExchangeObserver& Observer() { return capture_; }
  const LinkStatistics& Statistics() const { return capture_.Stats; }
  void ResetStatistics();
  TrafficModel& Model() { return model_; }
  QTableView& View() { return *view_; }
  QTabWidget& Tabs() { return *tabs_; }
  // The statistics panel's text, as shown.
  QString StatisticsText() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Build();
  void BuildFramesTab();
  QWidget* BuildStatisticsPanel();
  void Arrange(const QSize& size);
  void UpdateStatistics();
  void SaveDialog();
  void RuleFromControls();
  void SaveGeometry() const;
  template <typename Line>
  bool Save(const QString& path, const std::string& header, Line line) const;

  std::unique_ptr<TrafficLog> ownCapture_;  // when none was given
  TrafficLog& capture_;
  TrafficModel model_;
  TrafficFilter filter_;
  bool paused_ = false;
  bool placeRestored_ = false;  // the size and place of an earlier run
  QTimer refresh_;

  static constexpr int kNarrowFiguresWidth = 200;
  QTabWidget* tabs_ = nullptr;
  QHBoxLayout* topBar_ = nullptr;
  QHBoxLayout* lowerBar_ = nullptr;
  QWidget* buttons_ = nullptr;
  QSplitter* splitter_ = nullptr;
  bool narrow_ = false;
  TrafficView* view_ = nullptr;
  QComboBox* show_ = nullptr;
  QLineEdit* search_ = nullptr;
  QPushButton* pause_ = nullptr;
  StatisticsPanel* statistics_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace veltor
