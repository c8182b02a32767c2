#pragma once
// The simulator's line layer: splits received bytes into request frames, lets the device
// model answer the ones it can hear, and sends the replies at the pace of the line with the
// configured faults. Time comes in from the caller; the session never sleeps.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/device_model.h"
#include "sim/reply_faults.h"
#include "sim/rng.h"
#include "sim/serial_line.h"

namespace veltor::sim {

using Clock = std::chrono::steady_clock;

struct LineCounters {
  std::uint64_t Frames = 0;         // complete "#" ... carriage return frames
  std::uint64_t WrongRate = 0;      // arrived while the line ran at another rate than the device
  std::uint64_t BadFrames = 0;      // not a request frame, or failed its checksum
  std::uint64_t Good = 0;           // requests with a good checksum, for any number
  std::uint64_t OtherNumber = 0;    // good, but for another number
  std::uint64_t Silent = 0;         // good and for us, not heard while silent
  std::uint64_t Unanswered = 0;     // for us, but the device does not answer (unknown code, bad value)
  std::uint64_t Replies = 0;        // replies the device gave, whatever became of them
  std::uint64_t IntactOnTime = 0;   // of those: neither dropped, corrupted nor late
  std::uint64_t Dropped = 0;
  std::uint64_t Corrupted = 0;
  std::uint64_t Late = 0;
  std::uint64_t Split = 0;
  std::uint64_t Garbage = 0;        // noise pieces sent
  std::uint64_t LostBytes = 0;      // could not be written: nobody takes them off the line
  std::uint64_t Echoes = 0;         // request frames the converter sent back
  std::uint64_t FloodBytes = 0;     // bytes of floods put on the line, noise and frames
  std::uint64_t FloodFrames = 0;    // reply frames among them
  // With the line's timing on: requests that went on the line while a unit was answering. Both
  // are garbled, as on a two-wire line: the request is heard by nobody, the reply never ends.
  std::uint64_t Collisions = 0;
  std::uint64_t Collided = 0;       // replies garbled by a collision (not counted intact)
};

// One line of "key=value" pairs, for the status command and the exit summary.
std::string FormatCounters(const LineCounters& counters);

class LineSession {
 public:
  static constexpr std::size_t kMaxFrameLength = 256;

  // One unit on the line.
  LineSession(SerialLine& line, DeviceModel& model, std::uint64_t faultSeed);
  // Several units on one line (a bus), each with its own faults drawn from its own seed.
  LineSession(SerialLine& line, const std::vector<DeviceModel*>& models, std::uint64_t faultSeed);

  // Where traffic lines go; nullptr for none.
  void SetTraffic(std::ostream* traffic) { traffic_ = traffic; }
  // Where the arrival time of each complete frame goes (steady clock, microseconds, one per
  // line); nullptr for none. For measuring the console's request period from the device side.
  void SetTiming(std::ostream* timing) { timing_ = timing; }
  // Hands reply bytes to the line only at multiples of `packet` on the clock, as a USB serial
  // converter passes received bytes to the PC in packets (an FTDI chip every 16 ms by default).
  // Zero, the default, sends each byte at its own time.
  void SetPacketInterval(Clock::duration packet) { packet_ = packet; }
  // The line's own timing: a request takes its characters' time on the line before a unit has
  // heard it (a pseudo-terminal hands it over at once), a reply character reaches the console
  // once it has left the line, and a request that overlaps a reply on the line collides with
  // it. Off by default, so a session driven by hand answers at once.
  void SetLineTime(bool on) { lineTime_ = on; }
  // A unit's pause between the end of a request and the start of its reply.
  void SetTurnaround(std::chrono::milliseconds turnaround) { turnaround_ = turnaround; }

  std::size_t UnitCount() const { return units_.size(); }
  DeviceModel& Model(std::size_t unit = 0) { return *units_.at(unit).Model; }
  FaultSettings& Faults(std::size_t unit = 0) { return units_.at(unit).Faults; }
  LineFaults& ConverterFaults() { return lineFaults_; }
  // What one unit saw and did; Frames counts every frame on the line.
  const LineCounters& UnitCounters(std::size_t unit) const { return units_.at(unit).Counters; }
  // The line's counters: frames, lost bytes and echoes of the line, the rest summed over the units.
  LineCounters Counters() const;

  // The line served; nullptr while it is unplugged.
  SerialLine* Line() const { return line_; }
  // Takes the line away (nullptr) or gives a new one. Bytes on their way out are lost with the
  // old line, as in a pulled cable; a number or speed change already answered still applies.
  void SetLine(SerialLine* line);

  // Floods the line, whatever the console asks: `noiseBytes` of noise (never "#") with
  // `frames` well-formed reply frames of unit `unit` spread evenly through it, commands in
  // turn, all spread evenly over `duration` from `now`. Bytes the line cannot take yet wait,
  // so nothing is lost and the flood ends later. A new flood replaces one under way.
  void StartFlood(std::size_t unit, std::uint64_t noiseBytes, std::uint64_t frames, Clock::duration duration,
                  Clock::time_point now);
  void StopFlood();
  bool Flooding() const { return flood_.has_value(); }
  // Bytes wait for room on the line: the caller should call OnTimer once it is writable.
  bool WantsWrite() const { return flood_ && !flood_->Pending.empty(); }

  // Reads what the line holds. False when the line is gone (end of file or a read error).
  bool OnReadable(Clock::time_point now);
  // Sends the bytes that are due and applies the changes whose reply has left.
  void OnTimer(Clock::time_point now);
  // When OnTimer next has work, if it has any.
  std::optional<Clock::time_point> NextDeadline() const;

  // Feeds received bytes as if read from the line (OnReadable uses it).
  void Receive(std::string_view bytes, Clock::time_point now);

 private:
  struct Unit {
    DeviceModel* Model;
    FaultSettings Faults;
    Rng FaultRng;
    LineCounters Counters;
  };
  struct Outgoing {
    Clock::time_point Due;
    char Byte = 0;
    bool HasByte = false;
    std::string Log;                 // traffic line printed when this entry goes
    std::size_t UnitIndex = 0;       // whose reply this is
    std::optional<RequestHandling> Change;  // applied when this entry is reached
    bool OnLine = false;             // a unit's character on the line (line time only)
    std::uint64_t Reply = 0;         // the reply frame it belongs to, 0 for none (noise)
    Clock::time_point LineAt;        // when the byte is on the line (line time only): from
    Clock::time_point LineEnd;       // ... to; a converter's packet may hand it on later
  };
  // A request frame on its way over the line, heard when its last character has left it.
  struct Incoming {
    std::string Raw;
    Clock::time_point Start;
    Clock::time_point Heard;
    bool Collided = false;
  };
  // What a reply on the line became, for the counters of a collision.
  struct ReplyOnLine {
    std::size_t UnitIndex = 0;
    bool Intact = false;
    bool Garbled = false;
  };
  struct Flood {
    std::size_t Unit = 0;
    std::uint64_t NoiseTotal = 0;
    std::uint64_t FramesTotal = 0;
    Clock::time_point Start;
    Clock::duration Duration{};
    std::uint64_t NoiseMade = 0;
    std::uint64_t FramesMade = 0;
    std::size_t NextCommand = 0;
    std::string Pending;  // made, not yet taken by the line
    Clock::time_point NextTick;
  };
  // What one unit made of a frame, for the traffic line.
  struct Hearing {
    std::string Shown;  // the frame as logged: its payload, or its bytes when it has none
    std::string Note;
  };

  void HandleFrame(std::string_view raw, Clock::time_point now);
  Hearing Hear(Unit& unit, std::size_t index, std::string_view raw, const std::optional<std::string>& payload,
               std::optional<int> peerRate, Clock::time_point now);
  void ScheduleReply(std::size_t index, RequestHandling handling, Clock::time_point now);
  void ScheduleEcho(std::string_view raw, Clock::time_point now);
  Clock::time_point PacketTime(Clock::time_point t) const;
  void RunFlood(Clock::time_point now);
  std::string FloodFrame(Flood& flood);
  void Log(const std::string& line);
  Clock::duration LineCharacter() const;
  void ReceiveTimed(std::string_view bytes, Clock::time_point now);
  void Garble(std::uint64_t reply);
  void HearDue(Clock::time_point now);

  SerialLine* line_;  // nullptr while unplugged
  std::vector<Unit> units_;
  LineFaults lineFaults_;
  Rng lineRng_;
  LineCounters lineCounters_;  // Frames, LostBytes and Echoes
  std::ostream* traffic_ = nullptr;
  std::ostream* timing_ = nullptr;
  Clock::duration packet_{};

  bool inFrame_ = false;
  std::string frame_;
  std::deque<Outgoing> output_;
  Clock::time_point lineFreeAt_{};
  std::optional<Flood> flood_;

  bool lineTime_ = false;
  std::chrono::milliseconds turnaround_ = kTurnaround;
  Clock::time_point rxFreeAt_{};     // the end of the last request character on the line
  Clock::time_point frameStart_{};   // when the frame under way started on the line
  bool frameCollided_ = false;
  std::deque<Incoming> incoming_;
  std::uint64_t nextReply_ = 1;
  std::map<std::uint64_t, ReplyOnLine> replies_;  // replies with bytes still to go
};

// Seed of the faults of unit `index` on a line whose faults are seeded with `faultSeed`; the
// first unit's is the line's own, so one unit runs as it always has.
std::uint64_t UnitSeed(std::uint64_t seed, std::size_t index);

// Local wall-clock time as HH:MM:SS.mmm, for traffic lines.
std::string TimeStamp();

}  // namespace veltor::sim
