#pragma once
// Link statistics from the engine's events: request outcomes, counts, reply rate, response
// times and the poll period, in bounded memory (fixed histograms and a 100-value window).
//
// Request and reply counts follow the engine's counters: a request is a frame the survey or the
// search wrote (polls, queued commands, probes; the set-number and set-speed frames are counted
// per command but not as requests, as the engine does not count them either), a reply is an
// accepted reply, and each operator command written counts one reply at once. The engine counts
// that reply when the command is queued, so a command queued and never written (the survey
// stopped first) counts there and not here. Like the engine's counters, every figure starts
// again when a survey or a search starts; Reset() starts them again at any time.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "exchange/events.h"

namespace veltor {

// Durations in microseconds: exact minimum and maximum, quantiles from buckets of 0.1 ms up to
// 100 ms, 1 ms up to 1 s and 10 ms up to 10 s (longer values share the top bucket).
class DurationHistogram {
 public:
  void Add(std::int64_t us);
  void Clear();
  std::int64_t Count() const { return count_; }
  std::int64_t Min() const { return min_; }
  std::int64_t Max() const { return max_; }
  // The q-quantile (0..1), within one bucket; 0 when empty.
  std::int64_t Quantile(double q) const;
  // How many values lie below `us`: exact when `us` is a bucket edge (a multiple of 0.1 ms up
  // to 100 ms, of 1 ms up to 1 s, of 10 ms up to 10 s), else up to the edge below it.
  std::int64_t CountBelow(std::int64_t us) const;
  // The sum of every value added.
  std::int64_t SumUs() const { return sum_; }

 private:
  static constexpr int kBuckets = 1000 + 900 + 900 + 1;
  static int BucketOf(std::int64_t us);
  static std::int64_t BucketMiddle(int bucket);
  std::array<std::uint32_t, kBuckets> buckets_{};
  std::int64_t count_ = 0;
  std::int64_t sum_ = 0;
  std::int64_t min_ = 0;
  std::int64_t max_ = 0;
};

struct DurationSummary {
  std::int64_t Count = 0;
  std::int64_t MinUs = 0;
  std::int64_t MedianUs = 0;
  std::int64_t P95Us = 0;
  std::int64_t MaxUs = 0;
};

struct CommandCounts {
  std::int64_t Requests = 0;
  std::int64_t Replies = 0;  // accepted replies carrying this code
};

class LinkStatistics : public ExchangeObserver {
 public:
  static constexpr std::size_t kRecentRequests = 100;

  void FrameSent(const FrameWritten& frame) override;
  void FrameReceivedEvent(const FrameReceived& frame) override;
  void NoiseReceivedEvent(const NoiseReceived& noise) override;
  void RequestsClosed(const RequestMatch& match) override;
  void SurveyStarted() override { Reset(); }
  void SearchStarted() override { Reset(); }

  // Starts every figure again; what the engine later says of requests written before is left
  // out of them.
  void Reset();

  // What the last event did to the requests, as the engine matched them, without the requests
  // from before a Reset: for a front end that shows outcomes per frame.
  const RequestMatch& LastStep() const { return last_; }

  std::int64_t Requests = 0;
  std::int64_t Replies = 0;
  std::int64_t Answered = 0;      // requests answered in time
  std::int64_t NoReply = 0;       // requests closed unanswered and not answered late since
  std::int64_t LateReplies = 0;
  std::int64_t ChecksumErrors = 0;
  std::int64_t OtherAddress = 0;
  std::int64_t Echoes = 0;
  std::int64_t NoiseBytes = 0;
  std::int64_t Unreadable = 0;    // too short for a checksum, or fields that cannot be read
  std::int64_t FramesWritten = 0; // every frame written, set-number and set-speed included

  // Replies per request, in percent; 0 before the first request.
  double ReplyRatePercent() const;
  // Response times of answered (and late-answered) requests.
  DurationSummary ResponseTimes() const;
  DurationSummary RecentResponseTimes() const;  // of the last kRecentRequests answered
  const DurationHistogram& ResponseHistogram() const { return response_; }
  // Time between successive survey writes (polls and the commands sent in their place).
  std::int64_t PollPeriodMedianUs() const { return period_.Quantile(0.5); }
  std::int64_t PollPeriodP99Us() const { return period_.Quantile(0.99); }
  std::int64_t PollPeriodCount() const { return period_.Count(); }
  // Indexed by command code 1..14; index 0 holds every other code.
  const std::array<CommandCounts, 15>& PerCommand() const { return perCommand_; }

 private:
  void Apply(const RequestMatch& match);
  CommandCounts& ForCode(std::int32_t code);

  RequestMatch last_;
  std::uint64_t lastRequestId_ = 0;   // the newest request seen
  std::uint64_t forgottenUpTo_ = 0;   // requests before the last Reset
  DurationHistogram response_;
  DurationHistogram period_;
  std::array<std::int64_t, kRecentRequests> recent_{};
  std::size_t recentCount_ = 0;
  std::size_t recentNext_ = 0;
  std::optional<std::int64_t> lastSurveyWriteUs_;
  std::array<CommandCounts, 15> perCommand_{};
};

}  // namespace veltor
