// Fuzzes frame assembly and reply reading with arbitrary received bytes.
//
// The input is cut into chunks (each chunk is a length byte followed by up to that many bytes)
// and fed to one assembler chunk by chunk and to another in one piece: how the bytes are cut
// must never change which payloads come out. Every payload is then read as a reply, and its data
// field with the number and alarm readings, checking what each reading promises.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/command_catalogue.h"
#include "protocol/frame_assembler.h"
#include "protocol/frame_codec.h"
#include "protocol/reply_reading.h"

namespace {

using veltor::FrameAssembler;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Independent reading of a hex text, to compare ReadHexNumber against.
bool ReferenceHex(std::string_view text, std::uint32_t& value) {
  if (text.empty()) return false;
  std::size_t significant = 0;
  value = 0;
  for (char c : text) {
    const int digit = veltor::HexDigitValue(c);
    if (digit < 0) return false;
    if (significant == 0 && digit == 0) continue;
    if (++significant > 8) return false;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return true;
}

void CheckHexNumber(std::string_view text) {
  const auto read = veltor::ReadHexNumber(text);
  std::uint32_t expected = 0;
  const bool readable = ReferenceHex(text, expected);
  Check(read.has_value() == readable);
  if (readable) Check(static_cast<std::uint32_t>(*read) == expected);
}

void CheckReply(const std::string& payload) {
  const veltor::ReplyReading reading = veltor::ReadReply(payload);
  if (payload.size() < 4) {
    Check(reading.Rejection == veltor::ReplyRejection::NoChecksumField);
    return;
  }
  if (!reading.Accepted()) return;
  const veltor::ReplyFields& f = reading.Fields;
  Check(payload.size() >= 12);
  Check(f.Address >= 0 && f.Address <= 0xFF);
  Check(f.LengthDigit >= 0 && f.LengthDigit <= 9);
  Check(f.CommandCode >= 0 && f.CommandCode <= 0xFFFF);
  Check(f.Data.size() <= 2 * static_cast<std::size_t>(f.LengthDigit));
  Check(payload.compare(8, f.Data.size(), f.Data) == 0);
  Check(veltor::ComputeCrc(payload.substr(0, payload.size() - 4)) ==
        payload.substr(payload.size() - 4));

  CheckHexNumber(f.Data);
  const auto alarm = veltor::ReadAlarmReport(f.Data);
  Check(alarm.has_value() == (f.Data.size() >= 11));
  if (alarm) {
    Check(alarm->Flag >= 0 && alarm->Flag <= 0xFF);
    Check(alarm->PhaseA >= 0 && alarm->PhaseA <= 0xFFFF);
    Check(alarm->PhaseB >= 0 && alarm->PhaseB <= 0xFFFF);
    Check(alarm->PhaseC >= 0 && alarm->PhaseC <= 0xFFFF);
  }
  // The engine's one reading of the value agrees with the readers it is made of.
  const veltor::FrameValue value = veltor::ReadReplyValue(f.CommandCode, f.Data);
  const veltor::CommandInfo* info = veltor::FindCommand(f.CommandCode);
  if (info == nullptr || info->Reply == veltor::ReplyLayout::None) {
    Check(value.Kind == veltor::ValueKind::None);
  } else if (info->Reply == veltor::ReplyLayout::AlarmReport) {
    Check((value.Kind == veltor::ValueKind::AlarmReport) == alarm.has_value());
  } else {
    const auto number = veltor::ReadHexNumber(f.Data);
    Check((value.Kind == veltor::ValueKind::Unreadable) == !number.has_value());
    if (number) Check(value.Number == *number);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  FrameAssembler chunked;
  std::vector<std::string> fromChunks;
  std::string stream;
  while (provider.remaining_bytes() > 0) {
    const auto length = provider.ConsumeIntegralInRange<std::size_t>(0, 64);
    const std::string chunk = provider.ConsumeBytesAsString(length);
    stream += chunk;
    for (auto& payload : chunked.Feed(chunk)) fromChunks.push_back(std::move(payload));
  }

  FrameAssembler whole;
  const std::vector<std::string> fromWhole = whole.Feed(stream);
  Check(fromChunks == fromWhole);
  Check(chunked.InFrame() == whole.InFrame());

  // The pieces account for every byte, in order: frames and noise together are the stream but
  // for an unfinished frame at its end, which starts with "#".
  FrameAssembler pieced;
  std::vector<FrameAssembler::Piece> pieces;
  pieced.Feed(stream, pieces);
  std::string covered;
  std::vector<std::string> piecePayloads;
  for (const auto& piece : pieces) {
    covered += piece.Raw;
    if (piece.IsFrame) {
      Check(piece.Raw.front() == '#' && piece.Raw.back() == '\r');
      piecePayloads.push_back(piece.Payload);
    } else {
      Check(!piece.Raw.empty());
    }
  }
  Check(piecePayloads == fromWhole);
  Check(stream.compare(0, covered.size(), covered) == 0);
  const std::string_view rest = std::string_view(stream).substr(covered.size());
  Check(pieced.InFrame() ? (!rest.empty() && rest.front() == '#') : rest.empty());

  for (const std::string& payload : fromWhole) {
    Check(payload.size() <= FrameAssembler::kMaxFrameLength);
    for (char c : payload) Check(IsUpperHex(c));
    CheckReply(payload);
    if (!payload.empty()) Check(veltor::EncodeFrame(payload).size() == 2 + 2 * payload.size());
  }

  // The readings must also cope with text that never came through the assembler.
  CheckHexNumber(stream);
  (void)veltor::ReadReply(stream);
  (void)veltor::ReadAlarmReport(stream);
  (void)veltor::ReadDecimalNumber(stream);
  (void)veltor::ComputeCrc(stream);
  return 0;
}
