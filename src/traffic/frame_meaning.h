#pragma once
// What a frame on the line means, as text for people: the line monitor's rows and the
// command-line tool's traffic print. Plain functions over the engine's frame events; no widgets.
//
// Wire text: printable ASCII stays as it is, a carriage return shows as "\r", a line feed as
// "\n", a backslash as "\\" and every other byte as "\xHH", so the text is plain ASCII that
// every font shows and a file keeps on one line.
//
// Meaning text: "Device 1: Phase A current?" for a poll, "Device 1: Set protection current 30 A"
// for a command with data, "Device 1: Phase A current = 123 A" for a reply. Values carry their
// unit: amperes ("123 A"), "On"/"Off", "Remote"/"Local", alarm reports as
// "alarm, A 100 A, B 50 A, C 200 A" (or "no alarm, ..."), line speeds as "9600 baud". A reply
// that failed its checksum is decoded all the same and marked "unverified: ".

#include <cstdint>
#include <string>
#include <string_view>

#include "exchange/events.h"

namespace veltor {

// "Phase A current", ..., "Set speed"; "Command 00FF" for a code the device does not have.
std::string CommandName(std::int32_t code);

// The wire bytes made visible (see above).
std::string VisibleWire(std::string_view bytes);

// The value the engine read from a frame's data, with its unit; empty for a command that carries
// no value; "unreadable data" when the field cannot be read.
std::string ValueText(std::int32_t code, const FrameValue& value);

// The meaning of a request: device, command and its data.
std::string RequestMeaning(const FrameWritten& frame);

// The meaning of a received frame: a reply by its own fields, an echo as the request it
// repeats, a frame that cannot be read by why not.
std::string ReplyMeaning(const FrameReceived& frame);

// "17 bytes of noise".
std::string NoiseMeaning(std::int64_t bytes);

// The checksum verdict: "ok", "bad checksum: received 1234, expected ABCD", "too short",
// "unreadable", "echo", "ok, other number".
std::string VerdictText(const FrameReceived& frame);

// True for a frame the operator should look at: anything but an accepted reply.
bool IsErrorVerdict(FrameVerdict verdict);

}  // namespace veltor
