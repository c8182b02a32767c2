#include "monitor/traffic_filter.h"

#include "monitor/traffic_model.h"

namespace veltor {

bool RowPasses(const TrafficRow& row, const TrafficFilterRule& rule) {
  switch (rule.Show) {
    case TrafficFilterRule::Mode::All: break;
    case TrafficFilterRule::Mode::Errors:
      if (!IsErrorRow(row)) return false;
      break;
    case TrafficFilterRule::Mode::Command:
      if (row.Code != rule.Code) return false;
      break;
    case TrafficFilterRule::Mode::Direction:
      if (row.Dir != rule.Dir) return false;
      break;
  }
  if (rule.Text.isEmpty()) return true;
  for (const TrafficColumn column : {TrafficColumn::Wire, TrafficColumn::Meaning, TrafficColumn::Checksum,
                                     TrafficColumn::Outcome, TrafficColumn::Direction}) {
    if (QString::fromStdString(ColumnText(row, column)).contains(rule.Text, Qt::CaseInsensitive)) return true;
  }
  return false;
}

TrafficFilter::TrafficFilter(TrafficModel& model, QObject* parent)
    : QSortFilterProxyModel(parent), model_(model) {
  // Outcomes change after a row came in (an answer, a late reply), so an errors-only view
  // follows them.
  setDynamicSortFilter(true);
}

void TrafficFilter::SetRule(const TrafficFilterRule& rule) {
  rule_ = rule;
  // Detached while everything passes, so a full-speed line costs the proxy nothing.
  if (rule_.PassesAll()) {
    setSourceModel(nullptr);
    return;
  }
  if (sourceModel() == nullptr) {
    setSourceModel(&model_);
  } else {
    invalidateFilter();
  }
}

bool TrafficFilter::filterAcceptsRow(int sourceRow, const QModelIndex& /*sourceParent*/) const {
  return RowPasses(model_.Row(static_cast<std::size_t>(sourceRow)), rule_);
}

}  // namespace veltor
