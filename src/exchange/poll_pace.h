#pragma once
// How a survey paces its requests: a fixed period (the console's 220 ms), or the line's own
// pace, where the next request goes out a guard time after the previous reply has ended, and a
// request nobody answers waits only as long as its longest reply could take on the line.

#include <cstddef>
#include <cstdint>

namespace veltor {

struct PollPace {
  // Fixed period from one request to the next, milliseconds. Not used at the line's pace.
  int IntervalMs = 220;
  bool Line = false;
  // Line pace: the pause between a complete reply and the next request; never below
  // kMinGuardCharacters character times. 0: exactly that minimum.
  double GuardMs = 0;
  // Line pace: added to the time a request and its longest reply take on the line, for the
  // unit's turnaround and the converter's delays.
  double MarginMs = 25;
  // Fixed period: a rotation ends as soon as its last poll is answered, not a period later.
  bool EndRotationAtLastReply = false;
};

// The usual RS-485 turnaround: 3.5 character times of silence between frames.
inline constexpr double kMinGuardCharacters = 3.5;
// Start bit, 8 data bits, stop bit.
inline constexpr int kBitsPerCharacter = 10;

// One character's time on the line, milliseconds.
double CharacterMs(int baud);
// The longest reply frame ("#" to carriage return) the console can read for a request with
// `code`: one-number replies up to 32 bits, the alarm reports' seven bytes, commands without
// data; an unknown code the longest a frame's length digit allows.
std::size_t LongestReplyCharacters(std::uint16_t code);
// The guard time at `baud`, whole milliseconds rounded up (the timers count milliseconds).
int GuardTimeMs(const PollPace& pace, int baud);
// How long a request of `requestCharacters` with `code` waits for its reply at `baud`, from the
// start of its write: the request's and the longest reply's time on the line, plus the margin,
// whole milliseconds rounded up.
int ReplyTimeoutMs(const PollPace& pace, int baud, std::size_t requestCharacters, std::uint16_t code);

}  // namespace veltor
