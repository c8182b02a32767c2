/*
 * Turns MQTT messages from the gateways into calls on an OverviewSink. The constructor prepares
 * the client with its subscriptions and callbacks, and Start sets it going. Each incoming message
 * then passes through Message, which splits the topic into bus, unit and leaf and picks the sink
 * call, remembering nothing between messages. Commands go the other way through SendCommand, and
 * their outcome comes back as a message on set/result.
 */
#include "overview/broker_source.h"

#include <unistd.h>

#include <QHostInfo>
#include <QStringList>

#include "gateway/mqtt_client.h"

namespace veltor {
namespace {

// 1 to 255, written without leading zeros, as the gateways write it.
std::optional<std::int32_t> UnitNumber(const QString& text) {
  if (text.isEmpty() || text.size() > 3 || text.startsWith(QLatin1Char('0'))) return std::nullopt;
  bool ok = false;
  const int n = text.toInt(&ok);
  if (!ok || n < 1 || n > 255) return std::nullopt;
  // toInt also takes a sign, so "+7" gives 7 and gets this far; only plain digits may pass, or one
  // unit could be known under two topics.
  for (const QChar c : text) {
    if (!c.isDigit()) return std::nullopt;
  }
  return n;
}

}  // namespace

BrokerSource::BrokerSource(const MqttSettings& settings, std::string prefix, OverviewSink& sink, QObject* parent)
    : QObject(parent), prefix_(std::move(prefix)), sink_(sink) {
  MqttSettings mine = settings;
  // Unique per console, so that two consoles of a plant never throw each other off the broker.
  mine.ClientId = "veltor-console-" + QHostInfo::localHostName().toStdString() + "-" + std::to_string(::getpid());
  // A broker publishes a client's will when its connection breaks; the console takes none over
  // from the settings.
  mine.WillTopic.clear();
  mine.LongestPayload = kLongestPayload;
  client_ = std::make_unique<MqttClient>(mine, this);
  const std::string p = prefix_ + "/";
  // Each plus sign stands for exactly one level: the first two filters match per bus, the others
  // per unit, as in line1/7/state under the prefix.
  client_->SetSubscriptions({p + "+/gateway", p + "+/commands", p + "+/+/state", p + "+/+/availability",
                             p + "+/+/event", p + "+/+/set/result"});
  client_->OnConnected = [this] {
    sink_.SourceStatus(QStringLiteral("Connected to the broker; the gateways under %1").arg(QString::fromStdString(prefix_)));
  };
  client_->OnDisconnected = [this](const std::string& why) {
    sink_.SourceStatus(QStringLiteral("Broker not reachable (%1); trying again").arg(QString::fromStdString(why)));
  };
  client_->OnMessage = [this](const std::string& topic, const std::string& payload, bool /*retained*/) {
    Message(topic, payload);
  };
}

BrokerSource::~BrokerSource() { Stop(); }

bool BrokerSource::Start(QString* error) {
  // True means only that the client has started; whether the broker can be reached is told later,
  // through OnConnected or OnDisconnected.
  if (client_->Start()) {
    sink_.SourceStatus(QStringLiteral("Connecting to the broker"));
    return true;
  }
  if (error) *error = QString::fromStdString(client_->Error());
  return false;
}

void BrokerSource::Stop() {
  if (client_) client_->Stop(500);
}

bool BrokerSource::Connected() const { return client_->Connected(); }

bool BrokerSource::SendCommand(const UnitKey& unit, const QString& command, const QString& payload) {
  const std::string topic = prefix_ + "/" + unit.Bus.toStdString() + "/" + std::to_string(unit.Number) + "/set/" +
                            command.toStdString();
  return client_->Publish(topic, payload.toStdString(), 1, false);
}

void BrokerSource::Message(const std::string& topic, const std::string& payload) {
  const std::string head = prefix_ + "/";
  // Searching from position 0 matches only at the start. The prefix is cut off before the split,
  // as it may hold slashes itself.
  if (topic.rfind(head, 0) != 0) return;
  const QStringList levels = QString::fromStdString(topic.substr(head.size())).split(QLatin1Char('/'));
  if (levels.size() < 2 || levels[0].isEmpty()) return;
  const QString& bus = levels[0];
  const QString text = QString::fromStdString(payload).trimmed();
  if (levels.size() == 2) {
    if (levels[1] == QLatin1String("gateway")) {
      // Any message on this topic makes the bus known, but only the two exact words change its
      // availability; an empty or odd payload leaves that as it was.
      sink_.BusKnown(bus, false);
      if (text == QLatin1String("online") || text == QLatin1String("offline")) {
        sink_.GatewayAvailability(bus, text == QLatin1String("online"));
      }
    } else if (levels[1] == QLatin1String("commands")) {
      sink_.GatewayCommands(bus, text == QLatin1String("accepted"));
    }
    return;
  }
  const auto number = UnitNumber(levels[1]);
  if (!number) return;
  const UnitKey key{bus, *number};
  const QString leaf = levels.mid(2).join(QLatin1Char('/'));
  if (leaf == QLatin1String("state")) {
    UnitLabels labels;
    if (const auto record = RecordFromStateJson(payload, *number, &labels)) sink_.UnitRecord(key, *record, labels);
  } else if (leaf == QLatin1String("availability")) {
    if (text == QLatin1String("online") || text == QLatin1String("offline")) {
      // No reason or time is taken from this topic, so an empty text and 0 go to the sink; the
      // connection events below pass on their own time.
      sink_.UnitAvailability(key, text == QLatin1String("online"), QString(), 0);
    }
  } else if (leaf == QLatin1String("event")) {
    const auto event = EventFromJson(payload, *number);
    if (!event) return;
    switch (event->What) {
      case UnitEvent::Kind::AlarmRaised:
      case UnitEvent::Kind::AlarmCleared:
        sink_.AlarmChange(key, event->Alarm, event->What == UnitEvent::Kind::AlarmRaised, event->Values, event->WallMs);
        break;
      case UnitEvent::Kind::ConnectionLost:
        sink_.UnitAvailability(key, false, event->Reason, event->WallMs);
        break;
      case UnitEvent::Kind::ConnectionRestored:
        sink_.UnitAvailability(key, true, QString(), event->WallMs);
        break;
    }
  } else if (leaf == QLatin1String("set/result")) {
    sink_.CommandResult(key, CommandResultText(payload));
  }
}

}  // namespace veltor
