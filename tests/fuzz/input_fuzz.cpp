// Fuzzes every reader of outside input above the line: what arrives from the broker (command
// topics and payloads, through the gateway's own rules), the names and addresses given on the
// command line (topic prefix and bus, broker address, device number lists, device numbers,
// protection currents, seconds) and the adapter identities that become bus names.
//
// The first byte picks the reader, the rest is its input; each reader's promises are checked
// against an independent reading or a round trip.

#include <fuzzer/FuzzedDataProvider.h>

#include <CLI/CLI.hpp>
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bus/bus_poller.h"
#include "cli/common_options.h"
#include "cli/commands.h"
#include "gateway/gateway.h"
#include "gateway/gateway_command.h"
#include "gateway/mqtt_client.h"
#include "gateway/topics.h"
#include "toolkit/text_formats.h"

namespace {

using namespace veltor;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Removes at most one line end: stop followed by CR LF becomes stop, but of two line feeds the
// first stays. The LF goes first, since only then is the CR the last character.
std::string WithoutLineEnd(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

void CommandPayload(const std::string& payload) {
  // Each payload is tried under both topics, so a starter word on the protection topic, or a
  // number on the starter topic, must come back as a refusal.
  for (const CommandTopic topic : {CommandTopic::Starter, CommandTopic::Protection}) {
    const GatewayCommand command = ParseGatewayCommand(topic, payload);
    const std::string bare = WithoutLineEnd(payload);
    if (const auto* refusal = std::get_if<CommandRefusal>(&command)) {
      Check(!refusal->Reason.empty());
    } else if (const auto* starter = std::get_if<StarterCommand>(&command)) {
      Check(topic == CommandTopic::Starter && bare == (starter->Start ? "start" : "stop"));
    } else {
      const std::int32_t amps = std::get<ProtectionCommand>(command).Amps;
      Check(topic == CommandTopic::Protection && amps >= 5 && amps <= 200);
      // The digit and length tests come first so that std::stoi cannot throw. The comparison is by
      // value, so 050 would match 50 amps.
      Check(AllDigits(bare) && bare.size() <= 3 && std::stoi(bare) == amps);
    }
  }
}

void CommandTopicName(const std::string& topic) {
  const GatewayTopics topics("plant/veltor", "bus1");
  const auto address = topics.ParseCommandTopic(topic);
  if (!address) return;
  Check(address->Number >= 1 && address->Number <= 255);
  // Rebuilding the topic from the parsed parts must give the same text, so each unit and command
  // has a single accepted spelling; 7 and 007 cannot both pass.
  Check(topics.Command(address->Number, address->Command) == topic);
}

void Names(const std::string& name) {
  if (!TopicLevelProblem(name)) {
    Check(!name.empty() && name.size() <= 64 && name.front() != '$');
    for (const char c : name) {
      // The cast keeps bytes from 0x80 up, as in UTF-8 names, from counting as negative and
      // failing the control character test where char is signed.
      Check(c != '+' && c != '#' && c != '/' && c != ' ' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    }
  }
  if (!TopicPrefixProblem(name)) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t slash = name.find('/', start);
      // Each level of an accepted prefix must be valid by itself. For a//b the second round takes
      // an empty piece, so such a prefix has to be refused.
      Check(!TopicLevelProblem(name.substr(start, slash == std::string::npos ? std::string::npos : slash - start)));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
  }
  Check(!TopicLevelProblem(BusNameFromPortIdentity(name)));
}

void BrokerUrl(const std::string& url) {
  std::string problem;
  const auto address = ParseBrokerAddress(url, &problem);
  if (!address) {
    Check(!problem.empty());
    return;
  }
  Check(!address->Host.empty() && address->Port >= 1 && address->Port <= 65535);
  Check(url.find('@') == std::string::npos);
  Check(address->Tls == (url.rfind("mqtts://", 0) == 0));
}

void NumberList(const std::string& text) {
  std::vector<std::int32_t> numbers;
  try {
    // Only std::invalid_argument counts as a refusal; a std::out_of_range, say from an oversized
    // number, would escape and end the run.
    numbers = ParseNumberList(text);
  } catch (const std::invalid_argument& e) {
    Check(e.what()[0] != '\0');
    return;
  }
  Check(!numbers.empty());
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    Check(numbers[i] >= 1 && numbers[i] <= 255);
    for (std::size_t k = 0; k < i; ++k) Check(numbers[k] != numbers[i]);
  }
}

void OptionValues(const std::string& text) {
  try {
    const std::int32_t number = cli::CheckDeviceNumber(text);
    Check(number >= 1 && number <= 255);
  } catch (const std::invalid_argument&) {
  }
  try {
    const std::int32_t amps = cli::CheckProtectionCurrent(text);
    Check(amps >= 5 && amps <= 200);
  } catch (const std::invalid_argument&) {
  }
  std::string seconds = text;
  const std::string refusal = cli::SecondsAtMost(3600)(seconds);
  if (refusal.empty()) {
    // Reads the original text, as the validator was handed a copy it may rewrite. NaN fails the
    // comparison below, so accepting it would stop the run.
    const double value = std::strtod(text.c_str(), nullptr);
    Check(value > 0 && value <= 3600);
  }
}

// A message from the broker through the gateway's rules: whatever it is, every result is one
// valid JSON object for the unit of the topic, and only a checked command reaches the queue.
void BrokerMessage(FuzzedDataProvider& input) {
  std::vector<std::string> published;
  std::vector<BusCommand> queued;
  Gateway gateway(
      GatewayTopics("veltor", "bus1"), {7, 8}, true,
      [&](const std::string& topic, const std::string& payload, int, bool) {
        published.push_back(topic + " " + payload);
        return true;
      },
      [&](std::int32_t, const BusCommand& command) {
        queued.push_back(command);
        return CommandQueueAnswer::Queued;
      },
      [] { return std::int64_t{1766381400000}; });
  RotationRecord record;
  record.Number = 7;
  record.Rotation = 1;
  record.Mode = input.ConsumeBool() ? 1 : 0;
  record.Starter = 1;
  gateway.Record(record);
  // Drops whatever recording unit 7 published, so that the checks below see only the reaction to
  // the message.
  published.clear();
  const bool retained = input.ConsumeBool();
  // The two flags come from the end of the input, the topic from its front; a backslash followed
  // by anything but another backslash ends the topic early. The payload takes all that remains, so
  // it has to be read last.
  std::string topic = "veltor/bus1/" + input.ConsumeRandomLengthString(16);
  const std::string payload = input.ConsumeRemainingBytesAsString();
  gateway.Message(topic, payload, retained);
  for (const std::string& message : published) {
    const std::size_t blank = message.find(' ');
    const std::string resultTopic = message.substr(0, blank);
    Check(resultTopic.size() > 11 && resultTopic.compare(resultTopic.size() - 11, 11, "/set/result") == 0);
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromStdString(message.substr(blank + 1)), &error);
    Check(error.error == QJsonParseError::NoError && json.isObject());
    Check(json.object().value(QStringLiteral("ok")).toBool() == false);
  }
  for (const BusCommand& command : queued) {
    Check(!retained && record.Mode == 1);
    if (!command.Starter()) Check(command.Amps >= 5 && command.Amps <= 200);
  }
  // One message leads to a refusal, a queued command or nothing, but not to both.
  Check(published.size() + queued.size() <= 1);
}

void Text(const std::string& text) {
  QJsonParseError error{};
  // The brackets make the string a whole document, since QJsonDocument takes an array or object at
  // the top. Whatever the bytes, even malformed UTF-8, the result must parse.
  const QJsonDocument json =
      QJsonDocument::fromJson(QByteArray::fromStdString("[" + JsonString(text) + "]"), &error);
  Check(error.error == QJsonParseError::NoError);
  // Printable ASCII comes back as it was.
  bool plain = true;
  for (const char c : text) plain = plain && c >= 0x20 && c < 0x7F;
  if (plain) Check(json.array().at(0).toString().toStdString() == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // FuzzedDataProvider takes integers from the end of the input, so the last byte modulo 8 picks
  // the reader and the front is left for it: the text start followed by a byte 0 runs
  // CommandPayload on start. Empty input gives case 0 with an empty text.
  switch (input.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: CommandPayload(input.ConsumeRemainingBytesAsString()); break;
    case 1: CommandTopicName(input.ConsumeRemainingBytesAsString()); break;
    case 2: Names(input.ConsumeRemainingBytesAsString()); break;
    case 3: BrokerUrl(input.ConsumeRemainingBytesAsString()); break;
    case 4: NumberList(input.ConsumeRemainingBytesAsString()); break;
    case 5: OptionValues(input.ConsumeRemainingBytesAsString()); break;
    case 6: BrokerMessage(input); break;
    default: Text(input.ConsumeRemainingBytesAsString()); break;
  }
  return 0;
}
