/*
 * Keeps the newest rotation of each configured unit and turns it, together with the line's
 * statistics, into Prometheus text. Record and PortLost only update the stored state; Text gathers
 * the samples per family at the time of the call and changes nothing. The units are shared without
 * a lock, so these calls need to come from one thread.
 */
#include "gateway/gateway_metrics.h"

#include <cmath>
#include <utility>

#include "metrics/exposition.h"

namespace veltor {
namespace {

using metrics::Labels;

// One family's samples, gathered before the family is written: a family without samples is
// left out.
struct Family {
  const char* Name;
  const char* Help;
  const char* Type;
  // Full sample name, labels and value. The name is kept per sample because a histogram's samples
  // end in _bucket, _sum or _count, while the family has the bare name.
  std::vector<std::pair<std::string, std::pair<Labels, double>>> Samples;

  void Add(Labels labels, double value) { Samples.push_back({Name, {std::move(labels), value}}); }
  void Add(const std::string& name, Labels labels, double value) { Samples.push_back({name, {std::move(labels), value}}); }
  void WriteTo(metrics::Exposition& out) const {
    if (Samples.empty()) return;
    out.Family(Name, Help, Type);
    for (const auto& [name, sample] : Samples) out.Sample(name, sample.first, sample.second);
  }
};

double Seconds(std::int64_t us) { return static_cast<double>(us) / 1e6; }

}  // namespace

// The line's statistics are held by reference and must outlive this object.
GatewayMetrics::GatewayMetrics(std::string bus, std::vector<std::int32_t> numbers, const LinkStatistics& line,
                               std::string version)
    : bus_(std::move(bus)), line_(line), version_(std::move(version)) {
  for (const std::int32_t number : numbers) {
    // A repeated number is skipped, so {8, 7, 8} gives the order 8, 7 and no series is written
    // twice.
    if (units_.emplace(number, Unit()).second) order_.push_back(number);
  }
}

const std::vector<double>& GatewayMetrics::ResponseBuckets() {
  static const std::vector<double> buckets = {0.005, 0.01, 0.02, 0.03, 0.05, 0.075, 0.1,
                                              0.15,  0.2,  0.3,  0.5,  1,     2,     5};
  return buckets;
}

void GatewayMetrics::Record(const RotationRecord& record) {
  if (!record.Number) return;
  const auto found = units_.find(*record.Number);
  // Units are not added here: a record for a number outside the constructor's list is dropped.
  if (found == units_.end()) return;
  found->second.Last = record;
  found->second.Up = record.EndLink == LinkState::Ok;
}

void GatewayMetrics::PortLost() {
  // Last stays, so the counters go on showing their latest values while the current and protection
  // gauges disappear.
  for (auto& [number, unit] : units_) unit.Up = false;
}

std::string GatewayMetrics::Text() const {
  Family build{"veltor_build_info", "The gateway's version; always 1.", "gauge", {}};
  Family up{"veltor_unit_up", "1 while the unit answers, 0 from six missed replies in a row or a lost port on.", "gauge",
            {}};
  Family phase{"veltor_phase_current_amperes", "Phase current read in the unit's newest rotation.", "gauge", {}};
  Family protection{"veltor_protection_current_amperes", "Protection current setting read in the unit's newest rotation.",
                    "gauge", {}};
  Family requests{"veltor_requests_total", "Polls and commands written to the unit since the gateway started.",
                  "counter", {}};
  Family replies{"veltor_replies_total", "Replies accepted from the unit (a command counts one at once).", "counter", {}};
  Family errors{"veltor_errors_total", "Polls to the unit that found its previous reply missing.", "counter", {}};
  Family response{"veltor_response_seconds", "Time from writing a request to its reply, every unit of the bus.",
                  "histogram", {}};
  Family period{"veltor_poll_period_seconds", "Median time between successive requests on the line.", "gauge", {}};

  build.Add({{"version", version_}}, 1);
  for (const std::int32_t number : order_) {
    const Unit& unit = units_.at(number);
    const Labels labels = {{"bus", bus_}, {"unit", std::to_string(number)}};
    up.Add(labels, unit.Up ? 1 : 0);
    // Before the first rotation default counters stand in, so the counter series are there from
    // the first scrape.
    const ExchangeCounters counters = unit.Last ? unit.Last->Counters : ExchangeCounters();
    requests.Add(labels, counters.Requests);
    replies.Add(labels, counters.Replies);
    errors.Add(labels, counters.Errors);
    // The counters above are written for a unit that is down too; the readings below are not.
    if (!unit.Up || !unit.Last) continue;
    const RotationRecord& record = *unit.Last;
    // Index 0, 1, 2 becomes phase a, b, c. A phase without a reading is left out and the others
    // are still written.
    for (int i = 0; i < 3; ++i) {
      const auto& value = record.Phase[static_cast<std::size_t>(i)];
      if (!value) continue;
      Labels withPhase = labels;
      withPhase.emplace_back("phase", std::string(1, static_cast<char>('a' + i)));
      phase.Add(std::move(withPhase), *value);
    }
    if (record.Protection) protection.Add(labels, *record.Protection);
  }

  const Labels bus = {{"bus", bus_}};
  const DurationHistogram& times = line_.ResponseHistogram();
  // Buckets are cumulative in this format: each counts all responses below its bound, not just
  // those since the previous one. The bound goes from seconds to whole microseconds, 0.075 to
  // 75000, and is rounded because a product just short of the whole number would otherwise move
  // the edge.
  for (const double le : ResponseBuckets()) {
    Labels withBound = bus;
    withBound.emplace_back("le", metrics::SampleValue(le));
    response.Add("veltor_response_seconds_bucket", std::move(withBound),
                 static_cast<double>(times.CountBelow(std::llround(le * 1e6))));
  }
  Labels infinite = bus;
  infinite.emplace_back("le", "+Inf");
  // The format requires the +Inf bucket to equal _count, so both use times.Count().
  response.Add("veltor_response_seconds_bucket", std::move(infinite), static_cast<double>(times.Count()));
  response.Add("veltor_response_seconds_sum", bus, Seconds(times.SumUs()));
  response.Add("veltor_response_seconds_count", bus, static_cast<double>(times.Count()));
  // Without a measured period there is no median; the family then stays empty and WriteTo leaves
  // it out.
  if (line_.PollPeriodCount() > 0) period.Add(bus, Seconds(line_.PollPeriodMedianUs()));

  metrics::Exposition out;
  for (const Family* family : {&build, &up, &phase, &protection, &requests, &replies, &errors, &response, &period}) {
    family->WriteTo(out);
  }
  return out.Text();
}

}  // namespace veltor
