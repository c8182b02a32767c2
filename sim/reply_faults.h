#pragma once
// Faults the simulator puts on its replies, and the plan of how one reply frame goes out:
// the pieces of bytes and the pauses before each, as the line layer will send them.

#include <chrono>
#include <string>
#include <vector>

#include "sim/rng.h"

namespace veltor::sim {

struct FaultSettings {
  double Drop = 0;     // probability that a reply is lost
  double Corrupt = 0;  // probability that one letter of a reply is changed
  double Split = 0;    // probability of a pause in the middle of a reply
  double Garbage = 0;  // probability of noise bytes (never "#") before or after a reply
  bool Late = false;   // every reply waits LateDelay before it goes
  std::chrono::milliseconds LateDelay{400};
  bool Silent = false;  // no request is heard, so nothing is answered
};

// Faults of the line rather than of a unit: the converter between the console and the bus.
struct LineFaults {
  double Echo = 0;  // probability that a request frame comes back to the console before any reply
};

inline constexpr std::chrono::milliseconds kTurnaround{3};
inline constexpr std::chrono::milliseconds kSplitPause{30};
inline constexpr std::chrono::milliseconds kGarbageGap{2};

struct ReplyPiece {
  std::chrono::milliseconds PauseBefore{0};  // after the previous piece has left the line
  std::string Bytes;
  bool Noise = false;  // noise beside the frame, not the frame itself
};

struct ReplyPlan {
  std::vector<ReplyPiece> Pieces;  // in sending order; holds the frame unless dropped
  bool Dropped = false;
  bool Corrupted = false;
  bool Split = false;
  bool Late = false;
  bool Garbage = false;
  // The console can take this reply as it is meant: it arrives, undamaged, before the next
  // request is due. Split pieces and noise between frames do not spoil a reply.
  bool IntactOnTime() const { return !Dropped && !Corrupted && !Late; }
};

// Plans the sending of one reply wire frame ("#", letters, carriage return).
// `turnaround` is the unit's pause between the end of the request and its first character.
ReplyPlan PlanReply(const std::string& frame, const FaultSettings& faults, Rng& rng,
                    std::chrono::milliseconds turnaround = kTurnaround);

// Noise bytes without "#": printable characters with an occasional control byte.
std::string NoiseBytes(int count, Rng& rng);

}  // namespace veltor::sim
