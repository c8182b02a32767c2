// What a Modbus TCP client sends: a byte stream, cut into frames, parsed and answered against a
// few units in every state, with and without commands allowed. Every answer must be one whole,
// consistent frame for the request it answers; a command reaches the sink only when allowed and
// in range; the stream is cut the same way whatever the pieces it arrives in. The input's last
// byte picks the reader; the listening address option is read too (a text that reads must read
// back the same from its canonical form).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/listen_address.h"
#include "modbus/modbus_frame.h"
#include "modbus/register_map.h"
#include "support/modbus_fakes.h"

using namespace veltor;
using namespace veltor::modbus;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::uint16_t Word(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

const test::FakeUnits& Units() {
  static const test::FakeUnits units = [] {
    test::FakeUnits u;
    u.Units[1] = test::FullUnit();
    u.Units[2] = modbus::UnitSnapshot{};  // polled, nothing read yet
    u.Units[3] = test::FullUnit();
    u.Units[3].Link = UnitLink::NoConnection;
    u.Units[4] = test::FullUnit();
    u.Units[4].CommandQueued = true;
    u.Units[255] = test::FullUnit();
    u.Units[255].PhaseA = -1;
    return u;
  }();
  return units;
}

void CheckAnswer(const ParsedRequest& parsed, const std::vector<std::uint8_t>& frame,
                 const std::vector<std::uint8_t>& answer) {
  Check(answer.size() >= 9 && answer.size() <= kMaxFrameSize);
  Check(Word(answer, 0) == Word(frame, 0) && Word(answer, 2) == 0);
  Check(Word(answer, 4) + std::size_t{6} == answer.size());
  Check(answer[6] == frame[6]);
  const std::uint8_t function = frame[7];
  if (answer[7] == (function | 0x80)) {
    Check(answer.size() == 9 && answer[8] != 0);
    return;
  }
  Check(answer[7] == function && parsed.Exception == 0);
  const Request& r = parsed.Value;
  switch (function) {
    case kReadCoils:
    case kReadDiscreteInputs:
      Check(answer[8] == (r.Count + 7) / 8 && answer.size() == 9u + answer[8]);
      break;
    case kReadHoldingRegisters:
    case kReadInputRegisters:
      Check(answer[8] == 2 * r.Count && answer.size() == 9u + answer[8]);
      break;
    default:
      // A write is confirmed with the request's first five PDU bytes.
      Check(answer.size() == 12);
      for (std::size_t i = 7; i < 12; ++i) Check(answer[i] == frame[i]);
      break;
  }
}

// Cuts a stream into frames as a connection does, answering each; the answers, whether it
// broke, and what was left unanswered.
struct StreamRun {
  std::vector<std::vector<std::uint8_t>> Answers;
  bool Broken = false;
  std::size_t Left = 0;
};

StreamRun Serve(const std::uint8_t* data, std::size_t size, bool allow, std::size_t pieceSize) {
  StreamRun run;
  test::RecordingSink sink;
  RequestBuffer pending;
  std::vector<std::uint8_t> frame;
  std::size_t offset = 0;
  while (!run.Broken && offset < size) {
    const std::size_t piece = pieceSize < size - offset ? pieceSize : size - offset;
    const std::size_t taken = pending.Append(data + offset, piece);
    Check(taken <= piece && pending.Size() <= kMaxFrameSize);
    offset += taken;
    for (;;) {
      const FrameScan::Kind next = pending.Next(frame);
      if (next == FrameScan::Kind::Broken) {
        run.Broken = true;
        break;
      }
      if (next == FrameScan::Kind::NeedMore) {
        // A frame is never longer than the buffer: room for more is left until it is whole.
        Check(pending.Room() > 0);
        break;
      }
      Check(frame.size() >= kHeaderSize + 1 && frame.size() <= kMaxFrameSize);
      const ParsedRequest parsed = ParseRequest(frame.data(), frame.size());
      const std::size_t before = sink.Commands.size();
      const std::vector<std::uint8_t> answer = Answer(parsed, Units(), sink, allow, "fuzz");
      CheckAnswer(parsed, frame, answer);
      if (sink.Commands.size() != before) {
        Check(allow && sink.Commands.size() == before + 1);
        const test::SunkCommand& c = sink.Commands.back();
        Check(c.Unit == 1 || c.Unit == 2 || c.Unit == 255);
        if (c.Command.What == UnitCommand::Kind::ProtectionCurrent)
          Check(c.Command.Amps >= kMinProtectionAmps && c.Command.Amps <= kMaxProtectionAmps);
      }
      run.Answers.push_back(answer);
    }
  }
  run.Left = pending.Size();
  return run;
}

void ReadAddress(std::string_view text) {
  const ListenAddressReading reading = ReadListenAddress(text);
  if (!reading.Error.empty()) return;
  Check(reading.Value.Port != 0 && !reading.Value.Host.empty());
  const ListenAddressReading again = ReadListenAddress(ListenAddressText(reading.Value));
  Check(again.Error.empty() && again.Value.Host == reading.Value.Host && again.Value.Port == reading.Value.Port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t selector = data[size - 1];
  --size;
  if (selector % 4 == 3) {
    ReadAddress(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
  }
  const bool allow = selector & 1;
  const StreamRun whole = Serve(data, size, allow, size ? size : 1);
  const StreamRun pieces = Serve(data, size, allow, 1 + selector / 4 % 13);
  Check(whole.Broken == pieces.Broken && whole.Answers == pieces.Answers);
  if (!whole.Broken) Check(whole.Left == pieces.Left);
  return 0;
}
