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

#include "exchange/events.h"
#include "exchange/poll_pace.h"
#include "exchange/request_match.h"
#include "protocol/frame_assembler.h"
#include "serial/com_port.h"
#include "toolkit/clock.h"
#include "toolkit/timer.h"

namespace veltor {

// What a number search asks: the numbers `From` to `To` (1 to 255, From <= To) at one line rate.
// The console's search stops at the first number that answers; a scan goes on to `To`.
struct SearchPlan {
  std::int32_t From = 1;
  std::int32_t To = 255;
  bool StopAtFirst = true;
  // 2400, 4800, 9600, 19200 set the probe interval; any other value keeps it. The port's own rate
  // is the caller's: a plan of several rates is one plan per rate.
  std::int32_t Rate = 0;
};

class Exchange : public QObject {
 public:
  // Frame times, reply windows and rotation ends are read from `clock` (which must outlive the
  // engine); the timers' periods stay Qt's.
  explicit Exchange(ComPort& port, QObject* parent = nullptr, const Clock& clock = Clock::System());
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
  // No further frame goes out, while replies to what was written are still read: the last reply
  // window closes before a StopSurvey.
  void Halt();
  // A survey or a search is running and a frame is due.
  bool Sending() const;
  // An operator command waits to go out in place of the next poll.
  bool CommandQueued() const { return !CommandFrame.empty(); }
  // The next poll is the first of a rotation.
  bool RotationDue() const { return PollIndex == 0 || (rotationPlan_ >> PollIndex) == 0; }

  // --- pace and plan ----------------------------------------------------------------------------
  // How the survey paces its requests (PollPace: the console's 220 ms by default). Takes effect
  // at the next request.
  void SetPace(const PollPace& pace) { pace_ = pace; }
  const PollPace& Pace() const { return pace_; }
  // The rotation positions the next rotation polls (bit p: position p of the eight, phase A
  // first); the others are passed over. 0 is every position, the default. Takes effect when
  // that rotation starts, so a RotationCompleted observer sets the plan of the one starting.
  void SetRotationPlan(std::uint8_t positions) { nextPlan_ = positions != 0 ? positions : kEveryPosition; }
  static constexpr std::uint8_t kEveryPosition = 0xFF;
  // A running survey sends its next poll at once rather than at its timer's next tick.
  void PollNow();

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
  // Starts the console's search, numbers 1 to 255 at line rate `rate` until the first answer.
  void StartSearch(std::int32_t rate);
  // Starts a search by `plan`. The poll timer is disabled so no survey frame collides with a
  // probe. Like a survey, it starts with nothing received before it.
  void StartSearch(const SearchPlan& plan);
  // The device being asked, as typed ("007", " 12") or probed ("17").
  const std::string& DeviceNumberAsTyped() const { return DeviceNumberText; }

  // The number probed last (0 before the first probe).
  std::int32_t SearchNumber() const { return SearchAddress; }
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

  // Closes the request left waiting if it was written more than `ageUs` ago (a stopped survey,
  // a lost port), tells RequestsClosed and returns what it closed.
  RequestMatch CloseStaleRequest(std::int64_t ageUs);

  LinkState Link() const { return link_; }
  ExchangeCounters Counters() const { return {RequestCount, ReplyCount, ErrorCount}; }

  // The engine's clock: monotonic microseconds, the clock of every frame event, and the wall
  // clock in milliseconds since the epoch.
  std::int64_t NowMicros() const { return clock_.MonotonicUs(); }
  std::int64_t NowWallMs() const { return clock_.WallMs(); }
  // The clock the engine was given, for what keeps time beside it (the history).
  const Clock& ClockInUse() const { return clock_; }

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
  void Judge(FrameReceived& frame) const;
  void Dispatch(const FrameReceived& frame);

  ComPort& BComPort1;
  const Clock& clock_;
  std::vector<ExchangeObserver*> observers_;
  PollPace pace_;
  std::uint8_t rotationPlan_ = kEveryPosition;  // positions of the rotation under way
  std::uint8_t nextPlan_ = kEveryPosition;
  // Line pace: a request waits for its reply; the reply's code ends the wait.
  bool lineWait_ = false;
  std::uint16_t lineWaitCode_ = 0;
  void RestartPollTimer(int ms);
  LinkState link_ = LinkState::Ok;
  bool rotationOpen_ = false;          // a rotation started in this survey and has not completed
  std::int32_t lastPollPosition_ = 0;  // rotation position of the last poll sent or tried
  bool commandUnsent_ = false;         // the last failed write was an operator command
  std::string lastWire_;       // the last frame written, to tell its echo
  ReplyFields lastRequest_;    // its fields, for the echo's reading
  bool lastRequestRead_ = false;
  FrameValue lastRequestValue_;
  std::vector<FrameAssembler::Piece> pieces_;  // reused by every receive event
  bool delivering_ = false;                     // an event is on its way to the observers
  std::deque<Delivery> queued_;                 // events raised meanwhile, in order
  std::vector<std::function<void()>> afterDelivery_;
  RequestTracker tracker_;  // which request each received frame answers
  SearchPlan plan_;
  bool anyFound_ = false;  // a scan's probes answered so far
};

}  // namespace veltor
