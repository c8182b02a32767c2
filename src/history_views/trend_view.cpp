/*
 * Draws the last minutes of the store as line pieces, shaded alarm periods and a legend. The
 * store's OnAdded drives it: while the view is visible, some rotations cause a full Refresh and
 * the others update the legend alone. Refresh first works out the picture as plain data and then
 * loads it into chart series that are reused from one draw to the next. Choosing a window, showing
 * the view and exporting also go through Refresh.
 */
#include "history_views/trend_view.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QMessageBox>
#include <QPushButton>
#include <QValueAxis>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "toolkit/file_dialogs.h"

namespace veltor {

namespace {

// Indexed by series like TrendSample::Value, so names, colours and values must stay in the same
// order.
const char* const kNames[TrendSample::kSeries] = {"Phase A", "Phase B", "Phase C", "Protection"};
const QColor kColors[TrendSample::kSeries] = {QColor(0xC8, 0x8A, 0x00), QColor(0x1E, 0x7B, 0x3C),
                                              QColor(0xC0, 0x28, 0x28), QColor(0x20, 0x40, 0xA0)};
// A shaded alarm period lasts to the rotation after its last alarm sample.
constexpr qreal kRotationMs = 1760;

// The value axis: a round top and round steps, four to six of them.
struct ValueScale {
  qreal Top;
  int Ticks;
};
// Takes the smallest step that covers the value in at most six intervals. For 88, a step of 5
// needs 18 intervals, 10 needs 9 and 20 needs 5, so the top is 100. There is one tick more than
// there are intervals, here 6. The minimum of two intervals gives an empty chart a range of 0 to
// 10.
ValueScale NiceScale(qreal value) {
  static constexpr qreal kSteps[] = {5, 10, 20, 25, 50, 100, 200, 250, 500, 1000, 2000, 2500, 5000, 10000, 20000};
  for (const qreal step : kSteps) {
    const int intervals = std::max(2, static_cast<int>(std::ceil(value / step)));
    if (intervals <= 6) return {intervals * step, intervals + 1};
  }
  return {70000, 8};
}

}  // namespace

TrendView::TrendView(TrendStore& store, WallClock clock, QWidget* parent)
    : QWidget(parent), store_(store), clock_(std::move(clock)) {
  windowBox_ = new QComboBox(this);
  for (const int minutes : kWindows) windowBox_->addItem(QStringLiteral("Last %1 min").arg(minutes), minutes);
  // Entry 1 is the 10-minute window and must agree with the initial value of minutes_.
  windowBox_->setCurrentIndex(1);
  exportButton_ = new QPushButton(QStringLiteral("Export PNG…"), this);

  chart_ = new QChart;
  chart_->setMargins(QMargins(4, 4, 4, 4));
  // Our own legend below the chart: its texts change every rotation, and the chart's legend
  // lays the whole chart out again on each change.
  chart_->legend()->hide();
  timeAxis_ = new QDateTimeAxis(chart_);
  // Seven ticks make six intervals: 10 seconds each in the 1-minute window, 10 minutes each in the
  // 60-minute one.
  timeAxis_->setTickCount(7);
  valueAxis_ = new QValueAxis(chart_);
  valueAxis_->setTitleText(QStringLiteral("A"));
  valueAxis_->setLabelFormat(QStringLiteral("%d"));
  // The axes must belong to the chart before a series can be attached to them.
  chart_->addAxis(timeAxis_, Qt::AlignBottom);
  chart_->addAxis(valueAxis_, Qt::AlignLeft);

  alarmUpper_ = new QLineSeries(chart_);
  alarmLower_ = new QLineSeries(chart_);
  alarmArea_ = new QAreaSeries(alarmUpper_, alarmLower_);
  alarmArea_->setName(QStringLiteral("Alarm"));
  alarmArea_->setColor(QColor(0xE0, 0x30, 0x30, 0x40));
  alarmArea_->setBorderColor(Qt::transparent);
  chart_->addSeries(alarmArea_);
  alarmArea_->attachAxis(timeAxis_);
  alarmArea_->attachAxis(valueAxis_);
  // Gives each series its first line at once; further ones are made when a gap splits the line.
  for (int series = 0; series < TrendSample::kSeries; ++series) Piece(series, 0);

  plot_ = new QWidget(this);
  plot_->setAutoFillBackground(true);
  chartView_ = new QChartView(chart_, plot_);
  chartView_->setRenderHint(QPainter::Antialiasing);
  auto* legend = new QHBoxLayout;
  legend->addStretch(1);
  auto swatch = [](const QColor& color, const QString& text) {
    return QStringLiteral("<span style=\"color:%1\">&#9632;</span>&nbsp;%2").arg(color.name(QColor::HexArgb), text);
  };
  auto* alarm = new QLabel(swatch(QColor(0xE0, 0x30, 0x30, 0x90), QStringLiteral("Alarm")), plot_);
  legend->addWidget(alarm);
  for (int series = 0; series < TrendSample::kSeries; ++series) {
    legend->addSpacing(16);
    // The labels start empty and get their text from UpdateLegend.
    legend_[static_cast<std::size_t>(series)] = new QLabel(plot_);
    legend->addWidget(legend_[static_cast<std::size_t>(series)]);
  }
  legend->addStretch(1);
  auto* plotLayout = new QVBoxLayout(plot_);
  plotLayout->setContentsMargins(0, 0, 0, 4);
  plotLayout->addWidget(chartView_, 1);
  plotLayout->addLayout(legend);

  auto* controls = new QHBoxLayout;
  controls->addWidget(windowBox_);
  controls->addStretch(1);
  controls->addWidget(exportButton_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addLayout(controls);
  layout->addWidget(plot_, 1);

  // The activated signal comes from the user's choice and not from setCurrentIndex, so
  // SetWindowMinutes can set the box without being called again.
  connect(windowBox_, QOverload<int>::of(&QComboBox::activated), this,
          [this](int index) { SetWindowMinutes(windowBox_->itemData(index).toInt()); });
  connect(exportButton_, &QPushButton::clicked, this, [this] { ExportClicked(); });
  store_.OnAdded = [this] {
    // A hidden view does no work here; showEvent catches up later.
    if (!isVisible()) return;
    // With the 10-minute window RotationsPerRedraw is 2, so one rotation updates the legend and
    // the next redraws the chart.
    if (++waiting_ >= RotationsPerRedraw()) {
      Refresh();
    } else {
      UpdateLegend(clock_().toMSecsSinceEpoch() - static_cast<std::int64_t>(minutes_) * 60 * 1000);
    }
  };
}

// The callback holds a pointer to this view, and the store outlives it.
TrendView::~TrendView() { store_.OnAdded = nullptr; }

// Returns the line with the given number, making any that are missing up to it: with 2 lines
// present, index 4 makes 3 more. Lines are never removed, just emptied by Refresh, so pens and
// axes are set once per line.
QLineSeries* TrendView::Piece(int series, std::size_t index) {
  auto& pieces = pieces_[static_cast<std::size_t>(series)];
  while (pieces.size() <= index) {
    auto* line = new QLineSeries(chart_);
    QPen pen(kColors[series]);
    pen.setWidthF(1.6);
    if (series == 3) pen.setStyle(Qt::DashLine);
    line->setPen(pen);
    // The line must be on the chart before its axes are attached.
    chart_->addSeries(line);
    line->attachAxis(timeAxis_);
    line->attachAxis(valueAxis_);
    pieces.push_back(line);
  }
  return pieces[index];
}

void TrendView::SetWindowMinutes(int minutes) {
  minutes_ = minutes;
  const int index = windowBox_->findData(minutes);
  // A length that is not in the box still takes effect; the box then keeps its old selection.
  if (index >= 0) windowBox_->setCurrentIndex(index);
  Refresh();
}

void TrendView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Rotations added while the view was hidden were not drawn, so the chart has to be rebuilt now.
  Refresh();
}

void TrendView::Refresh() {
  ++refreshes_;
  // Any redraw restarts the count, including one caused by a new window or an export.
  waiting_ = 0;
  // One reading of the clock serves the sample range, the time axis and the shading, so their
  // edges agree.
  const std::int64_t now = clock_().toMSecsSinceEpoch();
  const std::int64_t from = now - static_cast<std::int64_t>(minutes_) * 60 * 1000;
  const auto [first, last] = store_.Range(from, now);

  Drawn drawn;
  int top = 0;
  for (int series = 0; series < TrendSample::kSeries; ++series) {
    auto& lines = drawn.Lines[static_cast<std::size_t>(series)];
    for (std::size_t i = first; i < last; ++i) {
      const TrendSample& sample = store_.At(i);
      // A piece starts at the window's first sample and after each break. An empty last piece is
      // reused, so a run of gap samples does not pile up empty ones: two readings, three gaps and
      // two readings give two pieces.
      if ((i == first || store_.BreakBefore(i)) && (lines.empty() || !lines.back().empty())) lines.emplace_back();
      // A sample that lacks just this series adds no point but does not end the piece, so the line
      // runs on to the next reading.
      if (sample.Gap() || !sample.Has(series)) continue;
      lines.back().emplace_back(static_cast<qreal>(sample.TimeMs), sample.Value[series]);
      // The maximum is taken over all four series, since they share one value axis.
      top = std::max<int>(top, sample.Value[series]);
    }
    // A window that ends in a gap, or has no reading of this series, leaves an empty piece at the
    // end.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
  }
  for (std::size_t i = first; i < last; ++i) {
    const TrendSample& sample = store_.At(i);
    if (!sample.Alarm()) continue;
    const qreal t = static_cast<qreal>(sample.TimeMs);
    // An existing period means an earlier sample in this window, so i - 1 is a valid index.
    // Unbroken alarm samples at 0, 1760 and 3520 ms form one period from 0 to 5280; a sample
    // without alarm in between starts a new one.
    if (!drawn.AlarmPeriods.empty() && !store_.BreakBefore(i) && store_.At(i - 1).Alarm()) {
      drawn.AlarmPeriods.back().second = t + kRotationMs;
    } else {
      drawn.AlarmPeriods.emplace_back(t, t + kRotationMs);
    }
  }
  // Ten percent of headroom keeps the highest line off the upper edge: a top of 80 asks for 88 and
  // gets a scale to 100.
  const ValueScale scale = NiceScale(top * 1.1);
  const qreal yMax = scale.Top;
  timeAxis_->setFormat(minutes_ >= 60 ? QStringLiteral("HH:mm") : QStringLiteral("HH:mm:ss"));
  timeAxis_->setRange(QDateTime::fromMSecsSinceEpoch(from), QDateTime::fromMSecsSinceEpoch(now));
  valueAxis_->setRange(0, yMax);
  valueAxis_->setTickCount(scale.Ticks);

  for (int series = 0; series < TrendSample::kSeries; ++series) {
    const auto& lines = drawn.Lines[static_cast<std::size_t>(series)];
    const std::size_t used = std::max<std::size_t>(1, lines.size());
    for (std::size_t p = 0; p < std::max(used, pieces_[static_cast<std::size_t>(series)].size()); ++p) {
      QLineSeries* line = Piece(series, p);
      if (p < lines.size()) {
        line->replace(QList<QPointF>(lines[p].begin(), lines[p].end()));
      } else if (line->count() > 0) {
        line->clear();
      }
    }
  }

  // One outline carries all the periods: it follows zero and rises to the top for each. A period
  // from 100 to 200 with a top of 50 adds (100,0), (100,50), (200,50), (200,0).
  QList<QPointF> upper{QPointF(static_cast<qreal>(from), 0)};
  for (const auto& [start, end] : drawn.AlarmPeriods) {
    upper << QPointF(start, 0) << QPointF(start, yMax) << QPointF(end, yMax) << QPointF(end, 0);
  }
  upper << QPointF(static_cast<qreal>(now), 0);
  alarmUpper_->replace(upper);
  // The lower edge stays at zero, so the area has no height between the periods.
  alarmLower_->replace(QList<QPointF>{QPointF(static_cast<qreal>(from), 0), QPointF(static_cast<qreal>(now), 0)});
  // The fields are moved one by one because the local Legend is empty; UpdateLegend writes the one
  // in drawn_.
  drawn_.Lines = std::move(drawn.Lines);
  drawn_.AlarmPeriods = std::move(drawn.AlarmPeriods);
  UpdateLegend(from);
}

// The latest reading of each quantity, or a dash while there is none.
void TrendView::UpdateLegend(std::int64_t fromMs) {
  const TrendSample* latest = store_.Latest();
  for (int series = 0; series < TrendSample::kSeries; ++series) {
    // A gap, a missing value or a sample older than the window shows a dash, so an old reading
    // does not pass for a current one.
    const bool fresh = latest != nullptr && !latest->Gap() && latest->Has(series) && latest->TimeMs >= fromMs;
    QString& legend = drawn_.Legend[static_cast<std::size_t>(series)];
    legend = fresh ? QStringLiteral("%1 %2 A").arg(QLatin1String(kNames[series])).arg(latest->Value[series])
                   : QStringLiteral("%1 –").arg(QLatin1String(kNames[series]));
    const QString text = QStringLiteral("<span style=\"color:%1\">&#9632;</span>&nbsp;%2")
                             .arg(kColors[series].name(), legend.toHtmlEscaped());
    QLabel* label = legend_[static_cast<std::size_t>(series)];
    // Setting the text only when it differs spares the label needless updates.
    if (label->text() != text) label->setText(text);
  }
}

bool TrendView::ExportPng(const QString& path, QString* error) {
  // The chart may lag behind the store, between redraws or while hidden, so it is brought up to
  // date first.
  Refresh();
  // Grabs the widget with its children at its present size, so the picture has the chart and the
  // legend as laid out on screen.
  const QPixmap picture = plot_->grab();
  if (!picture.save(path, "PNG")) {
    if (error) *error = QStringLiteral("Cannot write %1").arg(QDir::toNativeSeparators(path));
    return false;
  }
  return true;
}

void TrendView::ExportClicked() {
  const QString path = AskSavePath(this, QStringLiteral("trend"), QStringLiteral("Export trend"), QStringLiteral("trend.png"),
                                   QStringLiteral("PNG pictures (*.png)"));
  if (path.isEmpty()) return;
  QString error;
  if (!ExportPng(path, &error)) QMessageBox::warning(this, QStringLiteral("Export trend"), error);
}

}  // namespace veltor
