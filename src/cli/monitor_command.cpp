// monitor: a survey of one device with every frame on the line printed as the line monitor
// shows it: time, gap, direction, wire text, meaning, checksum verdict and what became of each
// request. A request's line waits until its outcome is known (the next request, at most one
// poll tick later), so lines come in line order with nothing left "waiting".

#include <deque>

#include "cli/commands.h"
#include "cli/session.h"
#include "traffic/request_outcome.h"
#include "traffic/traffic_row.h"

namespace veltor::cli {
namespace {

// A poll tick: the time a reply has before the next request.
constexpr int kReplyWindowMs = 220;

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + '"';
}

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

class Monitor : private ExchangeObserver {
 public:
  Monitor(Session& session, int requests) : session_(session), requests_(requests) {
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
    Apply(tracker_.CloseStale(Exchange::NowMicros(), 0));
    while (!pending_.empty()) PrintFront();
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
    Print(pending_.front());
    pending_.pop_front();
  }

  void Flush() {
    while (!pending_.empty() && !(pending_.front().Dir == Direction::Request &&
                                  pending_.front().Outcome.Result == RequestResult::Waiting)) {
      PrintFront();
    }
  }

  void Apply(const RequestTracker::Step& step) {
    for (const RequestTracker::Update& update : step.Updates) {
      for (TrafficRow& row : pending_) {
        if (row.Dir == Direction::Request && row.RequestId == update.Id) row.Outcome = update.Outcome;
      }
    }
  }

  void Add(TrafficRow row, const RequestTracker::Step& step) {
    if (session_.Finished()) return;
    pending_.push_back(std::move(row));
    Apply(step);
    Counted();
  }

  void Counted() { Flush(); }

  void FrameSent(const FrameWritten& frame) override {
    if (session_.Finished()) return;
    const RequestTracker::Step step = tracker_.Sent(frame);
    Add(maker_.Sent(frame, step), step);
    if (requests_ > 0 && ++sent_ == requests_) End();
  }

  void FrameReceivedEvent(const FrameReceived& frame) override {
    if (session_.Finished()) return;
    const RequestTracker::Step step = tracker_.Received(frame);
    Add(maker_.Received(frame, step), step);
  }

  void NoiseReceivedEvent(const NoiseReceived& noise) override {
    if (session_.Finished()) return;
    if (!pending_.empty() && maker_.JoinNoise(pending_.back(), noise)) return;
    pending_.push_back(maker_.Noise(noise));
    Counted();
  }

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
  int requests_;  // 0: no limit
  int sent_ = 0;
  bool ending_ = false;
  RequestTracker tracker_;
  TrafficRowMaker maker_;
  std::deque<TrafficRow> pending_;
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
