// Fuzzes what a serial device server sends and what names a user gives for one. The last byte
// picks the reader:
//   even: the bytes as received by the telnet codec, in pieces whose sizes the input chooses;
//         the same bytes in one piece must give the same data, answers and notices; answers are
//         whole option commands only, never an answer to an answer (at most one per request),
//         and every notice is of a known command;
//   odd:  the bytes as a port name: a name that reads back must be well-formed and give itself
//         again from its canonical form.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "serial/network_port_address.h"
#include "serial/telnet_codec.h"

namespace {

using namespace veltor;

void Check(bool condition) {
  if (!condition) std::abort();
}

void Telnet(std::string_view input) {
  if (input.empty()) return;
  // The first byte sets the piece size (1 to 16), the rest is the stream.
  const std::size_t piece = static_cast<std::uint8_t>(input[0]) % 16 + 1;
  const std::string_view stream = input.substr(1);

  TelnetCodec whole;
  whole.Start();
  TelnetCodec::Received all;
  whole.Receive(stream, all);

  TelnetCodec cut;
  cut.Start();
  TelnetCodec::Received parts;
  for (std::size_t i = 0; i < stream.size(); i += piece) cut.Receive(stream.substr(i, piece), parts);

  Check(all.Data == parts.Data);
  Check(all.Answers == parts.Answers);
  Check(all.Notices == parts.Notices);
  Check(whole.Malformed() == cut.Malformed());
  Check(all.Data.size() <= stream.size());
  // Answers are IAC verb option triples, each a reply to one request of the server's.
  Check(all.Answers.size() % 3 == 0);
  std::size_t requests = 0;
  for (std::size_t i = 0; i + 2 < stream.size(); ++i) {
    if (static_cast<std::uint8_t>(stream[i]) == telnet::kIac) ++requests;
  }
  Check(all.Answers.size() / 3 <= requests);
  for (std::size_t i = 0; i < all.Answers.size(); i += 3) {
    Check(static_cast<std::uint8_t>(all.Answers[i]) == telnet::kIac);
    const auto verb = static_cast<std::uint8_t>(all.Answers[i + 1]);
    Check(verb >= telnet::kWill && verb <= telnet::kDont);
  }
  for (const ComPortNotice& notice : all.Notices) {
    Check(static_cast<std::uint8_t>(notice.Command) <= static_cast<std::uint8_t>(ComPortCommand::PurgeData));
    if (notice.Command != ComPortCommand::SetBaudRate) Check(notice.Value <= 0xFF);
  }
  // What we would send back stays unambiguous: every IAC in data is doubled.
  const std::string encoded = whole.EncodeData(all.Data);
  TelnetCodec reader;
  reader.Start();
  TelnetCodec::Received setup;
  reader.Receive(std::string{static_cast<char>(telnet::kIac), static_cast<char>(telnet::kWill), 0}, setup);
  TelnetCodec::Received back;
  reader.Receive(encoded, back);
  if (whole.Ours(telnet::kBinary) == TelnetCodec::State::Yes) Check(back.Data == all.Data);
  Check(back.Answers.empty() && back.Notices.empty());
}

void Name(std::string_view input) {
  std::string problem;
  const auto address = ParseNetworkPortName(input, &problem);
  if (!address) {
    Check(!problem.empty());
    return;
  }
  Check(IsNetworkPortName(input));
  Check(address->Port >= 1);
  Check(!address->Host.empty() && address->Host.size() <= 253);
  for (const char c : address->Host) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '.' || c == ':';
    Check(allowed);
  }
  const std::string canonical = NetworkPortName(*address);
  const auto again = ParseNetworkPortName(canonical);
  Check(again && again->Host == address->Host && again->Port == address->Port && again->Protocol == address->Protocol);
  Check(NetworkPortNameProblem(input).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size - 1);
  if (data[size - 1] % 2 == 0) {
    Telnet(input);
  } else {
    Name(input);
  }
  return 0;
}
