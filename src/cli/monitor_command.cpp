// monitor: a survey of one device with every frame on the line printed as the line monitor
// shows it: time, gap, direction, wire text, meaning, checksum verdict and what became of each
// request, from the same traffic log as the window's. A request's line waits until its outcome
// is known (the next request, at most one poll tick later), so lines come in line order with
// nothing left "waiting"; noise whose pieces come within 20 ms is one line, as in the window.

#include <deque>

#include "cli/commands.h"
#include "cli/session.h"
#include "toolkit/text_formats.h"
#include "traffic/traffic_log.h"
#include "traffic/traffic_row.h"

namespace veltor::cli {
namespace {

// A poll tick: the time a reply has before the next request.
constexpr int kReplyWindowMs = 220;

std::string WithoutLineEnd(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

const char* DirectionWord(Direction dir) {
  switch (dir) {
    case Direction::Request:
      return "request";
    case Direction::Reply:
      return "reply";
    case Direction::Noise:
      return "noise";
  }
  return "";
}

// Prints the traffic log's rows in line order: a request once its outcome is known, a run of
// noise once it can no longer grow (a later row came), everything at the end.
class Monitor : private ExchangeObserver {
 public:
  Monitor(Session& session, int requests) : session_(session), log_(session.Engine()), requests_(requests) {
    // After the log, so each event's row is there when this observer hears of it.
    session_.Engine().AddObserver(this);
    if (session_.Options().Format == OutputFormat::Csv) session_.Out().Line(WithoutLineEnd(CsvHeader()));
  }
  ~Monitor() override { session_.Engine().RemoveObserver(this); }
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // No further request; the last one's reply window is left to close before the end.
  void End() {
    if (ending_) return;
    ending_ = true;
    session_.Engine().Halt();
    session_.After(kReplyWindowMs, [this] {
      session_.Engine().StopSurvey();
      Drain();
      session_.Finish(kExitDone);
    });
  }

  // The last request gets its outcome from the time that has passed, and every line is out.
  void Drain() {
    log_.ApplyUpdates(session_.Engine().CloseStaleRequest(0));
    while (!log_.Pending.empty()) PrintFront();
  }

 private:
  void Print(const TrafficRow& row) {
    switch (session_.Options().Format) {
      case OutputFormat::Json: {
        std::string line = "{\"seq\":" + std::to_string(row.Seq) + ",\"time\":\"" + IsoTimeText(row.WallMs) +
                           "\",\"delta_us\":" + (row.DeltaUs < 0 ? "null" : std::to_string(row.DeltaUs)) +
                           ",\"direction\":\"" + DirectionWord(row.Dir) + "\",\"code\":" +
                           (row.Code < 0 ? "null" : std::to_string(row.Code)) +
                           ",\"wire\":" + JsonString(row.Wire) + ",\"meaning\":" + JsonString(row.Meaning) +
                           ",\"checksum\":" + JsonString(ColumnText(row, TrafficColumn::Checksum)) +
                           ",\"outcome\":" + JsonString(ColumnText(row, TrafficColumn::Outcome)) + "}";
        session_.Out().Line(line);
        break;
      }
      case OutputFormat::Csv:
        session_.Out().Line(WithoutLineEnd(CsvLine(row)));
        break;
      case OutputFormat::Table:
        session_.Out().Line(WithoutLineEnd(TextLine(row)));
        break;
    }
  }

  void PrintFront() {
    Print(log_.Pending.front());
    log_.Pending.pop_front();
  }

  void Flush() {
    if (session_.Finished()) return;
    std::deque<TrafficRow>& rows = log_.Pending;
    while (!rows.empty()) {
      const TrafficRow& front = rows.front();
      if (front.Dir == Direction::Request && front.Outcome.Result == RequestResult::Waiting) break;
      if (front.Dir == Direction::Noise && rows.size() == 1) break;  // more of it may join
      PrintFront();
    }
  }

  void FrameSent(const FrameWritten& /*frame*/) override {
    if (session_.Finished()) return;
    Flush();
    if (requests_ > 0 && ++sent_ == requests_) End();
  }
  void FrameReceivedEvent(const FrameReceived& /*frame*/) override { Flush(); }
  void NoiseReceivedEvent(const NoiseReceived& /*noise*/) override { Flush(); }
  void RequestsClosed(const RequestMatch& /*match*/) override { Flush(); }

  void WriteFailed(FrameKind /*kind*/, const std::string& message) override {
    if (session_.Finished()) return;
    Drain();
    session_.Error("writing to the port failed: " + message);
    session_.Finish(kExitPort);
  }

  void LinkStateChanged(LinkState state) override {
    if (state != LinkState::PortLost || session_.Finished()) return;
    Drain();
    session_.Error("the port was lost");
    session_.Finish(kExitPort);
  }

  Session& session_;
  TrafficLog log_;
  int requests_;  // 0: no limit
  int sent_ = 0;
  bool ending_ = false;
};

}  // namespace

int RunMonitor(const CommonOptions& common, std::int32_t number, int requests, double durationSeconds) {
  Session session(common);
  if (const int status = session.Begin(common.Baud); status != kExitDone) return status;
  Monitor monitor(session, requests);
  session.OnInterrupt = [&monitor] { monitor.Drain(); };
  if (durationSeconds > 0) session.After(static_cast<int>(durationSeconds * 1000), [&monitor] { monitor.End(); });
  const std::string digits = std::to_string(number);
  session.Engine().StartSurvey(std::string(3 - digits.size(), '0') + digits);
  return session.Exec();
}

}  // namespace veltor::cli
