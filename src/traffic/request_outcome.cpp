/*
 * Puts a request's result into words, with the response time where there is one and a note when an
 * echo was seen.
 */
#include "traffic/request_outcome.h"

namespace veltor {

namespace {
// Adding 500 rounds to the nearest millisecond: 23,499 us gives "23 ms", 23,500 us gives "24 ms".
std::string WholeMs(std::int64_t us) { return std::to_string((us + 500) / 1000) + " ms"; }
}  // namespace

std::string OutcomeText(const RequestOutcome& outcome) {
  std::string text;
  switch (outcome.Result) {
    case RequestResult::Waiting: text = "waiting"; break;
    case RequestResult::Answered: text = "answered after " + WholeMs(outcome.ResponseUs); break;
    case RequestResult::NoReply: text = "no reply"; break;
    case RequestResult::OtherNumber: text = "reply from another number"; break;
    case RequestResult::BadReply: text = "bad reply"; break;
    case RequestResult::LateReply: text = "late reply after " + WholeMs(outcome.ResponseUs); break;
  }
  if (outcome.EchoSeen) text += ", echo seen";
  return text;
}

}  // namespace veltor
