/*
 * Keeps one open request and a short queue of closed ones, and decides for each received frame
 * which of them it concerns. Sent closes the open request before storing the new one, and Received
 * searches both places, so calls must follow the order of traffic on the line. Each returned Step
 * names the request concerned, if there is one, and lists the outcomes that changed.
 */
#include "exchange/request_match.h"

namespace veltor {

namespace {
bool Readable(FrameVerdict verdict) {
  return verdict == FrameVerdict::Accepted || verdict == FrameVerdict::OtherAddress;
}
}  // namespace

// Only a request still Waiting becomes NoReply; a BadReply or OtherNumber result is kept as it
// closes.
void RequestTracker::Close(Step& step) {
  if (!current_) return;
  RequestOutcome& outcome = current_->Outcome;
  if (outcome.Result == RequestResult::Waiting) outcome.Result = RequestResult::NoReply;
  // outcome refers into *current_, so the update is built before that object is moved into
  // closed_.
  step.Updates.push_back({current_->Id, outcome, true});
  closed_.push_back(std::move(*current_));
  if (closed_.size() > kLateWindow) closed_.pop_front();
  current_.reset();
}

RequestTracker::Step RequestTracker::Sent(const FrameWritten& frame) {
  Step step;
  // Closing first puts the old request's final update ahead of the new request's opening one,
  // while step.Id names the new request.
  Close(step);
  Open open;
  open.Id = nextId_++;
  open.TimeUs = frame.TimeUs;
  open.Address = frame.Address;
  open.Code = frame.Code;
  open.Wire = frame.Wire;
  step.Id = open.Id;
  step.Updates.push_back({open.Id, open.Outcome, false});
  current_ = std::move(open);
  return step;
}

RequestTracker::Step RequestTracker::Received(const FrameReceived& frame) {
  Step step;
  auto answer = [&](Open& request, RequestResult result, ReplyRole role, bool sameCommand) {
    request.Outcome.Result = result;
    // Counted from the matched request's own write, so a late reply's time also spans the requests
    // sent since.
    request.Outcome.ResponseUs = frame.TimeUs - request.TimeUs;
    step.Id = request.Id;
    step.Role = role;
    step.SameCommand = sameCommand;
    step.ResponseUs = request.Outcome.ResponseUs;
    step.Updates.push_back({request.Id, request.Outcome, false});
  };
  auto matches = [&](const Open& request) {
    return frame.Fields.Address == request.Address &&
           frame.Fields.CommandCode == static_cast<std::int32_t>(request.Code);
  };
  const bool currentOpen = current_ && (current_->Outcome.Result == RequestResult::Waiting ||
                                        IsUnanswered(current_->Outcome.Result));

  if (frame.Verdict == FrameVerdict::Echo) {
    // An echo belongs to the request it repeats; normally the one just written.
    Open* target = current_ ? &*current_ : nullptr;
    // The whole frame is compared, newest first, so among identical closed requests the latest
    // gets the echo. Without a match the step carries no update.
    if (target == nullptr || frame.Raw != target->Wire) {
      for (auto it = closed_.rbegin(); it != closed_.rend(); ++it) {
        if (frame.Raw == it->Wire) {
          target = &*it;
          break;
        }
      }
    }
    if (target != nullptr) {
      target->Outcome.EchoSeen = true;
      step.Id = target->Id;
      step.Role = ReplyRole::Echo;
      step.Updates.push_back({target->Id, target->Outcome, false});
    }
    return step;
  }

  if (Readable(frame.Verdict)) {
    Open* late = nullptr;
    for (auto it = closed_.rbegin(); it != closed_.rend() && late == nullptr; ++it) {
      if (IsUnanswered(it->Outcome.Result) && matches(*it)) late = &*it;
    }
    if (currentOpen && matches(*current_)) {
      answer(*current_, RequestResult::Answered, ReplyRole::Answer, true);
    } else if (late != nullptr) {
      // Tried before the looser match below: if code A closed unanswered and code B is waiting, a
      // reply with A goes to the older request and B keeps waiting.
      answer(*late, RequestResult::LateReply, ReplyRole::LateAnswer, true);
    } else if (currentOpen && frame.Verdict == FrameVerdict::Accepted) {
      answer(*current_, RequestResult::Answered, ReplyRole::Answer, false);
    } else if (currentOpen && frame.Verdict == FrameVerdict::OtherAddress) {
      step.Id = current_->Id;
      step.Role = ReplyRole::OtherNumber;
      // OtherNumber may replace BadReply, but a damaged frame changes only Waiting, so the order
      // in which the two arrive does not matter.
      if (current_->Outcome.Result == RequestResult::Waiting ||
          current_->Outcome.Result == RequestResult::BadReply) {
        current_->Outcome.Result = RequestResult::OtherNumber;
      }
      step.Updates.push_back({current_->Id, current_->Outcome, false});
    }
    return step;
  }

  // Checksum mismatch, too short, unreadable.
  if (currentOpen) {
    step.Id = current_->Id;
    step.Role = ReplyRole::Damaged;
    if (current_->Outcome.Result == RequestResult::Waiting) current_->Outcome.Result = RequestResult::BadReply;
    step.Updates.push_back({current_->Id, current_->Outcome, false});
  }
  return step;
}

RequestTracker::Step RequestTracker::CloseStale(std::int64_t nowUs, std::int64_t ageUs) {
  Step step;
  // A request exactly ageUs old stays open.
  if (current_ && nowUs - current_->TimeUs > ageUs) Close(step);
  return step;
}

void RequestTracker::Reset() {
  current_.reset();
  closed_.clear();
}

}  // namespace veltor
