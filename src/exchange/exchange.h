#pragma once
// The exchange engine: the survey's poll cycle with its miss counting, reply reading and
// dispatch, the operator commands, and the device number search, on a ComPort. It has no
// widgets; what it learns it reports to its observers as typed events, and it reports every
// frame on the line, so the window, the line monitor, the recorder, the command-line tool and
// the gateway all see the same exchange.

#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/frame_assembler.h"
#include "protocol/reply_reading.h"
#include "serial/com_port.h"
#include "toolkit/timer.h"

namespace veltor {

// What a written frame was.
enum class FrameKind {
  Poll,       // a poll of the survey rotation
  Command,    // an operator command sent in place of a poll (start, stop, protection current)
  SetNumber,  // the new device number, written at once
  SetSpeed,   // the new line speed, written at once
  Probe,      // a read-number probe of the number search
};

// What became of a received frame.
enum class FrameVerdict {
  Accepted,          // read, and from the device being asked
  ChecksumMismatch,  // checksum field differs from the body's checksum
  NoChecksumField,   // too short to hold a checksum
  Unreadable,        // checksum right, but the fields cannot be read
  OtherAddress,      // a good reply from another device number
  Echo,              // a frame without reply letters: our own request echoed by the converter
  Ignored,           // a good reply while no survey or search runs
};

const char* FrameKindName(FrameKind kind);
const char* FrameVerdictName(FrameVerdict verdict);

// Where the link stands, as the front ends show it.
enum class LinkState {
  Ok,            // replies come (or nothing was missed yet)
  NoConnection,  // six replies in a row were missed
  PortLost,      // the port failed under a write or reported the line gone
};

enum class AlarmKind { Asymmetry, Overcurrent };

// Times are microseconds of a monotonic clock (Exchange::NowMicros), plus the wall clock in
// milliseconds since the epoch for display and files.
struct FrameWritten {
  std::int64_t TimeUs = 0;
  std::int64_t WallMs = 0;
  std::string Wire;       // the frame as written, "#" to carriage return
  std::string Payload;    // its hex payload (body + checksum)
  FrameKind Kind = FrameKind::Poll;
  std::uint16_t Code = 0;  // command code of the request
  std::int32_t Address = 0;
  std::string Data;        // the request's data digits, if any
};

struct FrameReceived {
  std::int64_t TimeUs = 0;
  std::int64_t WallMs = 0;
  std::string Raw;      // the frame's characters from "#" to carriage return as received
  std::string Payload;  // decoded hex payload
  FrameVerdict Verdict = FrameVerdict::Accepted;
  ReplyFields Fields;               // when the fields could be read (Accepted, OtherAddress, Ignored)
  std::string ReceivedChecksum;     // for a mismatch: the checksum field
  std::string ExpectedChecksum;     // for a mismatch: the checksum of the body
};

// Bytes that belong to no frame: before a "#", or an unfinished frame dropped by a new "#" or
// the length bound.
struct NoiseReceived {
  std::int64_t TimeUs = 0;
  std::int64_t WallMs = 0;
  std::string Bytes;
};

struct ExchangeCounters {
  std::int32_t Requests = 0;
  std::int32_t Replies = 0;
  std::int32_t Errors = 0;
};

// Every event has an empty default, so an observer overrides only what it needs. Events come on
// the engine's thread, in the order the engine learns things, and each reaches every observer
// before the next one starts: an event raised while one is being delivered (an observer's call
// into the engine) waits its turn. An observer must not destroy the engine from inside an event,
// and opens nothing modal there (see Exchange::AfterDelivery).
class ExchangeObserver {
 public:
  virtual ~ExchangeObserver() = default;

  // --- values read from accepted replies -------------------------------------------------
  virtual void PhaseCurrent(int /*phase 0..2*/, std::int32_t /*amps*/) {}
  virtual void StarterState(std::int32_t /*value; 0 = off*/) {}
  virtual void ControlMode(std::int32_t /*value; 0 = local*/) {}
  virtual void AlarmReported(AlarmKind, const AlarmReport&) {}
  virtual void ProtectionCurrent(std::int32_t /*amps*/) {}
  // The search's probe was answered; the number is empty when the data could not be read.
  virtual void NumberFound(std::optional<std::int32_t>) {}

  // An accepted reply, before the counters and its value event.
  virtual void ReplyAccepted(std::uint16_t /*code*/) {}
  virtual void CountersChanged(const ExchangeCounters&) {}

  // Every transmit step from the sixth missed reply on (the window empties its display each
  // time); LinkStateChanged comes once per change.
  virtual void NoConnection() {}
  virtual void LinkStateChanged(LinkState) {}

  // The survey's rotation: started when the poll of position 0 is due, completed when a rotation
  // that started in this survey has sent its eight polls (or commands in their place) and the
  // last reply window has closed, i.e. at the next tick. A survey that stops mid-rotation
  // completes nothing.
  virtual void RotationStarted() {}
  virtual void RotationCompleted() {}

  virtual void SurveyStarted() {}
  virtual void SurveyStopped() {}  // also the stop of a search by the survey button
  virtual void SearchStarted() {}

  // The search ended: found, or all 255 numbers asked without an answer. Not raised when the
  // search is stopped or its write fails.
  virtual void SearchEnded(bool /*found*/) {}

  // A write failed. `kind` says what was being written; `message` is the port's text. For
  // SetNumber and SetSpeed the call also throws the port's error to its caller.
  virtual void WriteFailed(FrameKind /*kind*/, const std::string& /*message*/) {}
  // The port was lost under a survey, a search or an idle console (unplugged converter): what
  // was running stopped sending, and a queued command was dropped, never to be sent late.
  virtual void PortLost(const std::string& /*port*/, bool /*commandDropped*/) {}
  // The lost adapter is open again, under `port` (its name may have changed); a survey that was
  // running when it was lost has resumed.
  virtual void PortBack(const std::string& /*port*/, bool /*surveyResumed*/) {}

  // A timer or receive handler ended with an unexpected error (the window shows it in the error
  // box); the engine goes on.
  virtual void HandlerFailed(const std::string& /*message*/) {}

  // --- the line, for the monitor ------------------------------------------------------------
  virtual void FrameSent(const FrameWritten&) {}
  virtual void FrameReceivedEvent(const FrameReceived&) {}
  virtual void NoiseReceivedEvent(const NoiseReceived&) {}
};

class Exchange : public QObject {
 public:
  explicit Exchange(ComPort& port, QObject* parent = nullptr);
  ~Exchange() override;

  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  void AddObserver(ExchangeObserver* observer);
  void RemoveObserver(ExchangeObserver* observer);

  ComPort& Port() { return BComPort1; }

  // Runs `action` once the event being delivered now, and every event raised meanwhile, has
  // reached all observers; at once when no event is being delivered. An observer that opens a
  // modal box opens it here, so no observer waits for the operator, and the box's own event loop
  // delivers newer events to all of them in order.
  void AfterDelivery(std::function<void()> action);

  // --- survey ----------------------------------------------------------------------------------
  // Starts a survey of the device typed as `numberText` (three characters, "007" or " 12"; the
  // caller has checked it reads as 1 to 255): counters reset, reply wait and misses cleared,
  // queued frames dropped, Timer2 enabled (a running interval is kept). Nothing received before
  // the start is read as this survey's (an unfinished frame, bytes left unread on the port).
  void StartSurvey(const std::string& numberText);
  // Points a running survey at another device between two of its rotations (several devices on
  // one bus): `numberText` as StartSurvey takes it, the misses that device had so far, no reply
  // awaited; the poll already built for this tick goes to that device instead.
  void SwitchDevice(const std::string& numberText, std::int32_t missedReplies);
  // Replies missed in a row before the connection counts as lost.
  static constexpr std::int32_t kMissesBeforeNoConnection = 5;

  // Ends a survey or a search: reception stops and Timer4 is disabled. Timer2 is left alone: a
  // tick still due finds the survey off and does not re-arm it.
  void StopSurvey();

  // --- commands --------------------------------------------------------------------------------
  // Queued to go out in place of the next poll; each counts one reply at once, as the device's
  // answer is not waited for. Do nothing unless SurveyActive, nor while the port is lost: nothing
  // given while the line is gone goes out after it.
  void QueueStarterStart();
  void QueueStarterStop();
  void QueueProtectionCurrent(std::int32_t amps);  // 5 to 200, checked by the caller
  // Written at once to device `currentNumber` (1 to 255). Throw EComPort on a failed write.
  void WriteSetNumber(std::int32_t currentNumber, std::int32_t newNumber);
  void WriteSetSpeed(std::int32_t currentNumber, const std::string& speedCode);

  // --- number search ---------------------------------------------------------------------------
  // Starts the search at line rate `rate` (2400, 4800, 9600, 19200 set the probe interval; any
  // other value keeps it). The poll timer is disabled so no survey frame collides with a probe.
  // Like a survey, it starts with nothing received before it.
  void StartSearch(std::int32_t rate);
  // The probe interval for a line rate, 0 for a rate without one.
  static int ProbeInterval(std::int32_t rate);

  // --- a lost port ----------------------------------------------------------------------------
  // The port is gone: the poll and search timers stop, a queued command is dropped, a search
  // ends without a result. A survey stays on, to resume with ResumeSurvey. Returns whether a
  // survey (not a search) was running.
  bool EndForLostPort(const std::string& port);
  // The adapter is back and open: the survey goes on from the rotation position it had, with its
  // counters and an empty command slot; the display refills with the next rotation. Without a
  // survey, only tells.
  void PortReturned(const std::string& port, bool resumeSurvey);

  // --- handlers, public so that tests drive them as the events do -------------------------------
  void Timer2Timer(QObject* Sender);
  void Timer4Timer(QObject* Sender);
  void ReceiveChars(int Count);  // the port's receive event
  void SendPoll();
  void TransmitNext();
  void ProcessReply(const std::string& payload);

  LinkState Link() const { return link_; }
  ExchangeCounters Counters() const { return {RequestCount, ReplyCount, ErrorCount}; }

  // Monotonic microseconds, the clock of every frame event.
  static std::int64_t NowMicros();

  // --- exchange state -------------------------------------------------------------------------
  Timer Timer2;  // 220 ms, survey poll tick
  Timer Timer4;  // 90 ms until a search sets it, number search tick

  bool SurveyActive = false;     // a survey or a number search is running
  bool SearchActive = false;     // the running activity is a number search
  std::string DeviceNumberText;  // device number as typed ("007", " 12") or probed ("17")
  std::string DeviceAddressHex;  // device number modulo 256, two uppercase hex digits

  bool NumberFound = false;
  bool CommandPending = false;
  bool AwaitingReply = false;
  std::uint8_t SearchAddress = 0;
  std::int32_t RequestCount = 0;
  std::int32_t ErrorCount = 0;
  std::int32_t MissedReplies = 0;
  std::int32_t ReplyCount = 0;
  std::int32_t PollIndex = 0;
  std::string PollFrame;
  std::string CommandFrame;
  std::string OutgoingText;
  std::string ReplyData;
  std::string SentFrame;

  // Unfinished reply frame carried from one receive event to the next.
  FrameAssembler Assembler;

 private:
  using Delivery = std::function<void(ExchangeObserver&)>;
  // Delivers an event to every observer; `event` must own what it passes on, as an event raised
  // during another's delivery is kept until that one is done.
  template <typename F>
  void Notify(F&& event);
  template <typename F>
  void DeliverToAll(F& event);
  void DropUnreadInput();
  template <typename F>
  void RunHandler(F&& handler);
  void SetLink(LinkState state);
  void ShowCounters();
  void WriteFrame(const std::string& wire, FrameKind kind);
  void WriteAtOnce(FrameKind kind, std::uint16_t code, std::int32_t currentNumber, const std::string& data);
  void ReportFrame(FrameAssembler::Piece& piece);

  ComPort& BComPort1;
  std::vector<ExchangeObserver*> observers_;
  LinkState link_ = LinkState::Ok;
  bool rotationOpen_ = false;          // a rotation started in this survey and has not completed
  std::int32_t lastPollPosition_ = 0;  // rotation position of the last poll sent or tried
  bool commandUnsent_ = false;         // the last failed write was an operator command
  std::string lastWire_;       // the last frame written, to tell its echo
  std::vector<FrameAssembler::Piece> pieces_;  // reused by every receive event
  bool delivering_ = false;                     // an event is on its way to the observers
  std::deque<Delivery> queued_;                 // events raised meanwhile, in order
  std::vector<std::function<void()>> afterDelivery_;
};

}  // namespace veltor
