#pragma once
// The traffic log: the line's rows as the engine reports its frames (each with the meaning and
// request match the engine decided), the later outcomes of their requests, noise joined into one
// row while its pieces come within 20 ms, and the link statistics. The line monitor window and
// `veltor-cli monitor` both read it: the window batches its rows, the CLI prints them.
//
// In the console it listens from the start: it keeps the newest rows while no monitor window is
// open, so that a window opened after a fault shows what led to it, with figures that agree with
// the status bar. A window takes the rows over when it opens and from then on holds them itself.
// No timer and no widgets: with the window closed it costs only the events the engine reports.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <utility>

#include "exchange/events.h"
#include "traffic/link_statistics.h"
#include "traffic/traffic_row.h"

namespace veltor {

class Exchange;

class TrafficLog : public ExchangeObserver {
 public:
  // Rows kept while no window holds them.
  static constexpr std::size_t kRowsWithoutWindow = 10'000;

  // Observes `engine` (which must outlive it) until destroyed.
  explicit TrafficLog(Exchange& engine);
  ~TrafficLog() override;
  TrafficLog(const TrafficLog&) = delete;
  TrafficLog& operator=(const TrafficLog&) = delete;

  // A window holds the rows it took: noise that goes on joins its newest row through
  // `lastShown`, and up to `limit` rows wait for it (a pause holds them). Detach goes back to
  // kRowsWithoutWindow.
  void Attach(std::function<TrafficRow*()> lastShown, std::size_t limit);
  void Detach();

  void FrameSent(const FrameWritten& frame) override;
  void FrameReceivedEvent(const FrameReceived& frame) override;
  void NoiseReceivedEvent(const NoiseReceived& noise) override;
  void RequestsClosed(const RequestMatch& match) override;
  void SurveyStarted() override;
  void SearchStarted() override;

  // Has the engine close the request left waiting longer than `ageUs` (a stopped survey).
  void CloseStale(std::int64_t ageUs);

  // Records a request's new outcome: in its waiting row, or, for a row a window already holds,
  // in Outcomes for the window's next batch.
  void ApplyUpdates(const RequestMatch& step);

  LinkStatistics Stats;
  std::deque<TrafficRow> Pending;  // rows no window holds yet, oldest first
  // Outcomes of rows a window holds, by row sequence number, waiting for its next batch; only
  // the last few requests change, so this stays small.
  std::map<std::uint64_t, RequestOutcome> Outcomes;
  bool LastShownChanged = false;  // a held noise row grew
  bool Dirty = false;             // anything changed since the window's last batch

 private:
  void Take(TrafficRow row);

  Exchange& engine_;
  TrafficRowMaker maker_;
  std::deque<std::pair<std::uint64_t, std::uint64_t>> requestRows_;  // request id -> row seq
  std::function<TrafficRow*()> lastShown_;
  std::size_t limit_ = kRowsWithoutWindow;
};

}  // namespace veltor
