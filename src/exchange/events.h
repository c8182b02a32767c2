#pragma once
// What the exchange engine tells its observers: the event structs, their enums and the observer
// interface. Observers include this, not the engine, so they compile against no timer and no port.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/reply_reading.h"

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

// --- which request a received frame answers, decided once by the engine ----------------------

enum class RequestResult {
  Waiting,      // no reply yet and the next request not yet written
  Answered,     // replied to in time
  NoReply,      // closed without any reply
  OtherNumber,  // closed with only a reply from another device number
  BadReply,     // closed with only a damaged or unreadable reply
  LateReply,    // closed unanswered, then answered after the next request went out
};

struct RequestOutcome {
  RequestResult Result = RequestResult::Waiting;
  bool EchoSeen = false;
  std::int64_t ResponseUs = -1;  // Answered and LateReply: reply time minus request time
};

// An unanswered request: the outcomes the engine counts as a miss.
inline bool IsUnanswered(RequestResult result) {
  return result == RequestResult::NoReply || result == RequestResult::OtherNumber ||
         result == RequestResult::BadReply;
}

// How a received frame relates to the requests.
enum class ReplyRole {
  None,         // not matched to a request (nothing written yet, or an answer already given)
  Answer,       // answers the waiting request
  LateAnswer,   // answers a request before it, late
  OtherNumber,  // a reply from another number while a request waited
  Damaged,      // a damaged or unreadable reply while a request waited
  Echo,         // the converter's echo of a request
};

struct RequestUpdate {
  std::uint64_t Id = 0;
  RequestOutcome Outcome;
  bool Closed = false;  // the request stopped waiting with this update
};

// What one frame did to the requests: the request it concerns (for a written frame, itself) and
// every request whose outcome changed, that one included. Request ids count written frames from
// 1 and are never reused.
struct RequestMatch {
  std::optional<std::uint64_t> Id;
  ReplyRole Role = ReplyRole::None;
  // Answer and LateAnswer: the reply carries the request's own number and command code (the
  // engine also takes another accepted reply as the answer to the waiting request).
  bool SameCommand = false;
  std::int64_t ResponseUs = -1;  // Answer and LateAnswer
  std::vector<RequestUpdate> Updates;
};

// Times are microseconds of a monotonic clock (the engine's clock, Exchange::NowMicros), plus the wall clock in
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
  FrameValue Value;        // what the data set: protection current, new number, line speed
  RequestMatch Match;      // its request id, and the request before it closed
};

struct FrameReceived {
  std::int64_t TimeUs = 0;
  std::int64_t WallMs = 0;
  std::string Raw;      // the frame's characters from "#" to carriage return as received
  std::string Payload;  // decoded hex payload
  FrameVerdict Verdict = FrameVerdict::Accepted;
  // Read once by the engine: the fields of a reply (Accepted, OtherAddress; unverified under a
  // ChecksumMismatch) or of the request an Echo repeats, when FieldsRead; and what the data say.
  ReplyFields Fields;
  bool FieldsRead = false;
  FrameValue Value;
  RequestMatch Match;               // which request it answers, or how it relates to them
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

// The reply wait of the device polled last, as a rotation ends: whether its last poll is still
// unanswered, and the replies it has missed in a row counting that one. On a bus the next poll
// goes to another device, so this is the outgoing device's own account.
struct ReplyWait {
  bool Awaiting = false;
  std::int32_t MissedReplies = 0;
  bool ConnectionLost = false;  // MissedReplies is past the limit the engine keeps for one device
};

struct RotationEnd {
  ReplyWait Wait;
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
  // The search's probe was answered (the probed number is Exchange::SearchNumber()); the number
  // reported is empty when the data could not be read.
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
  virtual void RotationCompleted(const RotationEnd& /*end*/) {}

  virtual void SurveyStarted() {}
  virtual void SurveyStopped() {}  // also the stop of a search by the survey button
  virtual void SearchStarted() {}

  // The search ended: found (stopping at the first find), or every number of the plan asked
  // (`found`: any answered). Not raised when the search is stopped or its write fails.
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
  // A request left waiting was closed without a frame (Exchange::CloseStaleRequest).
  virtual void RequestsClosed(const RequestMatch&) {}
  virtual void NoiseReceivedEvent(const NoiseReceived&) {}
};

}  // namespace veltor
