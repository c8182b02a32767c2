#pragma once
// Which request a received frame answers, decided once by the engine for every front end (the
// line monitor, the journal, the command-line tool, the bus poller).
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

#include "exchange/events.h"

namespace veltor {

class RequestTracker {
 public:
  static constexpr std::size_t kLateWindow = 7;

  using Update = RequestUpdate;
  using Step = RequestMatch;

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
