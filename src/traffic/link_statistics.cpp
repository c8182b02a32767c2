/*
 * Turns the engine's events into running link figures in fixed-size storage. Events that carry a
 * request match first pass through one shared step, which settles request outcomes and feeds
 * response times to a histogram and a ring of the newest values; the handlers then add their own
 * frame counts. Summaries are worked out from these stores when asked for. A reset also remembers
 * the newest request id seen, so later matches of older requests can be filtered out, which relies
 * on ids that grow.
 */
#include "traffic/link_statistics.h"

#include <algorithm>
#include <cmath>

namespace veltor {

// The three ranges sit one after another: 23,456 us gives bucket 234, 150,000 us gives 1050 and
// 2,345,678 us gives 2034. Negative durations share bucket 0. BucketMiddle and kBuckets depend on
// the same limits, so change them together.
int DurationHistogram::BucketOf(std::int64_t us) {
  if (us < 0) us = 0;
  if (us < 100'000) return static_cast<int>(us / 100);
  if (us < 1'000'000) return 1000 + static_cast<int>((us - 100'000) / 1000);
  if (us < 10'000'000) return 1900 + static_cast<int>((us - 1'000'000) / 10'000);
  return kBuckets - 1;
}

std::int64_t DurationHistogram::BucketMiddle(int bucket) {
  if (bucket < 1000) return bucket * 100 + 50;
  if (bucket < 1900) return 100'000 + (bucket - 1000) * 1000 + 500;
  if (bucket < 2800) return 1'000'000 + (bucket - 1900) * 10'000 + 5000;
  return 10'000'000;
}

void DurationHistogram::Add(std::int64_t us) {
  ++buckets_[static_cast<std::size_t>(BucketOf(us))];
  // The first value sets both extremes, as the zeros they start with are not measurements; count_
  // must therefore grow only after these two lines.
  min_ = count_ == 0 ? us : std::min(min_, us);
  max_ = count_ == 0 ? us : std::max(max_, us);
  ++count_;
  sum_ += us;
}

std::int64_t DurationHistogram::CountBelow(std::int64_t us) const {
  if (us <= 0) return 0;
  // The bucket holding the limit is left out whole: for 250 us only buckets 0 and 1 are summed,
  // the values under 200 us.
  const int below = us >= 10'000'000 ? kBuckets - 1 : BucketOf(us);
  std::int64_t count = 0;
  for (int bucket = 0; bucket < below; ++bucket) count += buckets_[static_cast<std::size_t>(bucket)];
  return count;
}

void DurationHistogram::Clear() { *this = DurationHistogram(); }

std::int64_t DurationHistogram::Quantile(double q) const {
  if (count_ == 0) return 0;
  // Nearest rank: the smallest value with at least q of all values at or below it.
  const auto rank = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(q * static_cast<double>(count_))));
  std::int64_t seen = 0;
  for (int bucket = 0; bucket < kBuckets; ++bucket) {
    seen += buckets_[static_cast<std::size_t>(bucket)];
    if (seen >= rank) {
      // Clamping keeps the bucket middle within what was measured: a lone value of 23 us has the
      // middle 50 but returns 23. The top bucket has no upper edge, so the maximum stands for it.
      return bucket == kBuckets - 1 ? max_ : std::clamp(BucketMiddle(bucket), min_, max_);
    }
  }
  return max_;
}

namespace {
bool IsSurveyWrite(FrameKind kind) { return kind == FrameKind::Poll || kind == FrameKind::Command; }
}  // namespace

CommandCounts& LinkStatistics::ForCode(std::int32_t code) {
  return perCommand_[code >= 1 && code <= 14 ? static_cast<std::size_t>(code) : 0];
}

void LinkStatistics::Apply(const RequestMatch& match) {
  last_ = match;
  // Taken before the filter below, so that Reset can cover this request too.
  if (match.Id) lastRequestId_ = std::max(lastRequestId_, *match.Id);
  if (forgottenUpTo_ > 0) {
    auto& updates = last_.Updates;
    updates.erase(std::remove_if(updates.begin(), updates.end(),
                                 [this](const RequestUpdate& u) { return u.Id <= forgottenUpTo_; }),
                  updates.end());
    // With the role cleared, an answer to a forgotten request adds no response time below.
    if (last_.Id && *last_.Id <= forgottenUpTo_) last_ = RequestMatch{{}, ReplyRole::None, false, -1, std::move(updates)};
  }
  const RequestMatch& step = last_;
  for (const auto& update : step.Updates) {
    if (update.Closed && IsUnanswered(update.Outcome.Result)) ++NoReply;
  }
  if (step.Role == ReplyRole::Answer || step.Role == ReplyRole::LateAnswer) {
    response_.Add(step.ResponseUs);
    recent_[recentNext_] = step.ResponseUs;
    recentNext_ = (recentNext_ + 1) % recent_.size();
    recentCount_ = std::min(recentCount_ + 1, recent_.size());
    if (step.Role == ReplyRole::Answer) {
      ++Answered;
    } else {
      ++LateReplies;
      // The request was counted as unanswered when it closed, so its late reply takes that back,
      // never below zero.
      if (NoReply > 0) --NoReply;
    }
  }
}

void LinkStatistics::FrameSent(const FrameWritten& frame) {
  Apply(frame.Match);
  ++FramesWritten;
  ++ForCode(frame.Code).Requests;
  if (frame.Kind != FrameKind::SetNumber && frame.Kind != FrameKind::SetSpeed) ++Requests;
  if (frame.Kind == FrameKind::Command) ++Replies;
  if (IsSurveyWrite(frame.Kind)) {
    if (lastSurveyWriteUs_) period_.Add(frame.TimeUs - *lastSurveyWriteUs_);
    lastSurveyWriteUs_ = frame.TimeUs;
  } else {
    // Any other frame breaks the chain, so the gap across it is not taken for a poll period; the
    // next poll or command only sets a new start.
    lastSurveyWriteUs_.reset();
  }
}

void LinkStatistics::FrameReceivedEvent(const FrameReceived& frame) {
  Apply(frame.Match);
  switch (frame.Verdict) {
    case FrameVerdict::Accepted:
      ++Replies;
      ++ForCode(frame.Fields.CommandCode).Replies;
      break;
    case FrameVerdict::ChecksumMismatch: ++ChecksumErrors; break;
    case FrameVerdict::NoChecksumField:
    case FrameVerdict::Unreadable: ++Unreadable; break;
    case FrameVerdict::OtherAddress: ++OtherAddress; break;
    case FrameVerdict::Echo: ++Echoes; break;
  }
}

void LinkStatistics::NoiseReceivedEvent(const NoiseReceived& noise) {
  // Noise carries no match; without this LastStep would still show the previous event's changes.
  last_ = RequestMatch();
  NoiseBytes += static_cast<std::int64_t>(noise.Bytes.size());
}

void LinkStatistics::RequestsClosed(const RequestMatch& match) { Apply(match); }

void LinkStatistics::Reset() {
  forgottenUpTo_ = lastRequestId_;
  last_ = RequestMatch();
  Requests = Replies = Answered = NoReply = LateReplies = ChecksumErrors = OtherAddress = 0;
  Echoes = NoiseBytes = Unreadable = FramesWritten = 0;
  response_.Clear();
  period_.Clear();
  // Old ring values may stay, since only the first recentCount_ slots are read; writing must
  // restart at slot 0 for that to hold.
  recentCount_ = recentNext_ = 0;
  lastSurveyWriteUs_.reset();
  perCommand_ = {};
}

double LinkStatistics::ReplyRatePercent() const {
  return Requests == 0 ? 0.0 : 100.0 * static_cast<double>(Replies) / static_cast<double>(Requests);
}

DurationSummary LinkStatistics::ResponseTimes() const {
  return {response_.Count(), response_.Min(), response_.Quantile(0.5), response_.Quantile(0.95),
          response_.Max()};
}

DurationSummary LinkStatistics::RecentResponseTimes() const {
  DurationSummary summary;
  if (recentCount_ == 0) return summary;
  // Sorts a copy, because the ring must keep its arrival order to overwrite the oldest value next.
  std::array<std::int64_t, kRecentRequests> sorted{};
  std::copy_n(recent_.begin(), recentCount_, sorted.begin());
  std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(recentCount_));
  auto rank = [&](double q) {
    // Nearest rank, counted from 1: with 10 values the median is the 5th and the 95 % point is
    // ceil(9.5), the 10th.
    const auto r = static_cast<std::size_t>(std::ceil(q * static_cast<double>(recentCount_)));
    return sorted[std::max<std::size_t>(r, 1) - 1];
  };
  summary.Count = static_cast<std::int64_t>(recentCount_);
  summary.MinUs = sorted[0];
  summary.MedianUs = rank(0.5);
  summary.P95Us = rank(0.95);
  summary.MaxUs = sorted[recentCount_ - 1];
  return summary;
}

}  // namespace veltor
