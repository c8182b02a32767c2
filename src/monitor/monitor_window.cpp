#include "monitor/monitor_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "monitor/statistics_panel.h"
#include "monitor/traffic_delegate.h"
#include "monitor/traffic_view.h"
#include "toolkit/file_dialogs.h"
#include "traffic/frame_meaning.h"

namespace veltor {

namespace {

constexpr int kShowAll = 0;
constexpr int kShowErrors = 1;
constexpr int kShowRequests = 2;
constexpr int kShowReplies = 3;
constexpr int kShowNoise = 4;
constexpr int kShowCommand = 100;  // + command code
constexpr std::size_t kRequestRowsKept = 8;
const QString kGeometryKey = QStringLiteral("monitor/geometry");

QString Ms(std::int64_t us) { return QString::number(static_cast<double>(us) / 1000.0, 'f', 1); }

QString Summary(const DurationSummary& s) {
  if (s.Count == 0) return QStringLiteral("–");
  return QStringLiteral("%1 / %2 / %3 / %4 ms").arg(Ms(s.MinUs), Ms(s.MedianUs), Ms(s.P95Us), Ms(s.MaxUs));
}

}  // namespace

void MonitorWindow::Feed::FrameSent(const FrameWritten& frame) {
  window_.stats_.FrameSent(frame);
  const RequestTracker::Step& step = window_.stats_.LastStep();
  TrafficRow row = window_.maker_.Sent(frame, step);
  window_.requestRows_.emplace_back(row.RequestId, row.Seq);
  if (window_.requestRows_.size() > kRequestRowsKept) window_.requestRows_.pop_front();
  window_.Take(std::move(row));
  window_.ApplyUpdates(step);
}

void MonitorWindow::Feed::FrameReceivedEvent(const FrameReceived& frame) {
  window_.stats_.FrameReceivedEvent(frame);
  const RequestTracker::Step& step = window_.stats_.LastStep();
  window_.Take(window_.maker_.Received(frame, step));
  window_.ApplyUpdates(step);
}

void MonitorWindow::Feed::NoiseReceivedEvent(const NoiseReceived& noise) {
  window_.stats_.NoiseReceivedEvent(noise);
  if (!window_.pending_.empty()) {
    if (window_.maker_.JoinNoise(window_.pending_.back(), noise)) return;
  } else if (TrafficRow* last = window_.model_.LastRow()) {
    if (window_.maker_.JoinNoise(*last, noise)) {
      window_.lastRowChanged_ = true;  // shown with the next batch
      window_.dirty_ = true;
      return;
    }
  }
  window_.Take(window_.maker_.Noise(noise));
}

void MonitorWindow::Feed::SurveyStarted() {
  window_.stats_.SurveyStarted();
  window_.dirty_ = true;
}

void MonitorWindow::Feed::SearchStarted() {
  window_.stats_.SearchStarted();
  window_.dirty_ = true;
}

MonitorWindow::MonitorWindow(Exchange& engine, QWidget* parent, std::size_t capacity)
    : QWidget(parent, Qt::Window), engine_(engine), model_(capacity), filter_(model_) {
  setWindowTitle(QStringLiteral("Veltor — Line monitor"));
  setObjectName(QStringLiteral("LineMonitor"));

  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  layout->addWidget(tabs_, 1);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("StatusLine"));
  // Its text's width never asks the window for a new layout (and a repaint of everything).
  status_->setTextFormat(Qt::PlainText);
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  layout->addWidget(status_);
  BuildFramesTab();

  const QByteArray geometry = QSettings().value(kGeometryKey).toByteArray();
  if (geometry.isEmpty() || !restoreGeometry(geometry)) resize(1180, 640);

  refresh_.setInterval(kRefreshMs);
  connect(&refresh_, &QTimer::timeout, this, [this] { Refresh(); });
  refresh_.start();
  engine_.AddObserver(&feed_);
  UpdateStatistics();
}

MonitorWindow::~MonitorWindow() {
  engine_.RemoveObserver(&feed_);
  SaveGeometry();
}

void MonitorWindow::BuildFramesTab() {
  auto* page = new QWidget(tabs_);
  // An opaque page: what changes on it repaints the page, not the tab widget's frame behind.
  page->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(page);
  auto* bar = new QHBoxLayout();
  layout->addLayout(bar);

  show_ = new QComboBox(page);
  show_->addItem(QStringLiteral("All frames"), kShowAll);
  show_->addItem(QStringLiteral("Errors only"), kShowErrors);
  show_->addItem(QStringLiteral("Requests →"), kShowRequests);
  show_->addItem(QStringLiteral("Replies ←"), kShowReplies);
  show_->addItem(QStringLiteral("Noise"), kShowNoise);
  for (int code = 1; code <= 14; ++code) {
    show_->addItem(QString::fromStdString(CommandName(code)), kShowCommand + code);
  }
  search_ = new QLineEdit(page);
  search_->setPlaceholderText(QStringLiteral("Search"));
  search_->setClearButtonEnabled(true);
  pause_ = new QPushButton(QStringLiteral("Pause"), page);
  pause_->setCheckable(true);
  auto* clear = new QPushButton(QStringLiteral("Clear"), page);
  auto* copy = new QPushButton(QStringLiteral("Copy"), page);
  auto* save = new QPushButton(QStringLiteral("Save…"), page);
  bar->addWidget(new QLabel(QStringLiteral("Show"), page));
  bar->addWidget(show_);
  bar->addWidget(search_, 1);
  bar->addWidget(pause_);
  bar->addWidget(clear);
  bar->addWidget(copy);
  bar->addWidget(save);

  auto* splitter = new QSplitter(Qt::Horizontal, page);
  layout->addWidget(splitter, 1);
  view_ = new TrafficView(splitter);
  view_->setModel(&model_);
  view_->setItemDelegate(new TrafficDelegate(view_));
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view_->setWordWrap(false);
  view_->setAlternatingRowColors(false);
  view_->verticalHeader()->hide();
  // Fixed row heights keep a 100 000-row view as cheap as a short one.
  view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 6);
  view_->horizontalHeader()->setStretchLastSection(true);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // By pixels: the newest row sits whole at the bottom, and new rows move the rest up exactly.
  view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  const int widths[] = {92, 76, 128, 185, 260, 140};
  for (int c = 0; c < 6; ++c) view_->setColumnWidth(c, widths[c]);
  splitter->addWidget(view_);
  splitter->addWidget(BuildStatisticsPanel());
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 0);

  connect(show_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { RuleFromControls(); });
  connect(search_, &QLineEdit::textChanged, this, [this] { RuleFromControls(); });
  connect(pause_, &QPushButton::toggled, this, [this](bool on) { SetPaused(on); });
  connect(clear, &QPushButton::clicked, this, [this] { Clear(); });
  connect(copy, &QPushButton::clicked, this, [this] { CopySelection(); });
  connect(save, &QPushButton::clicked, this, [this] { SaveDialog(); });
  tabs_->addTab(page, QStringLiteral("Frames"));
  // The table takes the focus, not the search field: a blinking caret would repaint twice a
  // second for nothing.
  setFocusProxy(view_);
  view_->setFocus();
}

QWidget* MonitorWindow::BuildStatisticsPanel() {
  auto* panel = new QWidget();
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(8, 0, 0, 0);
  statistics_ = new StatisticsPanel(panel);
  layout->addWidget(statistics_);
  layout->addStretch(1);
  auto* reset = new QPushButton(QStringLiteral("Reset statistics"), panel);
  connect(reset, &QPushButton::clicked, this, [this] { ResetStatistics(); });
  layout->addWidget(reset);
  return panel;
}

int MonitorWindow::AddTab(QWidget* page, const QString& title) { return tabs_->addTab(page, title); }

void MonitorWindow::SetStatusText(const QString& text) { status_->setText(text); }
QString MonitorWindow::StatusText() const { return status_->text(); }

void MonitorWindow::Take(TrafficRow row) {
  pending_.push_back(std::move(row));
  // A long pause keeps only as many rows as the view would.
  if (pending_.size() > model_.Capacity()) pending_.pop_front();
  dirty_ = true;
}

void MonitorWindow::ApplyUpdates(const RequestTracker::Step& step) {
  for (const auto& update : step.Updates) {
    const auto found = std::find_if(requestRows_.rbegin(), requestRows_.rend(),
                                    [&](const auto& entry) { return entry.first == update.Id; });
    if (found == requestRows_.rend()) continue;
    const std::uint64_t seq = found->second;
    if (!pending_.empty() && seq >= pending_.front().Seq) {
      const std::uint64_t offset = seq - pending_.front().Seq;
      if (offset < pending_.size()) pending_[offset].Outcome = update.Outcome;
    } else {
      // Shown with the next batch, not a repaint per reply.
      outcomes_[seq] = update.Outcome;
    }
    dirty_ = true;
  }
}

void MonitorWindow::Refresh() {
  stats_.CloseStale(Exchange::NowMicros(), kStaleUs);
  ApplyUpdates(stats_.LastStep());
  if (!dirty_) return;
  if (!paused_) {
    for (const auto& [seq, outcome] : outcomes_) model_.UpdateOutcome(seq, outcome);
    outcomes_.clear();
    if (lastRowChanged_) model_.LastRowChanged();
    lastRowChanged_ = false;
  }
  if (!paused_ && !pending_.empty()) {
    const QScrollBar* bar = view_->verticalScrollBar();
    const bool following = bar->value() >= bar->maximum();
    // Only appended, nothing leaving the ring and no filter between: the rows on show stay.
    const bool appendOnly = view_->model() == &model_ && model_.Size() + pending_.size() <= model_.Capacity();
    const int firstNew = static_cast<int>(model_.Size());
    model_.Append(pending_);
    if (appendOnly) view_->LayoutAppended(firstNew);
    if (following) view_->scrollToBottom();
  }
  dirty_ = false;
  UpdateStatistics();
}

void MonitorWindow::SetPaused(bool paused) {
  paused_ = paused;
  if (pause_->isChecked() != paused) pause_->setChecked(paused);
  pause_->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
  dirty_ = true;
}

void MonitorWindow::Clear() {
  model_.Clear();
  pending_.clear();
  outcomes_.clear();
  lastRowChanged_ = false;
  dirty_ = true;
}

void MonitorWindow::RuleFromControls() {
  TrafficFilterRule rule;
  const int show = show_->currentData().toInt();
  switch (show) {
    case kShowAll: break;
    case kShowErrors: rule.Show = TrafficFilterRule::Mode::Errors; break;
    case kShowRequests:
    case kShowReplies:
    case kShowNoise:
      rule.Show = TrafficFilterRule::Mode::Direction;
      rule.Dir = show == kShowRequests ? Direction::Request : show == kShowReplies ? Direction::Reply : Direction::Noise;
      break;
    default:
      rule.Show = TrafficFilterRule::Mode::Command;
      rule.Code = show - kShowCommand;
      break;
  }
  rule.Text = search_->text();
  SetRule(rule);
}

void MonitorWindow::SetRule(const TrafficFilterRule& rule) {
  filter_.SetRule(rule);
  if (rule.PassesAll()) {
    if (view_->model() != &model_) view_->setModel(&model_);
  } else if (view_->model() != &filter_) {
    view_->setModel(&filter_);
  }
  view_->scrollToBottom();
}

QString MonitorWindow::CopySelection() {
  std::vector<std::size_t> rows;
  const QModelIndexList selected = view_->selectionModel() ? view_->selectionModel()->selectedRows() : QModelIndexList();
  for (const QModelIndex& index : selected) {
    const QModelIndex source = view_->model() == &filter_ ? filter_.mapToSource(index) : index;
    if (source.isValid()) rows.push_back(static_cast<std::size_t>(source.row()));
  }
  std::sort(rows.begin(), rows.end());
  std::string text;
  for (const std::size_t row : rows) text += TextLine(model_.Row(row));
  const QString result = QString::fromStdString(text);
  if (QGuiApplication::clipboard() != nullptr) QGuiApplication::clipboard()->setText(result);
  return result;
}

template <typename Line>
bool MonitorWindow::Save(const QString& path, const std::string& header, Line line) const {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  std::string chunk = header;
  auto put = [&](const TrafficRow& row) {
    chunk += line(row);
    if (chunk.size() > 1 << 16) {
      file.write(chunk.data(), static_cast<qint64>(chunk.size()));
      chunk.clear();
    }
  };
  for (std::size_t i = 0; i < model_.Size(); ++i) put(model_.Row(i));
  for (const TrafficRow& row : pending_) put(row);
  file.write(chunk.data(), static_cast<qint64>(chunk.size()));
  return file.flush() && file.error() == QFileDevice::NoError;
}

bool MonitorWindow::SaveCsv(const QString& path) const { return Save(path, CsvHeader(), CsvLine); }
bool MonitorWindow::SaveText(const QString& path) const { return Save(path, std::string(), TextLine); }

void MonitorWindow::SaveDialog() {
  QString chosen;
  const QString path = AskSavePath(this, QStringLiteral("frames"), QStringLiteral("Save frames"), QStringLiteral("frames.csv"),
                                   QStringLiteral("CSV (*.csv);;Plain text (*.txt)"), &chosen);
  if (path.isEmpty()) return;
  const bool text = chosen.startsWith(QStringLiteral("Plain")) || path.endsWith(QStringLiteral(".txt"));
  if (!(text ? SaveText(path) : SaveCsv(path))) {
    QMessageBox::warning(this, windowTitle(), QStringLiteral("Could not write %1.").arg(path));
  }
}

void MonitorWindow::ResetStatistics() {
  stats_.Reset();
  UpdateStatistics();
}

QString MonitorWindow::StatisticsText() const { return statistics_->Text(); }

void MonitorWindow::UpdateStatistics() {
  const LinkStatistics& s = stats_;
  std::vector<std::pair<QString, QString>> lines{
      {QStringLiteral("Requests"), QString::number(s.Requests)},
      {QStringLiteral("Replies"), QString::number(s.Replies)},
      {QStringLiteral("Reply rate"), QString::number(s.ReplyRatePercent(), 'f', 1) + QStringLiteral(" %")},
      {QStringLiteral("No reply"), QString::number(s.NoReply)},
      {QStringLiteral("Late replies"), QString::number(s.LateReplies)},
      {QStringLiteral("Checksum errors"), QString::number(s.ChecksumErrors)},
      {QStringLiteral("Other address"), QString::number(s.OtherAddress)},
      {QStringLiteral("Echoes"), QString::number(s.Echoes)},
      {QStringLiteral("Noise bytes"), QString::number(s.NoiseBytes)},
      {QStringLiteral("Unreadable frames"), QString::number(s.Unreadable)},
      {QStringLiteral("Response min/med/p95/max"), Summary(s.ResponseTimes())},
      {QStringLiteral("Last 100"), Summary(s.RecentResponseTimes())},
      {QStringLiteral("Poll period med/p99"),
       s.PollPeriodCount() == 0 ? QStringLiteral("–")
                                : QStringLiteral("%1 / %2 ms").arg(Ms(s.PollPeriodMedianUs()), Ms(s.PollPeriodP99Us()))},
  };
  std::vector<StatisticsPanel::CommandLine> commands;
  for (int code = 1; code <= 14; ++code) {
    const CommandCounts& counts = s.PerCommand()[static_cast<std::size_t>(code)];
    commands.push_back({QString::fromStdString(CommandName(code)), QString::number(counts.Requests),
                        QString::number(counts.Replies)});
  }
  statistics_->SetFigures(std::move(lines), std::move(commands));
}

void MonitorWindow::SaveGeometry() const { QSettings().setValue(kGeometryKey, saveGeometry()); }

void MonitorWindow::closeEvent(QCloseEvent* event) {
  SaveGeometry();
  QWidget::closeEvent(event);
}

}  // namespace veltor
