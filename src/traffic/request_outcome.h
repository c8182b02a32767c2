#pragma once
// What became of each request on the line, decided from the engine's frame events alone, for
// the line monitor and the command-line tool.
//
// A request waits until the next request is written (or until CloseStale finds it old). Received
// frames are matched to requests by device number and command code:
//   - a readable reply with the number and code of the waiting request answers it;
//   - one with the number and code of one of the last few requests before it that closed
//     unanswered (kLateWindow, fewer than a poll rotation, so their codes differ) is a late reply
//     to the newest such request (its outcome changes from "no reply" to "late reply after N ms");
//   - any other reply the engine accepted answers the waiting request as well, as the engine
//     takes a reply by its own code;
//   - a good reply from another number marks the waiting request "reply from another number"
//     unless it is answered after all; a damaged reply marks it "bad reply" the same way;
//   - an echo of our own request sets "echo seen", which stays beside whatever comes after.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "exchange/events.h"

namespace veltor {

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

// "waiting", "answered after 23 ms", "no reply", "reply from another number", "bad reply",
// "late reply after 260 ms", each with ", echo seen" when there was one.
std::string OutcomeText(const RequestOutcome& outcome);

// An unanswered request: the outcomes the engine counts as a miss.
bool IsUnanswered(RequestResult result);

// How a received frame relates to the requests.
enum class ReplyRole {
  None,         // not matched to a request (nothing written yet, or an answer already given)
  Answer,       // answers the waiting request
  LateAnswer,   // answers the request before it, late
  OtherNumber,  // a reply from another number while a request waited
  Damaged,      // a damaged or unreadable reply while a request waited
  Echo,         // the converter's echo of a request
};

class RequestTracker {
 public:
  static constexpr std::size_t kLateWindow = 7;

  struct Update {
    std::uint64_t Id = 0;
    RequestOutcome Outcome;
    bool Closed = false;  // the request stopped waiting with this update
  };
  // What one event did: the request it concerns (the new one for a written frame) and every
  // request whose outcome changed, the concerned one included.
  struct Step {
    std::optional<std::uint64_t> Id;
    ReplyRole Role = ReplyRole::None;
    std::int64_t ResponseUs = -1;  // Answer and LateAnswer
    std::vector<Update> Updates;
  };

  // Ids count written frames from 1 and are never reused, Reset included.
  Step Sent(const FrameWritten& frame);
  Step Received(const FrameReceived& frame);
  // Closes the waiting request if it was written more than `ageUs` before `nowUs`: a survey
  // that stopped leaves its last request open otherwise.
  Step CloseStale(std::int64_t nowUs, std::int64_t ageUs);
  // Forgets open requests (ids go on).
  void Reset();

 private:
  struct Open {
    std::uint64_t Id = 0;
    std::int64_t TimeUs = 0;
    std::int32_t Address = 0;
    std::uint16_t Code = 0;
    std::string Wire;
    RequestOutcome Outcome;
  };
  void Close(Step& step);

  std::uint64_t nextId_ = 1;
  std::optional<Open> current_;  // the request waiting for its reply
  std::deque<Open> closed_;      // the ones before, newest last, while they can get a late reply
};

}  // namespace veltor
