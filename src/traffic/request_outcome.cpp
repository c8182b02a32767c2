#include "traffic/request_outcome.h"

namespace veltor {

namespace {
std::string Millis(std::int64_t us) { return std::to_string((us + 500) / 1000) + " ms"; }

bool Readable(FrameVerdict verdict) {
  return verdict == FrameVerdict::Accepted || verdict == FrameVerdict::OtherAddress;
}
}  // namespace

std::string OutcomeText(const RequestOutcome& outcome) {
  std::string text;
  switch (outcome.Result) {
    case RequestResult::Waiting: text = "waiting"; break;
    case RequestResult::Answered: text = "answered after " + Millis(outcome.ResponseUs); break;
    case RequestResult::NoReply: text = "no reply"; break;
    case RequestResult::OtherNumber: text = "reply from another number"; break;
    case RequestResult::BadReply: text = "bad reply"; break;
    case RequestResult::LateReply: text = "late reply after " + Millis(outcome.ResponseUs); break;
  }
  if (outcome.EchoSeen) text += ", echo seen";
  return text;
}

bool IsUnanswered(RequestResult result) {
  return result == RequestResult::NoReply || result == RequestResult::OtherNumber ||
         result == RequestResult::BadReply;
}

void RequestTracker::Close(Step& step) {
  if (!current_) return;
  RequestOutcome& outcome = current_->Outcome;
  if (outcome.Result == RequestResult::Waiting) outcome.Result = RequestResult::NoReply;
  step.Updates.push_back({current_->Id, outcome, true});
  closed_.push_back(std::move(*current_));
  if (closed_.size() > kLateWindow) closed_.pop_front();
  current_.reset();
}

RequestTracker::Step RequestTracker::Sent(const FrameWritten& frame) {
  Step step;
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
  auto answer = [&](Open& request, RequestResult result, ReplyRole role) {
    request.Outcome.Result = result;
    request.Outcome.ResponseUs = frame.TimeUs - request.TimeUs;
    step.Id = request.Id;
    step.Role = role;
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
      answer(*current_, RequestResult::Answered, ReplyRole::Answer);
    } else if (late != nullptr) {
      answer(*late, RequestResult::LateReply, ReplyRole::LateAnswer);
    } else if (currentOpen && frame.Verdict == FrameVerdict::Accepted) {
      answer(*current_, RequestResult::Answered, ReplyRole::Answer);
    } else if (currentOpen && frame.Verdict == FrameVerdict::OtherAddress) {
      step.Id = current_->Id;
      step.Role = ReplyRole::OtherNumber;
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
  if (current_ && nowUs - current_->TimeUs > ageUs) Close(step);
  return step;
}

void RequestTracker::Reset() {
  current_.reset();
  closed_.clear();
}

}  // namespace veltor
