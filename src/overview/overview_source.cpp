/*
 * Turns the text of an overview source into an OverviewSource, and back again. The start of the
 * text picks the branch, which checks its parts one after the other; the first bad part ends the
 * parse through Fail with a reason. A source that is returned has therefore passed every check of
 * its branch. Broker sources can be read only in builds with VELTOR_OVERVIEW_BROKER.
 */
#include "overview/overview_source.h"

#include <stdexcept>

#include "bus/bus_poller.h"
#include "serial/network_port_address.h"

#ifdef VELTOR_OVERVIEW_BROKER
#include "gateway/mqtt_client.h"
#include "gateway/topics.h"
#endif

namespace veltor {
namespace {

std::optional<OverviewSource> Fail(std::string* problem, std::string why) {
  if (problem) *problem = std::move(why);
  return std::nullopt;
}

bool StartsWith(const std::string& text, const char* head) { return text.rfind(head, 0) == 0; }

}  // namespace

QString OverviewSource::Text() const {
  if (What == Kind::Broker) return QString::fromStdString(BrokerUrl + "/" + Prefix);
  QString numbers;
  // Each number is written singly, so a range is not restored: 12-14 comes out as 12,13,14.
  for (const std::int32_t n : Numbers) numbers += (numbers.isEmpty() ? "" : ",") + QString::number(n);
  return QStringLiteral("bus:%1:%2").arg(Port, numbers);
}

std::optional<OverviewSource> ParseOverviewSource(const std::string& text, std::string* problem) {
  OverviewSource source;
  if (StartsWith(text, "bus:")) {
    // The port may hold colons itself (tcp://HOST:PORT): the numbers follow the last one.
    const std::size_t last = text.rfind(':');
    // The colon of "bus:" is at index 3, so a last colon there means that no second one follows.
    // In bus:/dev/ttyUSB0:7 the last colon is at 16, and the port is the 12 characters from index
    // 4.
    if (last <= 3) return Fail(problem, "a bus source is bus:PORT:NUMBERS, such as bus:/dev/ttyUSB0:7,8,12-15");
    const std::string port = text.substr(4, last - 4);
    if (port.empty()) return Fail(problem, "the bus source names no port");
    if (IsNetworkPortName(port)) {
      const std::string why = NetworkPortNameProblem(port);
      if (!why.empty()) return Fail(problem, why);
    }
    try {
      // A bad list is reported by exception; it is turned into the problem text here, so the
      // caller sees nullopt as for the other errors.
      source.Numbers = ParseNumberList(text.substr(last + 1));
    } catch (const std::invalid_argument& error) {
      return Fail(problem, error.what());
    }
    if (source.Numbers.empty()) return Fail(problem, "the bus source names no device number");
    source.Port = QString::fromStdString(port);
    return source;
  }
  if (StartsWith(text, "mqtt://") || StartsWith(text, "mqtts://")) {
#ifdef VELTOR_OVERVIEW_BROKER
    const std::size_t hostStart = text.find("://") + 3;
    const std::size_t slash = text.find('/', hostStart);
    if (slash == std::string::npos || slash + 1 >= text.size()) {
      return Fail(problem, "a broker source is mqtt://HOST[:PORT]/PREFIX, such as mqtt://broker.plant/plant/hall2");
    }
    std::string why;
    source.BrokerUrl = text.substr(0, slash);
    if (!ParseBrokerAddress(source.BrokerUrl, &why)) return Fail(problem, why);
    source.Prefix = text.substr(slash + 1);
    if (const auto bad = TopicPrefixProblem(source.Prefix)) return Fail(problem, "the topic prefix: " + *bad);
    source.What = OverviewSource::Kind::Broker;
    return source;
#else
    return Fail(problem, "this console was built without MQTT");
#endif
  }
  return Fail(problem, "a source is bus:PORT:NUMBERS or mqtt://HOST[:PORT]/PREFIX");
}

}  // namespace veltor
