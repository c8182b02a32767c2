/*
 * Turns bytes read from the serial line into request frames, passes each frame to every unit, and
 * queues their replies as timed single characters. Receive collects a frame between '#' and a
 * carriage return; HandleFrame decodes it once, Hear lets one unit judge it, and ScheduleReply
 * appends the answer to output_, which OnTimer empties from the front. With line timing on, frames
 * first wait in incoming_ until their last character has crossed the line, and overlaps with
 * queued replies garble both. The caller supplies the time and should call OnTimer again by
 * NextDeadline.
 */
#include "sim/line_session.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <sstream>
#include <vector>

#include "protocol/command_catalogue.h"
#include "protocol/device_codec.h"
#include "protocol/frame_codec.h"

namespace veltor::sim {

namespace {

constexpr int kBitsPerCharacter = 10;  // start bit, 8 data bits, stop bit
constexpr std::size_t kMaxLoggedBytes = 48;
// A flood is made in steps, never more than the backlog ahead of what the line has taken.
constexpr Clock::duration kFloodStep = std::chrono::milliseconds{5};
constexpr std::size_t kFloodBacklog = 64 * 1024;
// Upper bound for one NoiseBytes request, which also keeps the count well inside an int.
constexpr std::size_t kFloodChunk = 4096;
// The commands a flood's frames answer, in turn: the ones that only read.
constexpr std::uint16_t kFloodCommands[] = {
    command::kPhaseACurrent,   command::kPhaseBCurrent,    command::kPhaseCCurrent,
    command::kStarterState,    command::kControlMode,      command::kAsymmetryReport,
    command::kOvercurrentReport, command::kProtectionCurrent, command::kReadNumber,
};

// Integer division truncates: 9600 baud gives 1'041'666 ns a character. A zero or negative rate
// counts as 9600, which also avoids dividing by zero.
Clock::duration CharacterTime(int baud) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds{
      static_cast<std::int64_t>(1'000'000'000LL * kBitsPerCharacter / (baud > 0 ? baud : 9600))});
}

// Received bytes as printable text, others as \xNN, cut to a readable length.
std::string Printable(std::string_view bytes) {
  // The limit counts input bytes, not output: 48 unprintable bytes become 192 characters, and then
  // "..." if more were left out.
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < kMaxLoggedBytes; ++i) {
    // Plain char may be signed; without the cast a byte such as 0xFF would be negative and print
    // as more than two hex digits.
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r') {
      out += "\\r";
    } else if (c >= ' ' && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  if (bytes.size() > kMaxLoggedBytes) out += "...";
  return out;
}

}  // namespace

std::string TimeStamp() {
  // Seconds and milliseconds come from the same reading, so they cannot disagree around a second's
  // boundary.
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(millis));
  return text;
}

std::string FormatCounters(const LineCounters& c) {
  std::ostringstream out;
  out << "frames=" << c.Frames << " wrong-rate=" << c.WrongRate << " bad=" << c.BadFrames
      << " good=" << c.Good << " other-number=" << c.OtherNumber << " silent=" << c.Silent
      << " unanswered=" << c.Unanswered << " replies=" << c.Replies << " intact=" << c.IntactOnTime
      << " dropped=" << c.Dropped << " corrupted=" << c.Corrupted << " late=" << c.Late
      << " split=" << c.Split << " garbage=" << c.Garbage << " lost-bytes=" << c.LostBytes
      << " echoes=" << c.Echoes << " flood-bytes=" << c.FloodBytes << " flood-frames=" << c.FloodFrames
      << " collisions=" << c.Collisions << " collided=" << c.Collided;
  return out.str();
}

// Index 0 returns the seed unchanged. The sum wraps modulo 2^64, and since the multiplier is odd,
// different indexes give different seeds.
std::uint64_t UnitSeed(std::uint64_t seed, std::size_t index) {
  return seed + 0x9E3779B97F4A7C15ull * index;
}

LineSession::LineSession(SerialLine& line, DeviceModel& model, std::uint64_t faultSeed)
    : LineSession(line, std::vector<DeviceModel*>{&model}, faultSeed) {}

// The models are borrowed and must outlive the session, and at least one is needed, since
// LineCharacter and HandleFrame use the first unit. The line's generator gets a changed seed
// because unit 0 uses faultSeed itself; otherwise echo and flood noise would draw the same
// sequence as that unit's faults.
LineSession::LineSession(SerialLine& line, const std::vector<DeviceModel*>& models, std::uint64_t faultSeed)
    : line_(&line), lineRng_(faultSeed ^ 0xEC40EC40EC40EC40ull) {
  for (std::size_t i = 0; i < models.size(); ++i) {
    units_.push_back(Unit{models[i], FaultSettings{}, Rng(UnitSeed(faultSeed, i)), LineCounters{}});
  }
}

LineCounters LineSession::Counters() const {
  // Starting from the line's own counters keeps Frames right: each unit also counts every frame it
  // is handed, so adding those would turn one frame on a three-unit bus into four.
  LineCounters total = lineCounters_;
  for (const Unit& unit : units_) {
    const LineCounters& c = unit.Counters;
    total.WrongRate += c.WrongRate;
    total.BadFrames += c.BadFrames;
    total.Good += c.Good;
    total.OtherNumber += c.OtherNumber;
    total.Silent += c.Silent;
    total.Unanswered += c.Unanswered;
    total.Replies += c.Replies;
    total.IntactOnTime += c.IntactOnTime;
    total.Dropped += c.Dropped;
    total.Corrupted += c.Corrupted;
    total.Late += c.Late;
    total.Split += c.Split;
    total.Garbage += c.Garbage;
    total.Collided += c.Collided;
  }
  return total;
}

void LineSession::SetLine(SerialLine* line) {
  // Setting the line already in use must not discard replies on their way.
  if (line == line_) return;
  // Changes are applied before the queue is cleared, as they exist only in its entries. A queued
  // byte counts as lost, but the closing entry of a reply has none.
  for (Outgoing& out : output_) {
    if (out.Change && (out.Change->NewNumber || out.Change->NewBaud)) {
      units_[out.UnitIndex].Model->ApplyAfterReply(*out.Change);
    }
    if (out.HasByte) ++lineCounters_.LostBytes;
  }
  output_.clear();
  if (flood_) {
    Log("flood stopped: the line is unplugged");
    flood_.reset();
  }
  // Nothing of the old line's timing may survive: a stale lineFreeAt_ would hold back the first
  // reply on the new line, and half a frame would join with bytes of the new one.
  inFrame_ = false;
  frame_.clear();
  lineFreeAt_ = {};
  rxFreeAt_ = {};
  frameCollided_ = false;
  incoming_.clear();
  replies_.clear();
  line_ = line;
}

void LineSession::Log(const std::string& line) {
  // std::endl flushes, so each traffic line is visible as soon as it is logged.
  if (traffic_ != nullptr) *traffic_ << TimeStamp() << ' ' << line << std::endl;
}

bool LineSession::OnReadable(Clock::time_point now) {
  char buffer[512];
  // Reads until the line is drained, which relies on a non-blocking descriptor: EAGAIN is the
  // normal way out. An unplugged line also returns true; end of file and other errors return
  // false.
  for (;;) {
    if (line_ == nullptr) return true;
    const ssize_t n = read(line_->Fd(), buffer, sizeof buffer);
    if (n > 0) {
      Receive(std::string_view(buffer, static_cast<std::size_t>(n)), now);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

// A frame may arrive over several calls, so its state stays in inFrame_ and frame_. For example
// "x#1#2" and then a carriage return yields the single frame "#2" with its carriage return.
void LineSession::Receive(std::string_view bytes, Clock::time_point now) {
  if (lineTime_) {
    ReceiveTimed(bytes, now);
    return;
  }
  for (char c : bytes) {
    if (c == '#') {
      // A new start mark drops whatever was begun before it.
      inFrame_ = true;
      frame_.assign(1, c);
      continue;
    }
    if (!inFrame_) continue;
    frame_.push_back(c);
    if (c == '\r') {
      inFrame_ = false;
      HandleFrame(frame_, now);
      // The carriage return is tested before the length, so one arriving as character 257 still
      // completes the frame. Any other character there drops it, and the bytes up to the next '#'
      // are ignored.
      frame_.clear();
    } else if (frame_.size() > kMaxFrameLength) {
      inFrame_ = false;
      frame_.clear();
    }
  }
}

// The rate the other side has set decides how long its characters take; when it is unknown, the
// first unit's rate stands in.
Clock::duration LineSession::LineCharacter() const {
  const std::optional<int> peer = line_ != nullptr ? line_->PeerRate() : std::nullopt;
  return CharacterTime(peer && *peer > 0 ? *peer : units_.front().Model->Baud());
}

void LineSession::ReceiveTimed(std::string_view bytes, Clock::time_point now) {
  const Clock::duration character = LineCharacter();
  for (char c : bytes) {
    // The console's converter sends one character after the other, whenever it was handed them.
    const Clock::time_point start = std::max(now, rxFreeAt_);
    const Clock::time_point end = start + character;
    rxFreeAt_ = end;
    // A reply character still on its way overlaps this one: both are garbled.
    bool collided = false;
    for (const Outgoing& out : output_) {
      // The spans are half open, so characters that merely touch do not collide. Noise has no
      // reply number: it spoils the request but leaves nothing to garble.
      if (out.OnLine && out.LineAt < end && out.LineEnd > start) {
        if (out.Reply != 0) Garble(out.Reply);
        collided = true;
      }
    }
    if (c == '#') {
      inFrame_ = true;
      frame_.assign(1, c);
      frameStart_ = start;
      // Only this character's own collision counts, because the new '#' discards what came before
      // it. Later characters can set the flag but not clear it.
      frameCollided_ = collided;
      continue;
    }
    if (!inFrame_) continue;
    frame_.push_back(c);
    frameCollided_ = frameCollided_ || collided;
    if (c == '\r') {
      inFrame_ = false;
      // Frames enter in order of their end time, since rxFreeAt_ only moves forward here; HearDue
      // and NextDeadline rely on this by looking only at the front.
      incoming_.push_back({frame_, frameStart_, end, frameCollided_});
      frame_.clear();
      frameCollided_ = false;
    } else if (frame_.size() > kMaxFrameLength) {
      inFrame_ = false;
      frame_.clear();
    }
  }
}

// Does its work once per reply: every overlapping character may call it, yet the counters change
// only the first time. A reply whose closing entry has gone is no longer in replies_ and is left
// alone.
void LineSession::Garble(std::uint64_t reply) {
  const auto found = replies_.find(reply);
  if (found == replies_.end() || found->second.Garbled) return;
  ReplyOnLine& on = found->second;
  on.Garbled = true;
  LineCounters& counters = units_[on.UnitIndex].Counters;
  ++counters.Collided;
  // ScheduleReply counted the reply as intact when it was planned, so that is taken back. The
  // closing entry has no byte and stays untouched, so a number or speed change still takes effect.
  if (on.Intact) --counters.IntactOnTime;
  // What is left of the reply reaches the console as bytes of no frame, its carriage return too.
  for (Outgoing& out : output_) {
    if (out.Reply == reply && out.HasByte) out.Byte = '\xFF';
  }
}

void LineSession::HearDue(Clock::time_point now) {
  while (!incoming_.empty() && incoming_.front().Heard <= now) {
    const Incoming frame = std::move(incoming_.front());
    incoming_.pop_front();
    if (frame.Collided) {
      ++lineCounters_.Frames;
      ++lineCounters_.Collisions;
      Log("rx " + Printable(frame.Raw) + "  collided with a reply on the line: heard by nobody");
      continue;
    }
    // Passes the time the frame ended, not the time of this call, so a late timer does not
    // lengthen the turnaround.
    HandleFrame(frame.Raw, frame.Heard);
  }
}

void LineSession::HandleFrame(std::string_view raw, Clock::time_point now) {
  ++lineCounters_.Frames;
  if (timing_ != nullptr) {
    *timing_ << std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() << '\n';
  }
  const std::optional<int> peerRate = line_ != nullptr ? line_->PeerRate() : std::nullopt;
  // Decoded once for all units; an empty result means the raw bytes were not a request frame, and
  // each unit then draws its own conclusion in Hear.
  const std::optional<std::string> payload = DecodeRequestFrame(raw);
  std::optional<int> address;
  if (payload) {
    const RequestReading reading = ReadRequest(*payload);
    if (reading.Accepted()) address = reading.Fields.Address;
  }

  // Drawn once per frame, whoever it is for, and before the units answer, so the echo is queued
  // while the replies to this frame do not exist yet.
  if (lineRng_.Chance(lineFaults_.Echo)) ScheduleEcho(raw, now);

  std::vector<Hearing> hearings;
  std::vector<int> numbers;  // before the frame could change them
  for (std::size_t i = 0; i < units_.size(); ++i) {
    numbers.push_back(units_[i].Model->Number());
    hearings.push_back(Hear(units_[i], i, raw, payload, peerRate, now));
  }
  if (units_.size() == 1) {
    Log("rx " + hearings[0].Shown + "  " + hearings[0].Note);
    return;
  }
  // On a bus the line tells what the addressed unit made of the frame; a frame for no unit
  // of the bus, or one nobody could read, is told once.
  bool told = false;
  for (std::size_t i = 0; i < units_.size(); ++i) {
    // Units sharing a number each get a line here, as each of them heard and handled the frame.
    if (address && *address == numbers[i]) {
      Log("rx " + hearings[i].Shown + "  unit " + std::to_string(numbers[i]) + ": " + hearings[i].Note);
      told = true;
    }
  }
  if (told) return;
  if (address) {
    Log("rx " + *payload + "  for number " + std::to_string(*address) + ": no such unit, ignored");
  } else {
    Log("rx " + hearings[0].Shown + "  " + hearings[0].Note);
  }
}

// The order of the checks decides the counter. For each unit Frames equals WrongRate + BadFrames +
// Silent + Good, and Good equals OtherNumber + Unanswered + Replies; a new way out must keep both
// sums.
LineSession::Hearing LineSession::Hear(Unit& unit, std::size_t index, std::string_view raw,
                                       const std::optional<std::string>& payload, std::optional<int> peerRate,
                                       Clock::time_point now) {
  LineCounters& counters = unit.Counters;
  DeviceModel& model = *unit.Model;
  ++counters.Frames;
  // An unknown peer rate skips this check, so the unit hears the frame.
  if (peerRate && *peerRate != model.Baud()) {
    // A device at another rate hears only noise on the line.
    ++counters.WrongRate;
    return {Printable(raw), "line at " + std::to_string(*peerRate) + " baud, device at " +
                                std::to_string(model.Baud()) + ": not heard"};
  }
  if (!payload) {
    ++counters.BadFrames;
    return {Printable(raw), "not a request frame"};
  }
  if (unit.Faults.Silent) {
    // Silent is a device that is not there: nothing is read, nothing changes.
    ++counters.Silent;
    return {*payload, "silent: not heard"};
  }
  // Handle can change the unit's state at once, so the rate and silence checks have to come first.
  RequestHandling handling = model.Handle(*payload);
  if (handling.Rejection) {
    ++counters.BadFrames;
    return {*payload, handling.Note};
  }
  ++counters.Good;
  if (!handling.ForUs) {
    ++counters.OtherNumber;
    return {*payload, handling.Note + ", ignored"};
  }
  if (!handling.ReplyPayload) {
    ++counters.Unanswered;
    return {*payload, handling.Command + ": " + handling.Note};
  }
  // Built before the move below, which takes the command's name away with the handling.
  Hearing hearing{*payload, handling.Command};
  ScheduleReply(index, std::move(handling), now);
  return hearing;
}

void LineSession::ScheduleReply(std::size_t index, RequestHandling handling, Clock::time_point now) {
  Unit& unit = units_[index];
  LineCounters& counters = unit.Counters;
  // Refers into handling, so it must not be used once handling has been moved into the closing
  // entry.
  const std::string& payload = *handling.ReplyPayload;
  const ReplyPlan plan = PlanReply(EncodeReplyFrame(payload), unit.Faults, unit.FaultRng, turnaround_);
  ++counters.Replies;
  if (plan.IntactOnTime()) ++counters.IntactOnTime;
  if (plan.Dropped) ++counters.Dropped;
  if (plan.Corrupted) ++counters.Corrupted;
  if (plan.Late) ++counters.Late;
  if (plan.Split) ++counters.Split;
  if (plan.Garbage) ++counters.Garbage;

  std::string log = "tx " + payload + "  " + handling.Command;
  if (!handling.Note.empty()) log += ": " + handling.Note;
  if (plan.Late) log += " [late]";
  if (plan.Split) log += " [split]";
  if (plan.Corrupted) log += " [corrupted]";
  if (plan.Garbage) log += " [garbage]";
  if (plan.Dropped) log += " [dropped]";

  // Replies go out one after the other, each character taking its time on the line.
  const Clock::duration character = CharacterTime(unit.Model->Baud());
  // A reply that would start while an earlier one is still being sent waits for its end; on a bus
  // this also queues the units behind each other.
  Clock::time_point t = std::max(now, lineFreeAt_);
  // Numbers start at 1, leaving 0 for entries that belong to no tracked reply. Without line timing
  // nothing is tracked.
  const std::uint64_t id = lineTime_ ? nextReply_++ : 0;
  std::optional<Clock::time_point> first;
  bool logged = false;
  for (const ReplyPiece& piece : plan.Pieces) {
    t += piece.PauseBefore;
    for (char c : piece.Bytes) {
      Outgoing out;
      // On the line's timing a character reaches the console once it has left the line.
      out.Due = PacketTime(lineTime_ ? t + character : t);
      out.Byte = c;
      out.HasByte = true;
      out.OnLine = lineTime_;
      // Noise around a reply takes time on the line but is not part of the reply, so a collision
      // with it does not garble the reply.
      out.Reply = piece.Noise ? 0 : id;
      out.LineAt = t;
      out.LineEnd = t + character;
      if (!first) first = t;
      if (!logged) {
        out.Log = log;
        logged = true;
      }
      output_.push_back(std::move(out));
      t += character;
    }
  }
  // The closing entry applies a new number or speed together with the last character, so a
  // request that follows the reply already meets the new setting (a real port drains its
  // output before the rate changes). A lost reply changes the device just the same.
  Outgoing last;
  // After the loop t is the end of the last character. With line timing that character is due at
  // t, otherwise at its start, t - character, so the closing entry matches either. For ten
  // characters from 0 at 9600 baud these are about 10.4 ms and 9.4 ms. A dropped reply has no
  // pieces and closes after the turnaround.
  last.Due = plan.Pieces.empty() ? t + turnaround_ : lineTime_ ? t : t - character;
  if (!logged) last.Log = log;
  last.UnitIndex = index;
  last.Change = std::move(handling);
  last.Reply = id;
  output_.push_back(std::move(last));
  lineFreeAt_ = t;
  if (id == 0) return;
  // Must be recorded before Garble below can find it; OnTimer removes it when the closing entry
  // goes.
  replies_[id] = ReplyOnLine{index, plan.IntactOnTime(), false};
  if (!first) return;
  // A request already on its way over the line when the unit starts to answer collides too.
  bool collided = false;
  for (Incoming& frame : incoming_) {
    // The reply occupies the line from *first to t, and a request overlaps if it starts before
    // that end and finishes after that start.
    if (frame.Start < t && frame.Heard > *first) {
      frame.Collided = true;
      collided = true;
    }
  }
  // A frame still being received has no end yet; the end of its latest character tells whether it
  // reaches into the reply.
  if (inFrame_ && rxFreeAt_ > *first) {
    frameCollided_ = true;
    collided = true;
  }
  // Comes last because it overwrites the reply's bytes already in output_.
  if (collided) Garble(id);
}

Clock::time_point LineSession::PacketTime(Clock::time_point t) const {
  // Rounds up to the next multiple, leaving exact multiples alone: with 16 ms packets 33 ms
  // becomes 48 ms, while 32 ms stays. Zero or less turns packets off, which also avoids dividing
  // by zero.
  if (packet_ <= Clock::duration::zero()) return t;
  const auto ticks = (t.time_since_epoch() + packet_ - Clock::duration{1}) / packet_;
  return Clock::time_point{ticks * packet_};
}

void LineSession::ScheduleEcho(std::string_view raw, Clock::time_point now) {
  // The converter hears the console's own transmission while sending it, so by the time the
  // frame has ended its echo is all there: it goes at once, ahead of the reply to it (and
  // into a late reply of before, as on a real line).
  ++lineCounters_.Echoes;
  const Clock::time_point due = PacketTime(now);
  // Walks back over entries due later than the echo; those due at the same time stay ahead of it.
  // Inserting the whole echo in one go keeps its bytes together. It does not move lineFreeAt_, so
  // it delays no reply.
  auto at = output_.end();
  while (at != output_.begin() && std::prev(at)->Due > due) --at;
  std::vector<Outgoing> echo;
  for (char c : raw) {
    Outgoing out;
    out.Due = due;
    out.Byte = c;
    out.HasByte = true;
    if (echo.empty()) out.Log = "echo " + Printable(raw);
    echo.push_back(std::move(out));
  }
  output_.insert(at, std::make_move_iterator(echo.begin()), std::make_move_iterator(echo.end()));
}

void LineSession::StartFlood(std::size_t unit, std::uint64_t noiseBytes, std::uint64_t frames,
                             Clock::duration duration, Clock::time_point now) {
  Flood flood;
  flood.Unit = unit;
  flood.NoiseTotal = noiseBytes;
  flood.FramesTotal = frames;
  flood.Start = now;
  // A negative duration becomes zero, which makes the whole flood due at the first step.
  flood.Duration = std::max(duration, Clock::duration::zero());
  flood.NextTick = now;
  flood_ = std::move(flood);
  Log("flood: " + std::to_string(noiseBytes) + " noise bytes and " + std::to_string(frames) +
      " reply frames of number " + std::to_string(units_.at(unit).Model->Number()) + " over " +
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) + " ms");
}

void LineSession::StopFlood() {
  if (!flood_) return;
  Log("flood stopped after " + std::to_string(flood_->NoiseMade) + " noise bytes and " +
      std::to_string(flood_->FramesMade) + " frames");
  flood_.reset();
}

// The model itself answers a request built for its own number, so the frames carry its current
// state. The reply is encoded directly, without the unit's faults, and the command index wraps
// around the table.
std::string LineSession::FloodFrame(Flood& flood) {
  DeviceModel& model = *units_[flood.Unit].Model;
  const std::uint16_t code = kFloodCommands[flood.NextCommand++ % std::size(kFloodCommands)];
  const RequestHandling handling = model.Handle(BuildRequest(ByteHex(model.Number()), code).Payload);
  return handling.ReplyPayload ? EncodeReplyFrame(*handling.ReplyPayload) : std::string();
}

void LineSession::RunFlood(Clock::time_point now) {
  Flood& flood = *flood_;
  if (now >= flood.NextTick) {
    // The next step counts from now, so a late call does not bring a burst of missed steps.
    // Nothing is skipped, because the amount due follows from the time elapsed since the start.
    flood.NextTick = now + kFloodStep;
    const double share = flood.Duration > Clock::duration::zero()
                             ? std::min(1.0, std::chrono::duration<double>(now - flood.Start) /
                                                 std::chrono::duration<double>(flood.Duration))
                             : 1.0;
    const auto due = [share](std::uint64_t total) {
      // At the end the total is returned as it is, since a trip through double could round a large
      // count and leave the flood unfinished.
      return share >= 1.0 ? total : std::min(total, static_cast<std::uint64_t>(share * static_cast<double>(total)));
    };
    const std::uint64_t noiseDue = due(flood.NoiseTotal);
    const std::uint64_t framesDue = due(flood.FramesTotal);
    // Frame k goes after k/FramesTotal of the noise, so frames and noise interleave evenly.
    const auto frameAt = [&flood](std::uint64_t k) { return k * flood.NoiseTotal / flood.FramesTotal; };
    while (flood.Pending.size() < kFloodBacklog) {
      // With 1000 noise bytes and 4 frames, the frames go after 0, 250, 500 and 750 bytes. The
      // first test also guards the division in frameAt: it can only pass when FramesTotal is above
      // zero.
      if (flood.FramesMade < framesDue && flood.NoiseMade >= frameAt(flood.FramesMade)) {
        const std::string frame = FloodFrame(flood);
        flood.Pending += frame;
        ++flood.FramesMade;
        ++lineCounters_.FloodFrames;
        lineCounters_.FloodBytes += frame.size();
        continue;
      }
      std::uint64_t limit = noiseDue;
      // Noise stops at the next frame's position, even when that frame is not due yet, so noise
      // cannot overtake it.
      if (flood.FramesMade < flood.FramesTotal) limit = std::min(limit, frameAt(flood.FramesMade));
      if (flood.NoiseMade >= limit) break;
      const std::size_t room = kFloodBacklog - flood.Pending.size();
      const auto count = static_cast<int>(std::min<std::uint64_t>({limit - flood.NoiseMade, room, kFloodChunk}));
      flood.Pending += NoiseBytes(count, lineRng_);
      flood.NoiseMade += static_cast<std::uint64_t>(count);
      lineCounters_.FloodBytes += static_cast<std::uint64_t>(count);
    }
  }
  if (!flood.Pending.empty() && line_ != nullptr) {
    const ssize_t n = write(line_->Fd(), flood.Pending.data(), flood.Pending.size());
    // Only what the line took is removed; after a short or failed write the rest waits for the
    // next call.
    if (n > 0) flood.Pending.erase(0, static_cast<std::size_t>(n));
  }
  // Making everything is not enough: the flood ends only once the line has taken the last byte.
  // The reset ends the life of flood, so nothing may use it afterwards.
  if (flood.Pending.empty() && flood.NoiseMade == flood.NoiseTotal && flood.FramesMade == flood.FramesTotal) {
    Log("flood done: " + std::to_string(flood.NoiseMade) + " noise bytes and " + std::to_string(flood.FramesMade) +
        " frames in " +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now - flood.Start).count()) + " ms");
    flood_.reset();
  }
}

void LineSession::OnTimer(Clock::time_point now) {
  std::string bytes;
  std::vector<std::string> logs;
  // Bytes go out before their traffic lines, so the log never runs ahead of the line.
  auto flush = [&] {
    if (!bytes.empty()) {
      const ssize_t n = line_ != nullptr ? write(line_->Fd(), bytes.data(), bytes.size()) : -1;
      // Unlike flood bytes, reply bytes are not tried again: whatever a failed or short write
      // leaves over counts as lost.
      lineCounters_.LostBytes += n < 0 ? bytes.size() : bytes.size() - static_cast<std::size_t>(n);
      bytes.clear();
    }
    for (const std::string& line : logs) Log(line);
    logs.clear();
  };
  // Frames are heard first, so a reply that is already due can leave in this same call.
  HearDue(now);
  while (!output_.empty() && output_.front().Due <= now) {
    Outgoing& out = output_.front();
    // The entry without a byte closes its reply; from here on the reply can no longer be garbled.
    if (out.Reply != 0 && !out.HasByte) replies_.erase(out.Reply);
    if (!out.Log.empty()) logs.push_back(std::move(out.Log));
    if (out.HasByte) bytes.push_back(out.Byte);
    if (out.Change && (out.Change->NewNumber || out.Change->NewBaud)) {
      // Everything gathered so far must be written before the change, so the reply leaves at the
      // old rate and its log line precedes the one about the new setting.
      flush();
      DeviceModel& model = *units_[out.UnitIndex].Model;
      model.ApplyAfterReply(*out.Change);
      if (out.Change->NewBaud && line_ != nullptr) line_->SetOwnRate(model.Baud());
      Log("now number " + std::to_string(model.Number()) + " at " + std::to_string(model.Baud()) + " baud");
    }
    output_.pop_front();
  }
  flush();
  // Runs after the replies that are due, so they are written ahead of this call's flood bytes.
  if (flood_) RunFlood(now);
}

// The earliest of three times: the front of the output queue, the next request to be heard and the
// next flood step. Empty means there is nothing to wait for on the clock.
std::optional<Clock::time_point> LineSession::NextDeadline() const {
  std::optional<Clock::time_point> next;
  if (!output_.empty()) next = output_.front().Due;
  if (!incoming_.empty() && (!next || incoming_.front().Heard < *next)) next = incoming_.front().Heard;
  // A flood with a full backlog waits for the line to take bytes, not for the clock.
  if (flood_ && flood_->Pending.size() < kFloodBacklog && (!next || flood_->NextTick < *next)) next = flood_->NextTick;
  return next;
}

}  // namespace veltor::sim
