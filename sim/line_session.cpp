#include "sim/line_session.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <vector>

#include "protocol/device_codec.h"

namespace veltor::sim {

namespace {

constexpr int kBitsPerCharacter = 10;  // start bit, 8 data bits, stop bit
constexpr std::size_t kMaxLoggedBytes = 48;

Clock::duration CharacterTime(int baud) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds{
      static_cast<std::int64_t>(1'000'000'000LL * kBitsPerCharacter / (baud > 0 ? baud : 9600))});
}

// Received bytes as printable text, others as \xNN, cut to a readable length.
std::string Printable(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < kMaxLoggedBytes; ++i) {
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
      << " split=" << c.Split << " garbage=" << c.Garbage << " lost-bytes=" << c.LostBytes;
  return out.str();
}

LineSession::LineSession(SerialLine& line, DeviceModel& model, std::uint64_t faultSeed)
    : line_(line), model_(model), faultRng_(faultSeed) {}

void LineSession::Log(const std::string& line) {
  if (traffic_ != nullptr) *traffic_ << TimeStamp() << ' ' << line << std::endl;
}

bool LineSession::OnReadable(Clock::time_point now) {
  char buffer[512];
  for (;;) {
    const ssize_t n = read(line_.Fd(), buffer, sizeof buffer);
    if (n > 0) {
      Receive(std::string_view(buffer, static_cast<std::size_t>(n)), now);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

void LineSession::Receive(std::string_view bytes, Clock::time_point now) {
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
      frame_.clear();
    } else if (frame_.size() > kMaxFrameLength) {
      inFrame_ = false;
      frame_.clear();
    }
  }
}

void LineSession::HandleFrame(std::string_view raw, Clock::time_point now) {
  ++counters_.Frames;
  if (timing_ != nullptr) {
    *timing_ << std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() << '\n';
  }
  const std::optional<int> peerRate = line_.PeerRate();
  if (peerRate && *peerRate != model_.Baud()) {
    // A device at another rate hears only noise on the line.
    ++counters_.WrongRate;
    Log("rx " + Printable(raw) + "  line at " + std::to_string(*peerRate) + " baud, device at " +
        std::to_string(model_.Baud()) + ": not heard");
    return;
  }
  const std::optional<std::string> payload = DecodeRequestFrame(raw);
  if (!payload) {
    ++counters_.BadFrames;
    Log("rx " + Printable(raw) + "  not a request frame");
    return;
  }
  if (faults_.Silent) {
    // Silent is a device that is not there: nothing is read, nothing changes.
    ++counters_.Silent;
    Log("rx " + *payload + "  silent: not heard");
    return;
  }
  Exchange exchange = model_.Handle(*payload);
  if (exchange.Rejection) {
    ++counters_.BadFrames;
    Log("rx " + *payload + "  " + exchange.Note);
    return;
  }
  ++counters_.Good;
  if (!exchange.ForUs) {
    ++counters_.OtherNumber;
    Log("rx " + *payload + "  " + exchange.Note + ", ignored");
    return;
  }
  if (!exchange.ReplyPayload) {
    ++counters_.Unanswered;
    Log("rx " + *payload + "  " + exchange.Command + ": " + exchange.Note);
    return;
  }
  Log("rx " + *payload + "  " + exchange.Command);
  ScheduleReply(std::move(exchange), now);
}

void LineSession::ScheduleReply(Exchange exchange, Clock::time_point now) {
  const std::string& payload = *exchange.ReplyPayload;
  const ReplyPlan plan = PlanReply(EncodeReplyFrame(payload), faults_, faultRng_);
  ++counters_.Replies;
  if (plan.IntactOnTime()) ++counters_.IntactOnTime;
  if (plan.Dropped) ++counters_.Dropped;
  if (plan.Corrupted) ++counters_.Corrupted;
  if (plan.Late) ++counters_.Late;
  if (plan.Split) ++counters_.Split;
  if (plan.Garbage) ++counters_.Garbage;

  std::string log = "tx " + payload + "  " + exchange.Command;
  if (!exchange.Note.empty()) log += ": " + exchange.Note;
  if (plan.Late) log += " [late]";
  if (plan.Split) log += " [split]";
  if (plan.Corrupted) log += " [corrupted]";
  if (plan.Garbage) log += " [garbage]";
  if (plan.Dropped) log += " [dropped]";

  // Replies go out one after the other, each character taking its time on the line.
  const Clock::duration character = CharacterTime(model_.Baud());
  Clock::time_point t = std::max(now, lineFreeAt_);
  bool logged = false;
  for (const ReplyPiece& piece : plan.Pieces) {
    t += piece.PauseBefore;
    for (char c : piece.Bytes) {
      Outgoing out;
      out.Due = t;
      if (packet_ > Clock::duration::zero()) {
        const auto ticks = (t.time_since_epoch() + packet_ - Clock::duration{1}) / packet_;
        out.Due = Clock::time_point{ticks * packet_};
      }
      out.Byte = c;
      out.HasByte = true;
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
  last.Due = plan.Pieces.empty() ? t + kTurnaround : t - character;
  if (!logged) last.Log = log;
  last.Change = std::move(exchange);
  output_.push_back(std::move(last));
  lineFreeAt_ = t;
}

void LineSession::OnTimer(Clock::time_point now) {
  std::string bytes;
  std::vector<std::string> logs;
  // Bytes go out before their traffic lines, so the log never runs ahead of the line.
  auto flush = [&] {
    if (!bytes.empty()) {
      const ssize_t n = write(line_.Fd(), bytes.data(), bytes.size());
      counters_.LostBytes += n < 0 ? bytes.size() : bytes.size() - static_cast<std::size_t>(n);
      bytes.clear();
    }
    for (const std::string& line : logs) Log(line);
    logs.clear();
  };
  while (!output_.empty() && output_.front().Due <= now) {
    Outgoing& out = output_.front();
    if (!out.Log.empty()) logs.push_back(std::move(out.Log));
    if (out.HasByte) bytes.push_back(out.Byte);
    if (out.Change && (out.Change->NewNumber || out.Change->NewBaud)) {
      flush();
      model_.ApplyAfterReply(*out.Change);
      if (out.Change->NewBaud) line_.SetOwnRate(model_.Baud());
      Log("now number " + std::to_string(model_.Number()) + " at " + std::to_string(model_.Baud()) + " baud");
    }
    output_.pop_front();
  }
  flush();
}

std::optional<Clock::time_point> LineSession::NextDeadline() const {
  if (output_.empty()) return std::nullopt;
  return output_.front().Due;
}

}  // namespace veltor::sim
