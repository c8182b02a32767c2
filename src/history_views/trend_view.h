#pragma once
// The trend tab: the three phase currents and the protection current over the last 1, 10 or
// 60 minutes, alarm periods shaded, no line across a gap, the latest values in the legend.
// It draws only the chosen window, and only while it is shown.

#include <QWidget>
#include <array>
#include <cstdint>
#include <vector>

#include "rotation/rotation_record.h"
#include "history/trend_store.h"

class QAreaSeries;
class QChart;
class QChartView;
class QComboBox;
class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QPushButton;
class QValueAxis;

namespace veltor {

class TrendView : public QWidget {
 public:
  static constexpr int kWindows[] = {1, 10, 60};  // minutes offered

  // Takes the store's OnAdded to follow it; the store must outlive the view.
  explicit TrendView(TrendStore& store, WallClock clock = SystemClock(), QWidget* parent = nullptr);
  ~TrendView() override;

  void SetWindowMinutes(int minutes);
  int WindowMinutes() const { return minutes_; }
  // Redraws the chosen window from the store.
  void Refresh();
  // The chart as a PNG picture. False with `error` set when it cannot be written.
  bool ExportPng(const QString& path, QString* error = nullptr);

  // What the last Refresh drew, for tests: line pieces per series and shaded alarm periods.
  struct Drawn {
    std::array<std::vector<std::vector<QPointF>>, TrendSample::kSeries> Lines;
    std::vector<std::pair<qreal, qreal>> AlarmPeriods;  // start and end, milliseconds since the epoch
    std::array<QString, TrendSample::kSeries> Legend;
  };
  const Drawn& LastDrawn() const { return drawn_; }
  int Refreshes() const { return refreshes_; }
  // New rotations per redraw of the chart while shown; the legend follows every rotation. A
  // pixel of the 10-minute window is about a rotation, of the 60-minute one several.
  int RotationsPerRedraw() const { return minutes_ >= 60 ? 6 : minutes_ >= 10 ? 2 : 1; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLineSeries* Piece(int series, std::size_t index);
  void UpdateLegend(std::int64_t fromMs);
  void ExportClicked();

  TrendStore& store_;
  WallClock clock_;
  int minutes_ = 10;
  QComboBox* windowBox_ = nullptr;
  QPushButton* exportButton_ = nullptr;
  QChart* chart_ = nullptr;
  QChartView* chartView_ = nullptr;
  QWidget* plot_ = nullptr;  // the chart and its legend: what the export takes
  std::array<QLabel*, TrendSample::kSeries> legend_{};
  QDateTimeAxis* timeAxis_ = nullptr;
  QValueAxis* valueAxis_ = nullptr;
  QAreaSeries* alarmArea_ = nullptr;
  QLineSeries* alarmUpper_ = nullptr;
  QLineSeries* alarmLower_ = nullptr;
  std::array<std::vector<QLineSeries*>, TrendSample::kSeries> pieces_;
  Drawn drawn_;
  int refreshes_ = 0;
  int waiting_ = 0;  // rotations added since the last redraw
};

}  // namespace veltor
