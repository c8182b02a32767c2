#pragma once
// The telnet layer of a serial device server with the COM port option (RFC 854, 855, 856, 858
// and 2217), as a pure codec: bytes in, data, answers and the server's notices out. It asks
// for 8-bit data both ways, no go-aheads and the COM port option; it refuses every other
// option without answering an answer (RFC 1143), doubles IAC in what it sends and undoes that
// in what it receives, and reads subnegotiations with every length checked and a bound on
// their size. No I/O, no Qt, no clock: NetworkComPort does the waiting.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltor {

namespace telnet {
inline constexpr std::uint8_t kSe = 240;
inline constexpr std::uint8_t kNop = 241;
inline constexpr std::uint8_t kGoAhead = 249;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kIac = 255;

inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kEcho = 1;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPortOption = 44;

// A server answers a COM port command with the command's code plus this.
inline constexpr std::uint8_t kServerCodeOffset = 100;
}  // namespace telnet

// The COM port option's commands, by their client codes.
enum class ComPortCommand : std::uint8_t {
  Signature = 0,
  SetBaudRate = 1,
  SetDataSize = 2,
  SetParity = 3,
  SetStopSize = 4,
  SetControl = 5,
  NotifyLineState = 6,
  NotifyModemState = 7,
  FlowControlSuspend = 8,
  FlowControlResume = 9,
  SetLineStateMask = 10,
  SetModemStateMask = 11,
  PurgeData = 12,
};

// Values of the commands the console sends.
namespace comport {
inline constexpr std::uint8_t kParityNone = 1;
inline constexpr std::uint8_t kStopBitsOne = 1;
inline constexpr std::uint8_t kNoFlowControl = 1;
inline constexpr std::uint8_t kDtrOn = 8;
inline constexpr std::uint8_t kDtrOff = 9;
inline constexpr std::uint8_t kRtsOn = 11;
inline constexpr std::uint8_t kRtsOff = 12;
inline constexpr std::uint8_t kPurgeBoth = 3;
}  // namespace comport

// One COM port subnegotiation from the server: its command (the code less 100) and value: the
// rate for SetBaudRate, the one byte of the others, 0 for those without a value and for the
// signature (whose text is of no use to us).
struct ComPortNotice {
  ComPortCommand Command = ComPortCommand::Signature;
  std::uint32_t Value = 0;
  bool operator==(const ComPortNotice& other) const { return Command == other.Command && Value == other.Value; }
};

class TelnetCodec {
 public:
  // One side of an option (RFC 1143): ours (we WILL) or the server's (it WILLs, we DO).
  enum class State : std::uint8_t { No, Yes, WantYes, WantNo };

  // A subnegotiation holds at most this many bytes between IAC SB and IAC SE; a longer one is
  // skipped whole.
  static constexpr std::size_t kMaxSubnegotiation = 64;

  // What received bytes gave: data bytes for the line's receive queue, bytes to send back at
  // once (answers to the server's option requests) and the server's COM port notices.
  struct Received {
    std::string Data;
    std::string Answers;
    std::vector<ComPortNotice> Notices;
  };

  // The client's requests at the start of a connection: BINARY both ways, SUPPRESS-GO-AHEAD
  // both ways, and that we speak the COM port option.
  std::string Start();

  // Reads bytes as they arrive, in any pieces: a command cut between two calls is kept.
  void Receive(std::string_view bytes, Received& out);

  // Data for the line: IAC doubled, and while we may not send 8-bit data, a carriage return
  // followed by NUL as the network virtual terminal wants it.
  std::string EncodeData(std::string_view data) const;
  // IAC SB COM-PORT-OPTION command value IAC SE, IAC doubled in the value.
  static std::string ComPort(ComPortCommand command, std::string_view value);
  static std::string ComPort(ComPortCommand command, std::uint8_t value);
  static std::string SetBaudRate(std::uint32_t baud);

  State Ours(std::uint8_t option) const { return ours_[option]; }
  State Theirs(std::uint8_t option) const { return theirs_[option]; }
  // The server agreed to the COM port option / refused it after we asked.
  bool ComPortAccepted() const { return ours_[telnet::kComPortOption] == State::Yes; }
  bool ComPortRefused() const { return comPortRefused_; }
  // Subnegotiations of the COM port option that were too long, of the wrong length for their
  // command, or of a command we do not know: skipped.
  int Malformed() const { return malformed_; }

 private:
  enum class Step : std::uint8_t { Data, Iac, Verb, SbOption, Sb, SbIac };

  void Command(std::uint8_t verb, std::uint8_t option, std::string& answers);
  void EndSubnegotiation(Received& out);
  void DataByte(std::uint8_t byte, std::string& data);

  std::array<State, 256> ours_{};
  std::array<State, 256> theirs_{};
  bool comPortRefused_ = false;
  int malformed_ = 0;

  Step step_ = Step::Data;
  std::uint8_t verb_ = 0;
  std::uint8_t sbOption_ = 0;
  std::string sb_;
  bool sbTooLong_ = false;
  bool afterCr_ = false;  // the last data byte was a carriage return (NVT's CR NUL)
};

}  // namespace veltor
