#pragma once
// "Veltor — Line monitor": every frame on the line, decoded and timed, and the link statistics.
// It observes an engine; rows and figures are gathered as the events come and shown in batches
// of at most about twenty a second.

#include <QLabel>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "exchange/exchange.h"
#include "monitor/traffic_filter.h"
#include "monitor/traffic_model.h"
#include "monitor/traffic_view.h"
#include "traffic/link_statistics.h"
#include "traffic/traffic_row.h"

class QCheckBox;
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

  // The engine must outlive the window. `capacity` is the number of rows kept.
  explicit MonitorWindow(Exchange& engine, QWidget* parent = nullptr,
                         std::size_t capacity = TrafficModel::kDefaultCapacity);
  ~MonitorWindow() override;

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
  ExchangeObserver& Observer() { return feed_; }
  const LinkStatistics& Statistics() const { return stats_; }
  void ResetStatistics();
  TrafficModel& Model() { return model_; }
  QTableView& View() { return *view_; }
  QTabWidget& Tabs() { return *tabs_; }
  // The statistics panel's text, as shown.
  QString StatisticsText() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  class Feed : public ExchangeObserver {
   public:
    explicit Feed(MonitorWindow& window) : window_(window) {}
    void FrameSent(const FrameWritten& frame) override;
    void FrameReceivedEvent(const FrameReceived& frame) override;
    void NoiseReceivedEvent(const NoiseReceived& noise) override;
    void SurveyStarted() override;
    void SearchStarted() override;

   private:
    MonitorWindow& window_;
  };

  void BuildFramesTab();
  QWidget* BuildStatisticsPanel();
  void Take(TrafficRow row);
  void ApplyUpdates(const RequestTracker::Step& step);
  void UpdateStatistics();
  void SaveDialog();
  void RuleFromControls();
  void SaveGeometry() const;
  template <typename Line>
  bool Save(const QString& path, const std::string& header, Line line) const;

  Exchange& engine_;
  Feed feed_{*this};
  LinkStatistics stats_;
  TrafficRowMaker maker_;
  TrafficModel model_;
  TrafficFilter filter_;
  std::deque<TrafficRow> pending_;  // rows not yet in the model (a batch, or held by a pause)
  std::deque<std::pair<std::uint64_t, std::uint64_t>> requestRows_;  // request id -> row seq
  // Outcomes of rows already shown, and a grown noise row, waiting for the next batch; only the
  // last few requests change, so this stays small.
  std::map<std::uint64_t, RequestOutcome> outcomes_;
  bool lastRowChanged_ = false;
  bool paused_ = false;
  bool dirty_ = false;
  QTimer refresh_;

  QTabWidget* tabs_ = nullptr;
  TrafficView* view_ = nullptr;
  QComboBox* show_ = nullptr;
  QLineEdit* search_ = nullptr;
  QPushButton* pause_ = nullptr;
  StatisticsPanel* statistics_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace veltor
