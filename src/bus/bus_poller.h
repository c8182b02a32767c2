#pragma once
// Polls several devices of one RS-485 bus through one Exchange: the engine's own survey (one
// request per 220 ms tick, the eight polls of a rotation), moved on to the next device number
// after each completed rotation, round-robin. Each device keeps its own reply wait, miss count,
// link state and counters, so a silent unit shows "no connection" without marking its
// neighbours, and a late reply of the unit polled before is dropped by the engine's address
// check instead of being taken for the next one's.
//
// Usage:
//   QtComPort port; port.SetPort(path); port.SetBaudRate(9600); port.Open();
//   Exchange exchange(port);
//   BusPoller poller(exchange, {7, 8, 12});
//   poller.OnRecord = [](const RotationRecord& r) { ... };   // one per device per rotation
//   poller.OnPortLost = [](const std::string& why) { ... };
//   poller.OnCommandDone = [](std::int32_t n, const BusCommand& c, const BusCommandOutcome& o) { ... };
//   poller.Start();
//   ... event loop ...
//   poller.Stop();
//
// The engine reports a rotation's end at the tick that starts the next one; the poller then
// points the engine (number, address, that tick's poll, reply wait and misses) at the next
// device before the poll goes out. With one number the survey is exactly the console's.
//
// The poller does not open or close the port. It observes the engine from its construction to
// its destruction (and acts only between Start and Stop), so it must not outlive the engine.

#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bus/poll_plan.h"
#include "exchange/command_origin.h"
#include "exchange/exchange.h"
#include "rotation/rotation_collector.h"

namespace veltor {

// A command for one device of the bus, sent in place of one of its polls.
struct BusCommand {
  enum class Kind { StarterStart, StarterStop, ProtectionCurrent };
  Kind What = Kind::StarterStart;
  std::int32_t Amps = 0;  // ProtectionCurrent only: 5 to 200, checked by the caller
  // For the journal, carried through to the outcome: who gave it (an MQTT topic, a Modbus
  // client's address), and the value it changes as last read (starter: 0 = off).
  CommandOrigin Origin{};
  std::optional<std::int32_t> Before{};

  bool Starter() const { return What != Kind::ProtectionCurrent; }
};

// What became of a queued command; each command gets exactly one.
struct BusCommandOutcome {
  enum class Kind {
    ReadBack,     // written; Value is what the device reported after it
    NotReadBack,  // written; the device's next read-back polls brought no value
    Unconfirmed,  // written; then the link went (Reason) before it could be read back
    Replaced,     // not written: a newer starter command for the device took its place
    Refused,      // not written: the check just before sending refused it (Reason)
    Dropped,      // not written: the link went or polling stopped (Reason)
  };
  Kind What = Kind::ReadBack;
  std::optional<std::int32_t> Value;
  std::string Reason;
};

// Requests, answers and misses of one device, counted since its poller started: polls and
// commands written to it, replies accepted from it (a command counts one at once), polls to it
// that found its previous reply missing.
using DeviceCounters = ExchangeCounters;

enum class CommandQueueAnswer { Queued, Full, NotPolled, NotRunning };

class BusPoller : public QObject, private RotationCollector {
 public:
  // `numbers`: device numbers 1 to 255, polled in this order; duplicates are dropped.
  BusPoller(Exchange& exchange, std::vector<std::int32_t> numbers, QObject* parent = nullptr);
  ~BusPoller() override;

  BusPoller(const BusPoller&) = delete;
  BusPoller& operator=(const BusPoller&) = delete;

  // Starts the survey at the first number. Does nothing while running or without numbers.
  // After a Stop or a lost port each device's rotation numbers and counters go on where
  // they were; its link starts afresh.
  void Start();
  // Ends the survey; the rotation under way yields no record, and every command not yet
  // settled is (Dropped or Unconfirmed, "polling stopped").
  void Stop();
  bool Running() const { return running_; }
  // With a LinkKeeper on the engine: a survey ended by a lost port starts again, as Start
  // does, once the keeper has the adapter open again (OnPortBack tells when). A Stop in between
  // cancels that. Off by default: a lost port ends the survey for good.
  void SetResumeOnPortBack(bool resume) { resumeOnPortBack_ = resume; }

  // The pace of the requests (the console's 220 ms unless told) and which values each rotation
  // asks (every value unless told); both take effect at the next Start. At the line's pace, on a
  // bus of several units, a unit without connection is asked less often: its turn is passed
  // over 1, 2, 4, then kMostTurnsPassed times, and then asked one poll, until it answers again.
  void SetPace(const PollPace& pace) { pace_ = pace; }
  void SetPlan(const PollPlan& plan) { plan_ = plan; }
  const PollPace& Pace() const { return pace_; }
  const PollPlan& Plan() const { return plan_; }
  static constexpr int kMostTurnsPassed = 4;
  // The first request goes out at Start, not a period later.
  void SetFirstPollAtOnce(bool atOnce) { firstPollAtOnce_ = atOnce; }

  const std::vector<std::int32_t>& Numbers() const { return numbers_; }
  // A new list of devices (a reloaded configuration), without stopping the survey: while it
  // runs, the list changes when the rotation under way ends, and polling goes on with the
  // device after the current one in the new list. A device that stays keeps its rotations,
  // counters and link; a removed one's commands are Dropped ("the unit was removed from the
  // configuration") and its account is forgotten. An empty list is ignored.
  void SetNumbers(std::vector<std::int32_t> numbers);
  // The device being polled now; 0 when not running.
  std::int32_t CurrentNumber() const;
  // The link state of one device as its last rotation left it (Ok before its first).
  LinkState DeviceLink(std::int32_t number) const;
  DeviceCounters Counters(std::int32_t number) const;

  // Queues a command for device `number` (one of Numbers()). Each device's commands go out in
  // the order they were queued, exactly once each, in place of polls of that device during its
  // turn, and one at a time: the next is written only once the one before has its outcome,
  // read from the device's reply to a read-back poll (starter state, protection current)
  // written after the command. A starter command replaces a starter command of the device
  // that is still waiting (that one's outcome: Replaced). At most kMaxWaitingCommands wait per
  // device; a loss of the device's connection or of the port drops what waits, and a command
  // for a device without connection is dropped at once.
  CommandQueueAnswer QueueCommand(std::int32_t number, const BusCommand& command);
  // Commands of device `number` without an outcome yet: waiting, or written and not yet read
  // back.
  std::size_t PendingCommands(std::int32_t number) const;
  static constexpr std::size_t kMaxWaitingCommands = 8;
  // Read-back polls a written command waits through before its outcome is NotReadBack.
  static constexpr int kReadBackPolls = 3;

  // One record per device per completed rotation, in polling order: its number, its own
  // rotation count, counters and link at the end (EndLink).
  std::function<void(const RotationRecord&)> OnRecord;
  // The port failed: the poller has stopped. `message` is the port's text.
  std::function<void(const std::string& message)> OnPortLost;
  // The lost port is open again (under `port`, which may be another name) and the survey has
  // started again; only with SetResumeOnPortBack.
  std::function<void(const std::string& port)> OnPortBack;
  // The outcome of a queued command.
  std::function<void(std::int32_t number, const BusCommand&, const BusCommandOutcome&)> OnCommandDone;
  // Asked just before a command goes to the engine: a reason refuses it (outcome Refused).
  std::function<std::string(std::int32_t number, const BusCommand&)> CommandCheck;

 private:
  struct SentCommand {
    BusCommand Command;
    bool Written = false;
    int ReadBackPolls = 0;        // read-back polls written since the command
    std::uint64_t ReadBackId = 0;  // the engine's id of the last of them
  };
  struct DeviceSlot {
    std::int64_t Rotations = 0;
    std::int32_t MissedReplies = 0;    // the engine's miss count, kept while others are polled
    LinkState Link = LinkState::Ok;
    DeviceCounters Counters;
    std::deque<BusCommand> Commands;   // waiting, oldest first
    std::optional<SentCommand> Sent;   // handed to the engine, until its outcome
    bool FullNext = true;              // its next rotation asks every value (its link started)
    int Backoff = 0;                   // turns passed over after its last rotation without connection
    int TurnsToPass = 0;               // of those, still to come
  };

  // ExchangeObserver; the rotation's values are collected by RotationCollector.
  void ReplyAccepted(std::uint16_t code) override;
  void CountersChanged(const ExchangeCounters& counters) override;
  void NoConnection() override;
  void LinkStateChanged(LinkState state) override;
  void RotationCompleted(const RotationEnd& end) override;
  void WriteFailed(FrameKind kind, const std::string& message) override;
  void FrameSent(const FrameWritten& frame) override;
  void PortBack(const std::string& port, bool surveyResumed) override;
  void FrameReceivedEvent(const FrameReceived& frame) override;

  DeviceSlot& Current();
  void CloseRotation(const RotationEnd& end, bool leaving);
  // The list SetNumbers gave, taken (at a rotation's end while running).
  void TakeNewNumbers();
  static std::size_t NextIndex(const std::vector<std::int32_t>& list, std::int32_t polled, std::int32_t following);
  // The index in `list` of the device whose turn it is, from `first` on, past units backing off.
  std::size_t NextTurn(const std::vector<std::int32_t>& list, std::size_t first);
  // `polled`: the device of the rotation that just ended.
  void EnterDevice(std::size_t index, std::int32_t polled);
  // The positions the device's next rotation polls.
  std::uint8_t RotationPositions(DeviceSlot& slot);
  bool BacksOff() const { return pace_.Line && numbers_.size() > 1; }
  void GiveBackEngine();
  void QueueOnEngine(const BusCommand& command);
  void LosePort(const std::string& message);
  void LoseConnection(std::int32_t number, DeviceSlot& slot);
  // The device whose turn it is hands its oldest waiting command to the engine when nothing of
  // it is under way and the next tick is still its own.
  void HandOver();

  void Settle(std::int32_t number, DeviceSlot& slot, BusCommandOutcome outcome);
  // Every command of every device gets its outcome: `reason` for what is lost with the line.
  void SettleAll(const std::string& reason);
  void Done(std::int32_t number, const BusCommand& command, BusCommandOutcome outcome);

  Exchange& exchange_;
  std::vector<std::int32_t> numbers_;
  std::optional<std::vector<std::int32_t>> newNumbers_;  // waiting for the rotation's end
  std::map<std::int32_t, DeviceSlot> slots_;
  std::size_t current_ = 0;
  bool running_ = false;
  bool resumeOnPortBack_ = false;
  bool lostWhileRunning_ = false;  // stopped by a lost port, to start again when it is back
  ExchangeCounters lastCounters_;
  PollPace pace_;
  PollPlan plan_;
  bool firstPollAtOnce_ = false;
  PollPace enginePace_;  // the engine's pace before Start, given back at the end
};

// Device numbers from a list such as "7", "7,8,12-15" or "1-255": each 1 to 255, ranges low to
// high, blanks around items allowed. Keeps the order given and drops repeats. Throws
// std::invalid_argument with a message naming the bad item.
std::vector<std::int32_t> ParseNumberList(const std::string& text);

}  // namespace veltor
