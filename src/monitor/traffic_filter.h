#pragma once
// Which rows the line monitor shows: all, errors only, one command or one direction, and those
// holding a search text.

#include <QSortFilterProxyModel>
#include <QString>
#include <cstdint>

#include "traffic/traffic_row.h"

namespace veltor {

class TrafficModel;

struct TrafficFilterRule {
  enum class Mode { All, Errors, Command, Direction };
  Mode Show = Mode::All;
  std::int32_t Code = 0;              // Mode::Command
  Direction Dir = Direction::Request;  // Mode::Direction
  QString Text;                        // searched in wire, meaning, checksum and outcome
  bool PassesAll() const { return Show == Mode::All && Text.isEmpty(); }
};

// True when `row` passes `rule`.
bool RowPasses(const TrafficRow& row, const TrafficFilterRule& rule);

// Filters `model` while a rule lets some rows out; with a rule that passes everything it has no
// source and the view shows the model itself.
class TrafficFilter : public QSortFilterProxyModel {
 public:
  explicit TrafficFilter(TrafficModel& model, QObject* parent = nullptr);
  void SetRule(const TrafficFilterRule& rule);
  const TrafficFilterRule& Rule() const { return rule_; }

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
  TrafficModel& model_;
  TrafficFilterRule rule_;
};

}  // namespace veltor
