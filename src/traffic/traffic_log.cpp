/*
 * Observes the engine for its whole lifetime and keeps the rows a monitor will show. Each event
 * updates the statistics first; frames and noise then become rows in Pending, and request outcomes
 * are written back to the row of the request they concern, or to Outcomes when a window already
 * holds that row. Dirty tells the reader that something has changed.
 */
#include "traffic/traffic_log.h"

#include <algorithm>

#include "exchange/exchange.h"

namespace veltor {

namespace {
constexpr std::size_t kRequestRowsKept = 8;
}

TrafficLog::TrafficLog(Exchange& engine) : engine_(engine) { engine_.AddObserver(this); }

TrafficLog::~TrafficLog() { engine_.RemoveObserver(this); }

void TrafficLog::Attach(std::function<TrafficRow*()> lastShown, std::size_t limit) {
  lastShown_ = std::move(lastShown);
  // At least one row must fit, or Take would drop each row as soon as it was added.
  limit_ = std::max<std::size_t>(limit, 1);
}

void TrafficLog::Detach() {
  lastShown_ = nullptr;
  limit_ = kRowsWithoutWindow;
  Outcomes.clear();
  LastShownChanged = false;
  while (Pending.size() > limit_) Pending.pop_front();
}

void TrafficLog::FrameSent(const FrameWritten& frame) {
  Stats.FrameSent(frame);
  TrafficRow row = maker_.Sent(frame);
  requestRows_.emplace_back(row.RequestId, row.Seq);
  if (requestRows_.size() > kRequestRowsKept) requestRows_.pop_front();
  // The row goes in before the updates are applied, so an update about this very request finds it
  // in Pending.
  Take(std::move(row));
  ApplyUpdates(frame.Match);
}

void TrafficLog::FrameReceivedEvent(const FrameReceived& frame) {
  Stats.FrameReceivedEvent(frame);
  Take(maker_.Received(frame));
  ApplyUpdates(frame.Match);
}

void TrafficLog::RequestsClosed(const RequestMatch& match) {
  Stats.RequestsClosed(match);
  ApplyUpdates(match);
}

void TrafficLog::NoiseReceivedEvent(const NoiseReceived& noise) {
  Stats.NoiseReceivedEvent(noise);
  if (!Pending.empty()) {
    // Noise can only join the newest row. That is the last one in Pending or, when Pending is
    // empty, the last one the window holds.
    if (maker_.JoinNoise(Pending.back(), noise)) return;
  } else if (TrafficRow* last = lastShown_ ? lastShown_() : nullptr) {
    if (maker_.JoinNoise(*last, noise)) {
      LastShownChanged = true;  // shown with the next batch
      Dirty = true;
      return;
    }
  }
  Take(maker_.Noise(noise));
}

void TrafficLog::CloseStale(std::int64_t ageUs) { engine_.CloseStaleRequest(ageUs); }

void TrafficLog::SurveyStarted() {
  Stats.SurveyStarted();
  Dirty = true;
}

void TrafficLog::SearchStarted() {
  Stats.SearchStarted();
  Dirty = true;
}

void TrafficLog::Take(TrafficRow row) {
  Pending.push_back(std::move(row));
  if (Pending.size() > limit_) Pending.pop_front();
  Dirty = true;
}

void TrafficLog::ApplyUpdates(const RequestMatch& step) {
  for (const auto& update : step.Updates) {
    const auto found = std::find_if(requestRows_.rbegin(), requestRows_.rend(),
                                    [&](const auto& entry) { return entry.first == update.Id; });
    // Only the latest eight written requests are remembered; an update for an older one is
    // skipped.
    if (found == requestRows_.rend()) continue;
    const std::uint64_t seq = found->second;
    if (!Pending.empty() && seq >= Pending.front().Seq) {
      // Waiting rows have consecutive sequence numbers, so the difference is the index: with 40 at
      // the front, row 43 is Pending[3].
      const std::uint64_t offset = seq - Pending.front().Seq;
      if (offset < Pending.size()) Pending[offset].Outcome = update.Outcome;
    } else if (lastShown_) {
      // Shown with the next batch, not a repaint per reply.
      Outcomes[seq] = update.Outcome;
    }
    Dirty = true;
  }
}

}  // namespace veltor
