#pragma once
// What the gateway exposes to Prometheus: each unit's newest rotation (its currents, its
// protection setting, whether it answers, its counters) and the line's response times and
// poll period from the link statistics, in the text exposition format. A unit that does not
// answer has no value series, only veltor_unit_up 0: a scrape never shows an old value as
// current.
//
//   RunLinkStatistics line;  exchange.AddObserver(&line);
//   GatewayMetrics metrics("line1", {7, 8}, line, kVersion);
//   poller.OnRecord = [&](const RotationRecord& r) { metrics.Record(r); };
//   server answers GET /metrics with metrics.Text()

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rotation/rotation_record.h"
#include "traffic/link_statistics.h"

namespace veltor {

// Link statistics for the whole run: a survey started again (a lost port that came back) goes
// on counting, as counters a scraper reads must.
class RunLinkStatistics : public LinkStatistics {
 public:
  void SurveyStarted() override {}
  void SearchStarted() override {}
};

class GatewayMetrics {
 public:
  GatewayMetrics(std::string bus, std::vector<std::int32_t> numbers, const LinkStatistics& line, std::string version);

  // One unit's completed rotation.
  void Record(const RotationRecord& record);
  // The serial port failed: no unit answers until its next rotation.
  void PortLost();

  // The exposition as a scrape gets it now.
  std::string Text() const;

  // Upper bounds of veltor_response_seconds's buckets, seconds; each an edge of the link
  // statistics' own buckets, so the counts are exact.
  static const std::vector<double>& ResponseBuckets();

 private:
  struct Unit {
    std::optional<RotationRecord> Last;
    bool Up = false;
  };
  std::string bus_;
  std::map<std::int32_t, Unit> units_;
  std::vector<std::int32_t> order_;
  const LinkStatistics& line_;
  std::string version_;
};

}  // namespace veltor
