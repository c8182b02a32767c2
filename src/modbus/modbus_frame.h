#pragma once
// Modbus TCP requests and responses: the MBAP header and the eight function codes the server
// answers (01, 02, 03, 04, 05, 06, 15, 16). Plain C++, no Qt, no I/O: every byte of a client
// goes through here first, and every length and count is checked before it is used.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltor::modbus {

// Function codes.
enum : std::uint8_t {
  kReadCoils = 0x01,
  kReadDiscreteInputs = 0x02,
  kReadHoldingRegisters = 0x03,
  kReadInputRegisters = 0x04,
  kWriteSingleCoil = 0x05,
  kWriteSingleRegister = 0x06,
  kWriteMultipleCoils = 0x0F,
  kWriteMultipleRegisters = 0x10,
};

// Exception codes.
enum : std::uint8_t {
  kIllegalFunction = 0x01,
  kIllegalDataAddress = 0x02,
  kIllegalDataValue = 0x03,
  kServerDeviceFailure = 0x04,
  kServerDeviceBusy = 0x06,
  kGatewayPathUnavailable = 0x0A,
  kGatewayTargetFailedToRespond = 0x0B,
};

// The standard's bounds: an ADU of at most 260 bytes (7 of header, 253 of PDU), and the
// quantities one request may carry.
constexpr std::size_t kHeaderSize = 7;
constexpr std::size_t kMaxPduSize = 253;
constexpr std::size_t kMaxFrameSize = kHeaderSize + kMaxPduSize;
constexpr std::uint16_t kMaxReadBits = 2000;
constexpr std::uint16_t kMaxReadRegisters = 125;
constexpr std::uint16_t kMaxWriteBits = 1968;
constexpr std::uint16_t kMaxWriteRegisters = 123;

// Where the next frame of a byte stream ends.
struct FrameScan {
  enum class Kind {
    NeedMore,  // not yet a whole frame
    Whole,     // the first `Size` bytes are one frame
    Broken,    // not Modbus TCP (protocol id not 0, or a length no frame can have): no frame
               // boundary can be trusted after this
  };
  Kind What = Kind::NeedMore;
  std::size_t Size = 0;
};
FrameScan ScanFrame(const std::uint8_t* data, std::size_t size);

// What a connection has received and not yet answered: accumulate, take each whole frame,
// consume, loop. It never holds more than one frame's worth.
class RequestBuffer {
 public:
  // Bytes it takes before the next frame must be whole.
  std::size_t Room() const { return kMaxFrameSize - pending_.size(); }
  // Appends at most Room() of `size` bytes; returns how many it took.
  std::size_t Append(const std::uint8_t* data, std::size_t size);
  // The next whole frame into `frame` (Whole), or NeedMore, or Broken (and stays broken).
  FrameScan::Kind Next(std::vector<std::uint8_t>& frame);
  std::size_t Size() const { return pending_.size(); }

 private:
  std::vector<std::uint8_t> pending_;
  bool broken_ = false;
};

struct Request {
  std::uint16_t TransactionId = 0;
  std::uint8_t UnitId = 0;
  std::uint8_t Function = 0;
  std::uint16_t Address = 0;
  std::uint16_t Count = 0;              // quantity of a read or multiple write; 1 for a single write
  std::vector<std::uint16_t> Registers;  // the values of a register write
  std::vector<bool> Bits;                // the values of a coil write (FC 05: one)
};

// A whole frame (as ScanFrame found it) read into a request, or the exception that answers it
// (Exception != 0; the header fields and Function are still filled in).
struct ParsedRequest {
  Request Value;
  std::uint8_t Exception = 0;
};
ParsedRequest ParseRequest(const std::uint8_t* frame, std::size_t size);

// Responses, whole frames with their MBAP header.
std::vector<std::uint8_t> EncodeException(const Request& request, std::uint8_t code);
// FC 01/02: `bits` packed eight to a byte, the first in the lowest bit.
std::vector<std::uint8_t> EncodeBits(const Request& request, const std::vector<bool>& bits);
// FC 03/04.
std::vector<std::uint8_t> EncodeRegisters(const Request& request, const std::vector<std::uint16_t>& registers);
// FC 05/06: the request's address and value again; FC 15/16: its address and quantity.
std::vector<std::uint8_t> EncodeWriteConfirmation(const Request& request);

}  // namespace veltor::modbus
