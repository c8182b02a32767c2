/*
 * Shows the captured line traffic as a table with figures beside or below it, and lets the user
 * filter, pause, copy and save it. A timer runs Refresh, which, when capture_ is marked Dirty,
 * brings its pending rows and outcomes into model_ and renews the figures. The table shows model_
 * directly or through filter_, depending on the rule. While paused, rows wait in capture_.Pending,
 * so code that deals with all rows has to look there too. Both constructors end in Build, and the
 * destructor undoes its Attach.
 */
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
#include <QResizeEvent>
#include <QScrollArea>
#include <QScreen>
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

// Stored as the data of the combo box items. Command codes start at 100 to stay clear of the fixed
// choices: command 3 is stored as 103.
constexpr int kShowAll = 0;
constexpr int kShowErrors = 1;
constexpr int kShowRequests = 2;
constexpr int kShowReplies = 3;
constexpr int kShowNoise = 4;
constexpr int kShowCommand = 100;  // + command code
const QString kGeometryKey = QStringLiteral("monitor/geometry");

// Microseconds to milliseconds with one decimal: 12345 gives 12.3.
QString Ms(std::int64_t us) { return QString::number(static_cast<double>(us) / 1000.0, 'f', 1); }

QString Summary(const DurationSummary& s) {
  // Without samples a dash, as zeros would read like measured times.
  if (s.Count == 0) return QStringLiteral("–");
  return QStringLiteral("%1 / %2 / %3 / %4 ms").arg(Ms(s.MinUs), Ms(s.MedianUs), Ms(s.P95Us), Ms(s.MaxUs));
}

}  // namespace

// The window owns its log here. capture_ refers to the object in ownCapture_, and members are
// initialised in the order of their declaration, so ownCapture_ has to be declared first.
MonitorWindow::MonitorWindow(Exchange& engine, QWidget* parent, std::size_t capacity)
    : QWidget(parent, Qt::Window),
      ownCapture_(std::make_unique<TrafficLog>(engine)),
      capture_(*ownCapture_),
      model_(capacity),
      filter_(model_) {
  Build();
}

// The log belongs to the caller and ownCapture_ stays empty. It must outlive the window, whose
// destructor still calls Detach on it.
MonitorWindow::MonitorWindow(TrafficLog& capture, QWidget* parent, std::size_t capacity)
    : QWidget(parent, Qt::Window), capture_(capture), model_(capacity), filter_(model_) {
  Build();
}

void MonitorWindow::Build() {
  setWindowTitle(QStringLiteral("Veltor — Line monitor"));
  setObjectName(QStringLiteral("LineMonitor"));
  PaintWithOneHelperThread(this);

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
  // True only when a place was saved and Qt accepted it. PlaceBeside then keeps that size and
  // position and merely makes sure it is on the screen.
  placeRestored_ = !geometry.isEmpty() && restoreGeometry(geometry);
  if (!placeRestored_) resize(kDefaultWidth, kDefaultHeight);

  // The callback captures this window and reads model_, so it must not remain in a log that lives
  // longer; the destructor detaches it.
  capture_.Attach([this] { return model_.LastRow(); }, model_.Capacity());
  refresh_.setInterval(kRefreshMs);
  connect(&refresh_, &QTimer::timeout, this, [this] { Refresh(); });
  refresh_.start();
  // What was gathered before the window opened is on show at once.
  capture_.Dirty = true;
  Refresh();
}

MonitorWindow::~MonitorWindow() {
  // Done in the body, while model_ still exists: members are destroyed only after it.
  capture_.Detach();
  // Covers a window that is destroyed without having been closed.
  SaveGeometry();
}

void MonitorWindow::BuildFramesTab() {
  auto* page = new QWidget(tabs_);
  // An opaque page: what changes on it repaints the page, not the tab widget's frame behind.
  page->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(page);
  topBar_ = new QHBoxLayout();
  layout->addLayout(topBar_);
  // Stays empty in the wide arrangement; Arrange moves the buttons here when the window gets
  // narrow.
  lowerBar_ = new QHBoxLayout();
  layout->addLayout(lowerBar_);

  show_ = new QComboBox(page);
  show_->addItem(QStringLiteral("All frames"), kShowAll);
  show_->addItem(QStringLiteral("Errors only"), kShowErrors);
  show_->addItem(QStringLiteral("Requests →"), kShowRequests);
  show_->addItem(QStringLiteral("Replies ←"), kShowReplies);
  show_->addItem(QStringLiteral("Noise"), kShowNoise);
  // The same range of codes as the per-command figures in UpdateStatistics; the two loops should
  // change together.
  for (int code = 1; code <= 14; ++code) {
    show_->addItem(QString::fromStdString(CommandName(code)), kShowCommand + code);
  }
  search_ = new QLineEdit(page);
  search_->setPlaceholderText(QStringLiteral("Search"));
  search_->setClearButtonEnabled(true);
  // One widget holds all four buttons, so Arrange can move them between the bars in one step.
  buttons_ = new QWidget(page);
  auto* buttons = new QHBoxLayout(buttons_);
  buttons->setContentsMargins(0, 0, 0, 0);
  pause_ = new QPushButton(QStringLiteral("Pause"), buttons_);
  pause_->setCheckable(true);
  auto* clear = new QPushButton(QStringLiteral("Clear"), buttons_);
  auto* copy = new QPushButton(QStringLiteral("Copy"), buttons_);
  auto* save = new QPushButton(QStringLiteral("Save…"), buttons_);
  buttons->addWidget(pause_);
  buttons->addWidget(clear);
  buttons->addWidget(copy);
  buttons->addWidget(save);
  topBar_->addWidget(new QLabel(QStringLiteral("Show"), page));
  topBar_->addWidget(show_);
  topBar_->addWidget(search_, 1);
  topBar_->addWidget(buttons_);

  splitter_ = new QSplitter(Qt::Horizontal, page);
  auto* splitter = splitter_;
  layout->addWidget(splitter, 1);
  view_ = new TrafficView(splitter);
  view_->setModel(&model_);
  // The view does not take ownership of a delegate; the parent given here is what deletes it.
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
  // A window narrower than the columns scrolls sideways rather than cut the last ones off.
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  view_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  // By pixels: the newest row sits whole at the bottom, and new rows move the rest up exactly.
  view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  const int widths[] = {92, 76, 128, 185, 260, 140};
  for (int c = 0; c < 6; ++c) view_->setColumnWidth(c, widths[c]);
  splitter->addWidget(view_);
  splitter->addWidget(BuildStatisticsPanel());
  // Extra width goes to the table while the figures keep theirs. Arrange sets other factors for
  // the narrow arrangement.
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 0);

  // Connected only after the items are in: adding the first one changes the current index, which
  // would run RuleFromControls before search_ and view_ exist.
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
  // Scrolls where the window is too small for all the figures, rather than make it bigger.
  auto* area = new QScrollArea();
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setWidget(panel);
  // The panel asks for its natural width, but never for more than kNarrowFiguresWidth, so it does
  // not keep the window from getting narrow.
  area->setMinimumWidth(std::min(panel->sizeHint().width(), kNarrowFiguresWidth));
  return area;
}

// Switches between the wide and the narrow arrangement for a window of `size`. The size is a
// parameter because PlaceBeside calls this before it resizes the window.
void MonitorWindow::Arrange(const QSize& size) {
  const bool narrow = size.width() < kSideBySideWidth;
  // Nothing happens until the width crosses the threshold, so a splitter position chosen by the
  // user survives ordinary resizing.
  if (narrow == narrow_) return;
  narrow_ = narrow;
  // Narrow (beside the console on a laptop's screen): the buttons under the search, the
  // figures under the table.
  (narrow ? topBar_ : lowerBar_)->removeWidget(buttons_);
  (narrow ? lowerBar_ : topBar_)->addWidget(buttons_);
  // Keeps the buttons together at the left of their own row.
  if (narrow) lowerBar_->addStretch(1);
  // Removes the stretch added by the last narrow arrangement, or each change would leave another
  // one behind. The buttons have already left this bar, so they are not among the items deleted.
  if (!narrow) {
    while (QLayoutItem* item = lowerBar_->takeAt(0)) delete item;
  }
  splitter_->setOrientation(narrow ? Qt::Vertical : Qt::Horizontal);
  // The splitter's coming length, from the window's: its margins stay as they are.
  const int length = std::max(narrow ? splitter_->height() + size.height() - height()
                                     : splitter_->width() + size.width() - width(),
                              2);
  // Narrow, the figures get two fifths: of 500 pixels 200, leaving 300 for the table. Wide, they
  // get the width they ask for, but at most half.
  const int figures = narrow ? length * 2 / 5 : std::min(splitter_->widget(1)->sizeHint().width(), length / 2);
  splitter_->setSizes({length - figures, figures});
  // Growing or shrinking, side by side the table takes the change; one above the other, both.
  splitter_->setStretchFactor(0, narrow ? 3 : 1);
  splitter_->setStretchFactor(1, narrow ? 2 : 0);
}

void MonitorWindow::resizeEvent(QResizeEvent* event) {
  Arrange(event->size());
  QWidget::resizeEvent(event);
}

int MonitorWindow::AddTab(QWidget* page, const QString& title) { return tabs_->addTab(page, title); }

void MonitorWindow::SetStatusText(const QString& text) { status_->setText(text); }
QString MonitorWindow::StatusText() const { return status_->text(); }

void MonitorWindow::Refresh() {
  // Runs on every tick, ahead of the Dirty test, because age passes without new traffic. It also
  // runs while paused.
  capture_.CloseStale(kStaleUs);
  if (!capture_.Dirty) return;
  std::deque<TrafficRow>& pending = capture_.Pending;
  if (!paused_) {
    // Outcomes for rows already on show. While paused they collect in the log, and the first
    // refresh after resuming applies them.
    for (const auto& [seq, outcome] : capture_.Outcomes) model_.UpdateOutcome(seq, outcome);
    capture_.Outcomes.clear();
    if (capture_.LastShownChanged) model_.LastRowChanged();
    capture_.LastShownChanged = false;
  }
  if (!paused_ && !pending.empty()) {
    const QScrollBar* bar = view_->verticalScrollBar();
    // Has to be read before the append, which raises the maximum. A user who has scrolled up is
    // left where they are; only a view at the bottom follows the new rows.
    const bool following = bar->value() >= bar->maximum();
    // Only appended, nothing leaving the ring and no filter between: the rows on show stay.
    const bool appendOnly = view_->model() == &model_ && model_.Size() + pending.size() <= model_.Capacity();
    // The old row count is the index of the first new row: with 250 rows on show it is 250. After
    // the append it would be too late to ask.
    const int firstNew = static_cast<int>(model_.Size());
    model_.Append(pending);
    // Tells the view just where the new rows begin. With a filter on, or with old rows dropping
    // out, positions shift and this shortcut does not apply.
    if (appendOnly) view_->LayoutAppended(firstNew);
    if (following) view_->scrollToBottom();
  }
  // Cleared while paused as well, with rows still waiting; SetPaused sets it again, so resuming
  // brings them in.
  capture_.Dirty = false;
  // Pausing holds back only the table; the figures go on counting.
  UpdateStatistics();
}

void MonitorWindow::SetPaused(bool paused) {
  paused_ = paused;
  // For calls that do not come from the button. setChecked emits toggled and so enters this method
  // again, but then the states match and it goes no deeper.
  if (pause_->isChecked() != paused) pause_->setChecked(paused);
  pause_->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
  capture_.Dirty = true;
}

// Empties the table and everything on its way to it; rows left in Pending would reappear at the
// next refresh, and the outcomes belong to rows that are gone. The statistics are kept, as
// ResetStatistics clears those.
void MonitorWindow::Clear() {
  model_.Clear();
  capture_.Pending.clear();
  capture_.Outcomes.clear();
  capture_.LastShownChanged = false;
  capture_.Dirty = true;
}

// Builds a fresh rule from both controls each time, so a change in one keeps what the other says.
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
      // Everything from 100 up is a command: 103 gives code 3.
      rule.Show = TrafficFilterRule::Mode::Command;
      rule.Code = show - kShowCommand;
      break;
  }
  rule.Text = search_->text();
  SetRule(rule);
}

void MonitorWindow::SetRule(const TrafficFilterRule& rule) {
  filter_.SetRule(rule);
  // Without a restriction the view sits directly on model_, which is also what Refresh needs for
  // its cheap append. The model is exchanged only when it differs, because setModel discards the
  // selection.
  if (rule.PassesAll()) {
    if (view_->model() != &model_) view_->setModel(&model_);
  } else if (view_->model() != &filter_) {
    view_->setModel(&filter_);
  }
  // A new rule changes which rows are there, so the view starts again at the newest.
  view_->scrollToBottom();
}

QString MonitorWindow::CopySelection() {
  std::vector<std::size_t> rows;
  // Row numbers here belong to whichever model is on show.
  const QModelIndexList selected = view_->selectionModel() ? view_->selectionModel()->selectedRows() : QModelIndexList();
  for (const QModelIndex& index : selected) {
    // A row of the filtered view has another number in model_: the first row shown may be the
    // fortieth captured.
    const QModelIndex source = view_->model() == &filter_ ? filter_.mapToSource(index) : index;
    if (source.isValid()) rows.push_back(static_cast<std::size_t>(source.row()));
  }
  // Qt lists the rows in no promised order; sorting copies them in the order of the table.
  std::sort(rows.begin(), rows.end());
  std::string text;
  for (const std::size_t row : rows) text += TextLine(model_.Row(row));
  const QString result = QString::fromStdString(text);
  if (QGuiApplication::clipboard() != nullptr) QGuiApplication::clipboard()->setText(result);
  return result;
}

// Writes all rows, whatever the filter shows, with `line` turning each into text. An existing file
// is replaced. CSV and plain text differ only in the header and in that function.
template <typename Line>
bool MonitorWindow::Save(const QString& path, const std::string& header, Line line) const {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  std::string chunk = header;
  auto put = [&](const TrafficRow& row) {
    chunk += line(row);
    // Written in pieces of a little over 65536 bytes, so a long capture neither costs a write per
    // row nor has to fit into one string.
    if (chunk.size() > 1 << 16) {
      file.write(chunk.data(), static_cast<qint64>(chunk.size()));
      chunk.clear();
    }
  };
  for (std::size_t i = 0; i < model_.Size(); ++i) put(model_.Row(i));
  // Rows held back by a pause, or not yet refreshed, are newer than those in the model and
  // therefore follow them.
  for (const TrafficRow& row : capture_.Pending) put(row);
  // The last piece, which never reached the limit, and for a short capture the whole content.
  file.write(chunk.data(), static_cast<qint64>(chunk.size()));
  return file.flush() && file.error() == QFileDevice::NoError;
}

bool MonitorWindow::SaveCsv(const QString& path) const { return Save(path, CsvHeader(), CsvLine); }
bool MonitorWindow::SaveText(const QString& path) const { return Save(path, std::string(), TextLine); }

void MonitorWindow::SaveDialog() {
  QString chosen;
  const QString path = AskSavePath(this, QStringLiteral("frames"), QStringLiteral("Save frames"), QStringLiteral("frames.csv"),
                                   QStringLiteral("CSV (*.csv);;Plain text (*.txt)"), &chosen);
  // An empty path means that no file was chosen.
  if (path.isEmpty()) return;
  // Either sign is enough: a name ending in .txt is written as plain text even with the CSV type
  // selected.
  const bool text = chosen.startsWith(QStringLiteral("Plain")) || path.endsWith(QStringLiteral(".txt"));
  if (!(text ? SaveText(path) : SaveCsv(path))) {
    QMessageBox::warning(this, windowTitle(), QStringLiteral("Could not write %1.").arg(path));
  }
}

void MonitorWindow::ResetStatistics() {
  capture_.Stats.Reset();
  // Called directly, since the next Refresh would return early if nothing new had come in.
  UpdateStatistics();
}

QString MonitorWindow::StatisticsText() const { return statistics_->Text(); }

// Rebuilds every figure from the log's statistics and hands them to the panel in one call.
// Durations without samples appear as a dash.
void MonitorWindow::UpdateStatistics() {
  const LinkStatistics& s = capture_.Stats;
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
    // Indexed by the command code itself, so entry 0 is passed over and the container must reach
    // at least to index 14.
    const CommandCounts& counts = s.PerCommand()[static_cast<std::size_t>(code)];
    commands.push_back({QString::fromStdString(CommandName(code)), QString::number(counts.Requests),
                        QString::number(counts.Replies)});
  }
  statistics_->SetFigures(std::move(lines), std::move(commands));
}

// Puts the window on the side of `window` that has more room, unless a saved place was restored.
// In both cases the final step pulls it back onto the screen.
void MonitorWindow::PlaceBeside(const QWidget& window) {
  QScreen* screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect room = screen->availableGeometry();
  // This window's frame is not known before it is first shown; the console's is the same kind.
  const QRect main = window.frameGeometry();
  // Outer size less inner size gives the width of the borders, and below it the height including
  // the title bar.
  const int frameWidth = main.width() - window.width();
  const int frameHeight = main.height() - window.height();
  if (!placeRestored_) {
    constexpr int kGap = 8;
    // Room left over after the gap. With the screen's last pixel at 1919 and the console's at 1199
    // it is 1919 - 1199 - 8 = 712 pixels.
    const int right = room.right() - main.right() - kGap;
    const int left = main.left() - room.left() - kGap;
    const bool onRight = right >= left;
    // Beside the console even where that is narrow (the table then scrolls sideways), unless
    // it would be narrower than the window can be in its narrow arrangement.
    const QSize wanted(std::min(std::max(right, left) - frameWidth, kDefaultWidth),
                       std::min(kDefaultHeight, room.height() - frameHeight));
    // Arranged before the final width is chosen, because the least width of the window depends on
    // the arrangement.
    Arrange(wanted);
    // Makes the layout take the new arrangement in now; otherwise minimumSizeHint below could
    // still describe the old one.
    layout()->activate();
    // At least as wide as the contents need, but not wider than the screen, even where the space
    // beside the console is smaller.
    resize(std::min(std::max(wanted.width(), minimumSizeHint().width()), room.width() - frameWidth), wanted.height());
    // right() is the last pixel inside the rectangle, hence the + 1: a console ending at 1199 puts
    // this window at 1208. On the left, this window's own outer width is taken off as well.
    move(onRight ? main.right() + 1 + kGap : main.left() - kGap - (this->width() + frameWidth), main.top());
  }
  // Never off the screen, wherever the place came from.
  const int outerWidth = this->width() + frameWidth;
  const int outerHeight = this->height() + frameHeight;
  // For a window larger than the screen the upper limit would fall below the lower one, which
  // std::clamp does not allow; the inner max prevents that and keeps the top left corner in view.
  move(std::clamp(x(), room.left(), std::max(room.left(), room.right() + 1 - outerWidth)),
       std::clamp(y(), room.top(), std::max(room.top(), room.bottom() + 1 - outerHeight)));
}

void MonitorWindow::SaveGeometry() const { QSettings().setValue(kGeometryKey, saveGeometry()); }

void MonitorWindow::closeEvent(QCloseEvent* event) {
  // Closing a window does not by itself destroy it, so the place is saved now rather than left to
  // the destructor.
  SaveGeometry();
  QWidget::closeEvent(event);
}

}  // namespace veltor
