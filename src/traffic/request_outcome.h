#pragma once
// What became of a request, as text for people: the line monitor's Outcome column and the
// command-line tool's print. The engine decides the outcome (exchange/request_match.h).

#include <string>

#include "exchange/events.h"

namespace veltor {

// "waiting", "answered after 23 ms", "no reply", "reply from another number", "bad reply",
// "late reply after 260 ms", each with ", echo seen" when there was one.
std::string OutcomeText(const RequestOutcome& outcome);

}  // namespace veltor
