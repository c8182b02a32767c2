/*
 * Checks names for use in MQTT topics, builds the gateway's topics under PREFIX/BUS and reads unit
 * and command back out of a command topic. The checks return the problem as the end of a sentence,
 * for the caller to put the name before it, and nothing when the name will do. GatewayTopics does
 * not run them itself: a wildcard in the prefix or bus would end up in base_ and widen
 * CommandFilter. Command and ParseCommandTopic are each other's reverse and have to change
 * together.
 */
#include "gateway/topics.h"

#include <charconv>

namespace veltor {
namespace {

// Far below the protocol's 65535 bytes; a longer name is a mistake, not a plant.
constexpr std::size_t kMaxLevelBytes = 64;
// Counts the slashes too: three levels of 64 bytes make 194 and are too long.
constexpr std::size_t kMaxPrefixBytes = 192;

// The lead byte gives the length and the first bits, and each further byte adds six: C3 A9 gives
// 3, then 3 * 64 + 41 = 233, which is U+00E9.
bool ValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t point = 0;
    if (lead < 0x80) {
      length = 1;
      point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      point = lead & 0x07;
    } else {
      return false;
    }
    // Keeps the loop below from reading past the end when the text stops inside a character.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and points past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // kLeast is indexed by length. C0 AF would decode to 0x2F, a "/" in two bytes, and is refused
    // because two bytes must hold at least 0x80.
    if (point < kLeast[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

}  // namespace

std::optional<std::string> TopicLevelProblem(std::string_view level) {
  if (level.empty()) return "is empty";
  if (level.size() > kMaxLevelBytes) return "is longer than " + std::to_string(kMaxLevelBytes) + " bytes";
  if (!ValidUtf8(level)) return "is not UTF-8 text";
  // Looking at single bytes is enough, since every byte of a longer UTF-8 character is 0x80 or
  // more and cannot pass for one of these.
  for (const char c : level) {
    // Where char is signed, bytes from 0x80 up are negative and would count as control characters
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '+' || c == '#') return std::string("holds the wildcard \"") + c + "\"";
    if (c == '/') return "holds \"/\"";
    if (byte == 0) return "holds a NUL character";
    if (byte < 0x20 || byte == 0x7F) return "holds a control character";
    if (c == ' ') return "holds a blank";
  }
  // Topics starting with "$" belong to the broker ($SYS) and are not matched by "#".
  if (level.front() == '$') return "starts with \"$\"";
  return std::nullopt;
}

// A leading, trailing or doubled slash shows up as an empty level: "plant//hall2" gives "level 2
// is empty". An empty prefix fails at level 1.
std::optional<std::string> TopicPrefixProblem(std::string_view prefix) {
  if (prefix.size() > kMaxPrefixBytes) return "is longer than " + std::to_string(kMaxPrefixBytes) + " bytes";
  std::size_t start = 0;
  int levelIndex = 1;
  for (;;) {
    const std::size_t slash = prefix.find('/', start);
    const std::string_view level =
        prefix.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (const auto problem = TopicLevelProblem(level)) {
      return "level " + std::to_string(levelIndex) + " " + *problem;
    }
    if (slash == std::string_view::npos) return std::nullopt;
    start = slash + 1;
    ++levelIndex;
  }
}

// Takes what follows the last slash, so "/dev/ttyUSB0" gives "ttyUSB0". The result has 1 to 64
// bytes from a plain character set and so passes TopicLevelProblem.
std::string BusNameFromPortIdentity(std::string_view identity) {
  const std::size_t slash = identity.find_last_of('/');
  std::string_view last = slash == std::string_view::npos ? identity : identity.substr(slash + 1);
  // Keeps the end of a long name, not its beginning. Each byte later gives exactly one character,
  // so the limit still holds after the replacement.
  if (last.size() > kMaxLevelBytes) last = last.substr(last.size() - kMaxLevelBytes);
  std::string name;
  for (const char c : last) {
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    name += keep ? c : '_';
  }
  // Reached when the identity is empty or ends in a slash.
  if (name.empty()) name = "bus";
  return name;
}

GatewayTopics::GatewayTopics(std::string prefix, std::string bus) : base_(std::move(prefix) + "/" + std::move(bus)) {}

std::string GatewayTopics::Gateway() const { return base_ + "/gateway"; }

std::string GatewayTopics::Commands() const { return base_ + "/commands"; }
std::string GatewayTopics::Device(std::int32_t number) const { return base_ + "/" + std::to_string(number); }
std::string GatewayTopics::State(std::int32_t number) const { return Device(number) + "/state"; }
std::string GatewayTopics::Availability(std::int32_t number) const { return Device(number) + "/availability"; }
std::string GatewayTopics::Event(std::int32_t number) const { return Device(number) + "/event"; }
std::string GatewayTopics::Result(std::int32_t number) const { return Device(number) + "/set/result"; }
std::string GatewayTopics::Command(std::int32_t number, CommandTopic command) const {
  // Any command other than Starter gets the protection topic, so a new command needs its own case
  // here.
  return Device(number) + (command == CommandTopic::Starter ? "/set/starter" : "/set/protection");
}
// The last "+" also matches the "/set/result" topics; ParseCommandTopic returns nothing for those.
std::string GatewayTopics::CommandFilter() const { return base_ + "/+/set/+"; }

std::optional<GatewayTopics::CommandAddress> GatewayTopics::ParseCommandTopic(std::string_view topic) const {
  // The length comes first so that the index behind base_ is valid. Asking for the slash keeps
  // "veltor/line10/7/set/starter" away from the base "veltor/line1".
  if (topic.size() <= base_.size() + 1 || topic.substr(0, base_.size()) != base_ || topic[base_.size()] != '/') {
    return std::nullopt;
  }
  topic.remove_prefix(base_.size() + 1);
  const std::size_t slash = topic.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view numberText = topic.substr(0, slash);
  const std::string_view leaf = topic.substr(slash + 1);
  // Without leading zeros each unit has one spelling: "7" is taken, "07" and "0" are not.
  if (numberText.empty() || numberText.size() > 3 || numberText.front() == '0') return std::nullopt;
  std::int32_t number = 0;
  const auto [end, error] = std::from_chars(numberText.data(), numberText.data() + numberText.size(), number);
  // The test on `end` refuses "7a", where parsing stops early; the range refuses "-1" and "256".
  if (error != std::errc() || end != numberText.data() + numberText.size() || number < 1 || number > 255) {
    return std::nullopt;
  }
  if (leaf == "set/starter") return CommandAddress{number, CommandTopic::Starter};
  if (leaf == "set/protection") return CommandAddress{number, CommandTopic::Protection};
  return std::nullopt;
}

}  // namespace veltor
