#pragma once
// The link state in words, the one place every format takes them from: the display text of
// the recording, the journal and the trend ("no connection"), and the key of the snake_case
// formats (the records' JSON and CSV, the gateway's availability reasons: "no_connection").

#include "exchange/events.h"

namespace veltor {

const char* LinkStateText(LinkState state);  // "ok", "no connection", "port lost"
const char* LinkStateKey(LinkState state);   // "ok", "no_connection", "port_lost"

}  // namespace veltor
