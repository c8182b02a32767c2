/*
 * Turns the telnet byte stream of a serial device server into line data, answers and notices, and
 * builds the bytes to send. Receive is a state machine that takes one byte at a time and hands it
 * to DataByte, Command or EndSubnegotiation. All its progress lives in members, so input may be
 * cut anywhere. Start marks options as asked for, Command settles them, and the BINARY states it
 * leaves decide how DataByte and EncodeData treat a carriage return.
 */
#include "serial/telnet_codec.h"

namespace veltor {

namespace {

using telnet::kIac;

// What we take: 8-bit data and no go-aheads both ways; the COM port option is ours to speak.
bool WeOffer(std::uint8_t option) {
  return option == telnet::kBinary || option == telnet::kSuppressGoAhead || option == telnet::kComPortOption;
}
bool WeAccept(std::uint8_t option) { return option == telnet::kBinary || option == telnet::kSuppressGoAhead; }

std::string Verb(std::uint8_t verb, std::uint8_t option) {
  return std::string{static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

// The length of each notice's value; -1 for any (the signature's text).
int ValueLength(ComPortCommand command) {
  switch (command) {
    case ComPortCommand::Signature:
      return -1;
    case ComPortCommand::SetBaudRate:
      return 4;
    case ComPortCommand::FlowControlSuspend:
    case ComPortCommand::FlowControlResume:
      return 0;
    case ComPortCommand::SetDataSize:
    case ComPortCommand::SetParity:
    case ComPortCommand::SetStopSize:
    case ComPortCommand::SetControl:
    case ComPortCommand::NotifyLineState:
    case ComPortCommand::NotifyModemState:
    case ComPortCommand::SetLineStateMask:
    case ComPortCommand::SetModemStateMask:
    case ComPortCommand::PurgeData:
      return 1;
  }
  // Reached only by a value outside the enum; EndSubnegotiation checks the code's range before it
  // asks.
  return -2;
}

constexpr std::uint8_t kLastCommand = static_cast<std::uint8_t>(ComPortCommand::PurgeData);

}  // namespace

std::string TelnetCodec::Start() {
  std::string out;
  auto ask = [&](std::array<State, 256>& side, std::uint8_t verb, std::uint8_t option) {
    // Only an option that is off is asked for, so a second call does not repeat a request that is
    // pending or agreed. WantYes is how Command later tells the server's answer from a request of
    // its own.
    if (side[option] != State::No) return;
    side[option] = State::WantYes;
    out += Verb(verb, option);
  };
  ask(ours_, telnet::kWill, telnet::kBinary);
  ask(theirs_, telnet::kDo, telnet::kBinary);
  ask(ours_, telnet::kWill, telnet::kSuppressGoAhead);
  ask(theirs_, telnet::kDo, telnet::kSuppressGoAhead);
  ask(ours_, telnet::kWill, telnet::kComPortOption);
  return out;
}

void TelnetCodec::Receive(std::string_view bytes, Received& out) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    switch (step_) {
      case Step::Data:
        if (byte == kIac) {
          step_ = Step::Iac;
        } else {
          DataByte(byte, out.Data);
        }
        break;
      case Step::Iac:
        if (byte == kIac) {
          DataByte(byte, out.Data);
          // 255 was handled above, so this takes 251 to 254: WILL, WONT, DO and DONT, the commands
          // followed by an option byte.
          step_ = Step::Data;
        } else if (byte >= telnet::kWill) {
          verb_ = byte;
          step_ = Step::Verb;
        } else if (byte == telnet::kSb) {
          step_ = Step::SbOption;
        } else {
          step_ = Step::Data;  // NOP, GA, DM and the rest mean nothing to a serial line
        }
        break;
      case Step::Verb:
        Command(verb_, byte, out.Answers);
        step_ = Step::Data;
        break;
      case Step::SbOption:
        sbOption_ = byte;
        sb_.clear();
        sbTooLong_ = false;
        step_ = Step::Sb;
        break;
      case Step::Sb:
        if (byte == kIac) {
          step_ = Step::SbIac;
        } else if (sb_.size() < kMaxSubnegotiation) {
          sb_.push_back(static_cast<char>(byte));
        } else {
          // The rest is still read to find IAC SE; only the storing stops, and the flag makes
          // EndSubnegotiation drop the whole.
          sbTooLong_ = true;
        }
        break;
      case Step::SbIac:
        if (byte == telnet::kSe) {
          EndSubnegotiation(out);
          step_ = Step::Data;
        } else if (byte == kIac) {
          if (sb_.size() < kMaxSubnegotiation) {
            sb_.push_back(static_cast<char>(byte));
          } else {
            sbTooLong_ = true;
          }
          step_ = Step::Sb;
        } else {
          // A command inside a subnegotiation ends it unfinished; the command itself counts.
          if (sbOption_ == telnet::kComPortOption) ++malformed_;
          step_ = Step::Iac;
          // Steps back so that the loop reads this byte again, now as the command after an IAC. At
          // index 0 the unsigned index wraps and the loop's increment brings it back to 0.
          --i;
        }
        break;
    }
  }
}

// Until the server sends binary, the NUL after a carriage return is padding: 0D 00 41 gives 0D 41.
// The flag is a member because the pair may be split between two calls. In binary a NUL is data
// and is kept.
void TelnetCodec::DataByte(std::uint8_t byte, std::string& data) {
  if (theirs_[telnet::kBinary] != State::Yes) {
    const bool padding = afterCr_ && byte == 0;
    afterCr_ = byte == '\r';
    if (padding) return;
  }
  data.push_back(static_cast<char>(byte));
}

// Answers only what changes a state or must be refused, so the two ends cannot answer each other
// for ever. DO 44 after Start finds WantYes and turns it to Yes silently; WILL 1 (echo) finds No,
// is not wanted and gets DONT 1.
void TelnetCodec::Command(std::uint8_t verb, std::uint8_t option, std::string& answers) {
  const bool enable = verb == telnet::kWill || verb == telnet::kDo;
  // WILL and WONT are about the server's side, DO and DONT about ours.
  const bool theirSide = verb == telnet::kWill || verb == telnet::kWont;
  State& state = theirSide ? theirs_[option] : ours_[option];
  const bool wanted = theirSide ? WeAccept(option) : WeOffer(option);
  const std::uint8_t yes = theirSide ? telnet::kDo : telnet::kWill;
  const std::uint8_t no = theirSide ? telnet::kDont : telnet::kWont;
  if (enable) {
    switch (state) {
      case State::No:
        state = wanted ? State::Yes : State::No;
        answers += Verb(wanted ? yes : no, option);
        break;
      case State::WantYes:
        state = State::Yes;
        break;
      case State::WantNo:
        state = State::No;  // an answer that contradicts our request: take it as off
        break;
      case State::Yes:
        break;
    }
  } else {
    switch (state) {
      case State::Yes:
        state = State::No;
        answers += Verb(no, option);
        break;
      case State::WantYes:
        state = State::No;
        // Set only when our pending offer is turned down. A DONT after the server had agreed goes
        // through the Yes case and leaves this flag alone.
        if (!theirSide && option == telnet::kComPortOption) comPortRefused_ = true;
        break;
      case State::WantNo:
        state = State::No;
        break;
      case State::No:
        break;
    }
  }
}

void TelnetCodec::EndSubnegotiation(Received& out) {
  if (sbOption_ != telnet::kComPortOption) return;  // an option we refused: nothing to read
  if (sbTooLong_ || sb_.empty()) {
    ++malformed_;
    return;
  }
  const auto code = static_cast<std::uint8_t>(sb_[0]);
  // The lower bound is tested first, as the subtraction would go negative for a smaller code. Code
  // 101 gives 1, SetBaudRate; 112 is the last one taken.
  if (code < telnet::kServerCodeOffset || code - telnet::kServerCodeOffset > kLastCommand) {
    ++malformed_;
    return;
  }
  const auto command = static_cast<ComPortCommand>(code - telnet::kServerCodeOffset);
  const std::string_view value = std::string_view(sb_).substr(1);
  const int length = ValueLength(command);
  if (length >= 0 && value.size() != static_cast<std::size_t>(length)) {
    ++malformed_;
    return;
  }
  ComPortNotice notice;
  notice.Command = command;
  if (length > 0) {
    // Most significant byte first: 00 00 25 80 gives 0x2580, 9600. The cast keeps a byte such as
    // 80 from being sign-extended where char is signed.
    for (const char c : value) notice.Value = (notice.Value << 8) | static_cast<std::uint8_t>(c);
  }
  out.Notices.push_back(notice);
}

std::string TelnetCodec::EncodeData(std::string_view data) const {
  const bool binary = ours_[telnet::kBinary] == State::Yes;
  std::string out;
  out.reserve(data.size() + 4);
  for (const char c : data) {
    out.push_back(c);
    // A lone 255 would be read by the server as the start of a command.
    if (static_cast<std::uint8_t>(c) == kIac) {
      out.push_back(c);
    } else if (c == '\r' && !binary) {
      out.push_back('\0');
    }
  }
  return out;
}

std::string TelnetCodec::ComPort(ComPortCommand command, std::string_view value) {
  std::string out{static_cast<char>(kIac), static_cast<char>(telnet::kSb), static_cast<char>(telnet::kComPortOption),
                  static_cast<char>(command)};
  for (const char c : value) {
    out.push_back(c);
    if (static_cast<std::uint8_t>(c) == kIac) out.push_back(c);
  }
  out.push_back(static_cast<char>(kIac));
  out.push_back(static_cast<char>(telnet::kSe));
  return out;
}

std::string TelnetCodec::ComPort(ComPortCommand command, std::uint8_t value) {
  // A string of length one, so that a value of 0 is still sent as a byte.
  return ComPort(command, std::string(1, static_cast<char>(value)));
}

std::string TelnetCodec::SetBaudRate(std::uint32_t baud) {
  // Four bytes in network order, whatever the machine's own order: 115200 is 0x0001C200 and goes
  // out as 00 01 C2 00.
  const std::string value{static_cast<char>(baud >> 24), static_cast<char>((baud >> 16) & 0xFF),
                          static_cast<char>((baud >> 8) & 0xFF), static_cast<char>(baud & 0xFF)};
  return ComPort(ComPortCommand::SetBaudRate, value);
}

}  // namespace veltor
