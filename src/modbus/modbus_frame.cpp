/*
 * Turns the bytes of a Modbus TCP stream into checked requests and builds the frames that answer
 * them. RequestBuffer gathers what has arrived and asks ScanFrame where the first frame ends; the
 * frame it cuts off goes to ParseRequest, which yields filled-in fields or an exception code. The
 * encoders all start from Header, which repeats the request's transaction and unit ids so that the
 * client can match the answer to its question.
 */
#include "modbus/modbus_frame.h"

namespace veltor::modbus {
namespace {

// Big-endian: the bytes 0x01 0x2C give 300. The caller must know that two bytes are there.
std::uint16_t Word(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] << 8 | at[1]); }

void PutWord(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// The header with the length of a PDU of `pduSize` bytes to follow.
std::vector<std::uint8_t> Header(const Request& request, std::size_t pduSize) {
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderSize + pduSize);
  PutWord(out, request.TransactionId);
  PutWord(out, 0);
  // The length also counts the unit id, hence the + 1: a PDU of 5 bytes is announced as 6.
  PutWord(out, static_cast<std::uint16_t>(pduSize + 1));
  out.push_back(request.UnitId);
  return out;
}

}  // namespace

FrameScan ScanFrame(const std::uint8_t* data, std::size_t size) {
  // Six bytes reach to the end of the length field; with fewer, the two reads below would run past
  // the data.
  if (size < 6) return {};
  if (Word(data + 2) != 0) return {FrameScan::Kind::Broken, 0};
  // The length counts the unit id and the PDU, which holds at least the function code.
  const std::size_t length = Word(data + 4);
  if (length < 2 || length > kMaxPduSize + 1) return {FrameScan::Kind::Broken, 0};
  // The six bytes up to the length field are not counted in it: a length of 6 means a frame of 12
  // bytes.
  if (size < 6 + length) return {};
  return {FrameScan::Kind::Whole, 6 + length};
}

std::size_t RequestBuffer::Append(const std::uint8_t* data, std::size_t size) {
  // The longest frame ScanFrame accepts is 6 + 254 = 260 bytes, exactly what the buffer can hold,
  // so a full buffer never ends up waiting for more.
  const std::size_t taken = size < Room() ? size : Room();
  pending_.insert(pending_.end(), data, data + taken);
  return taken;
}

FrameScan::Kind RequestBuffer::Next(std::vector<std::uint8_t>& frame) {
  if (broken_) return FrameScan::Kind::Broken;
  const FrameScan scan = ScanFrame(pending_.data(), pending_.size());
  if (scan.What == FrameScan::Kind::Broken) broken_ = true;
  if (scan.What != FrameScan::Kind::Whole) return scan.What;
  const auto end = pending_.begin() + static_cast<std::ptrdiff_t>(scan.Size);
  frame.assign(pending_.begin(), end);
  // What follows the frame moves to the front, where the next scan expects a header.
  pending_.erase(pending_.begin(), end);
  return FrameScan::Kind::Whole;
}

ParsedRequest ParseRequest(const std::uint8_t* frame, std::size_t size) {
  ParsedRequest parsed;
  Request& request = parsed.Value;
  // The function code is byte 7, so 8 bytes are the least that can be read; anything shorter
  // leaves the ids at 0.
  if (size < kHeaderSize + 1) {
    parsed.Exception = kIllegalDataValue;
    return parsed;
  }
  request.TransactionId = Word(frame);
  request.UnitId = frame[6];
  request.Function = frame[7];
  // Checked after the ids and the function code are stored, because the exception answer needs
  // them.
  if (Word(frame + 2) != 0 || Word(frame + 4) + std::size_t{6} != size || size > kMaxFrameSize) {
    parsed.Exception = kIllegalDataValue;
    return parsed;
  }
  const std::uint8_t* pdu = frame + kHeaderSize;
  const std::size_t pduSize = size - kHeaderSize;

  auto fail = [&](std::uint8_t code) {
    parsed.Exception = code;
    return parsed;
  };
  switch (request.Function) {
    case kReadCoils:
    case kReadDiscreteInputs:
    case kReadHoldingRegisters:
    case kReadInputRegisters: {
      // Function code, address and count: 1 + 2 + 2 bytes.
      if (pduSize != 5) return fail(kIllegalDataValue);
      request.Address = Word(pdu + 1);
      request.Count = Word(pdu + 3);
      const bool bits = request.Function == kReadCoils || request.Function == kReadDiscreteInputs;
      if (request.Count == 0 || request.Count > (bits ? kMaxReadBits : kMaxReadRegisters))
        return fail(kIllegalDataValue);
      // The range may reach the last address but not pass it: address 65535 with count 1 is
      // accepted, with count 2 refused.
      if (std::size_t{request.Address} + request.Count > 0x10000) return fail(kIllegalDataAddress);
      return parsed;
    }
    case kWriteSingleCoil:
    case kWriteSingleRegister: {
      if (pduSize != 5) return fail(kIllegalDataValue);
      request.Address = Word(pdu + 1);
      request.Count = 1;
      const std::uint16_t value = Word(pdu + 3);
      if (request.Function == kWriteSingleCoil) {
        if (value != 0x0000 && value != 0xFF00) return fail(kIllegalDataValue);
        request.Bits.push_back(value == 0xFF00);
      } else {
        request.Registers.push_back(value);
      }
      return parsed;
    }
    case kWriteMultipleCoils:
    case kWriteMultipleRegisters: {
      if (pduSize < 6) return fail(kIllegalDataValue);
      request.Address = Word(pdu + 1);
      request.Count = Word(pdu + 3);
      const std::size_t byteCount = pdu[5];
      const bool bits = request.Function == kWriteMultipleCoils;
      if (request.Count == 0 || request.Count > (bits ? kMaxWriteBits : kMaxWriteRegisters))
        return fail(kIllegalDataValue);
      // Coils round up to whole bytes: 10 coils take (10 + 7) / 8 = 2 bytes, while 10 registers
      // take 20.
      const std::size_t expected = bits ? (request.Count + 7u) / 8u : request.Count * 2u;
      // The announced byte count and the bytes present must both agree with the quantity; this
      // keeps the loops below inside the frame.
      if (byteCount != expected || pduSize != 6 + byteCount) return fail(kIllegalDataValue);
      if (std::size_t{request.Address} + request.Count > 0x10000) return fail(kIllegalDataAddress);
      const std::uint8_t* values = pdu + 6;
      if (bits) {
        // Lowest bit first: coil 9 of the request is bit 1 of the second byte.
        for (std::size_t i = 0; i < request.Count; ++i) request.Bits.push_back(values[i / 8] >> (i % 8) & 1);
      } else {
        for (std::size_t i = 0; i < request.Count; ++i) request.Registers.push_back(Word(values + 2 * i));
      }
      return parsed;
    }
    default:
      return fail(kIllegalFunction);
  }
}

std::vector<std::uint8_t> EncodeException(const Request& request, std::uint8_t code) {
  std::vector<std::uint8_t> out = Header(request, 2);
  // The high bit marks an exception: a failed 0x03 is answered as 0x83.
  out.push_back(static_cast<std::uint8_t>(request.Function | 0x80));
  out.push_back(code);
  return out;
}

std::vector<std::uint8_t> EncodeBits(const Request& request, const std::vector<bool>& bits) {
  const std::size_t byteCount = (bits.size() + 7) / 8;
  std::vector<std::uint8_t> out = Header(request, 2 + byteCount);
  out.push_back(request.Function);
  out.push_back(static_cast<std::uint8_t>(byteCount));
  const std::size_t start = out.size();
  // Zeroed first, since the loop only sets bits; the spare high bits of the last byte stay 0.
  out.resize(start + byteCount, 0);
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) out[start + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  }
  return out;
}

std::vector<std::uint8_t> EncodeRegisters(const Request& request, const std::vector<std::uint16_t>& registers) {
  std::vector<std::uint8_t> out = Header(request, 2 + 2 * registers.size());
  out.push_back(request.Function);
  // The count has one byte: the 125 registers a read may ask for make 250, which still fits.
  out.push_back(static_cast<std::uint8_t>(2 * registers.size()));
  for (std::uint16_t value : registers) PutWord(out, value);
  return out;
}

std::vector<std::uint8_t> EncodeWriteConfirmation(const Request& request) {
  std::vector<std::uint8_t> out = Header(request, 5);
  out.push_back(request.Function);
  PutWord(out, request.Address);
  switch (request.Function) {
    case kWriteSingleCoil:
      PutWord(out, !request.Bits.empty() && request.Bits.front() ? 0xFF00 : 0x0000);
      break;
    case kWriteSingleRegister:
      PutWord(out, request.Registers.empty() ? 0 : request.Registers.front());
      break;
    default:
      PutWord(out, request.Count);
      break;
  }
  return out;
}

}  // namespace veltor::modbus
