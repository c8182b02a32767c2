// The gateway through a serial device server: Debian's ser2net on loopback in front of the
// simulator's line, a real Mosquitto broker, and `veltor-cli gateway -p rfc2217://…` between
// them; the unit's state published as through a USB converter, under the server's address as
// the bus name, and the server killed and started again as a pulled and re-plugged adapter.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <memory>

#include "support/gateway_process.h"
#include "support/mosquitto_broker.h"
#include "support/ser2net_process.h"
#include "support/sim_process.h"

namespace veltor::test {
namespace {

QJsonObject Json(const ReceivedMessage& message) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(message.Payload)).object();
}

TEST(NetworkGatewayE2e, PublishesTheUnitThroughRfc2217AndOutlivesTheServer) {
  if (!MosquittoInstalled()) GTEST_SKIP() << "mosquitto is not installed";
  if (!HaveSer2net()) GTEST_SKIP() << "ser2net is not installed (" << kSer2netProgram << ")";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString line = dir.filePath(QStringLiteral("line"));
  SimProcess sim(QStringLiteral(VELTOR_SIM_PROGRAM), {"--link", line, "--number", "7", "--quiet"});
  ASSERT_TRUE(sim.Start()) << sim.Error().toStdString();
  ASSERT_EQ(sim.Command("load 50 60 70").left(2), "ok");
  Ser2netProcess server(line);
  ASSERT_TRUE(server.Start()) << server.Error().toStdString();
  MosquittoBroker broker;
  ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();

  GatewayProcess gateway(QStringLiteral(VELTOR_GATEWAY_PROGRAM),
                         {"-p", server.Rfc2217Name(), "-n", "7", "--mqtt", broker.Url(), "--topic-prefix", "net"});
  ASSERT_TRUE(gateway.Start());
  const std::string base = "net/127.0.0.1_" + std::to_string(server.Rfc2217Port());
  TestSubscriber dashboard;
  ASSERT_TRUE(dashboard.Connect(broker.Port(), "net/#"));
  ReceivedMessage state;
  ASSERT_TRUE(dashboard.WaitFor(base + "/7/state", [](const ReceivedMessage&) { return true; }, 6000, 0, &state))
      << gateway.Errors().toStdString();
  const QJsonObject values = Json(state);
  EXPECT_NEAR(values.value("phase_a").toInt(), 50, 2) << state.Payload;
  EXPECT_NEAR(values.value("phase_b").toInt(), 60, 2) << state.Payload;
  EXPECT_NEAR(values.value("phase_c").toInt(), 70, 2) << state.Payload;
  EXPECT_EQ(values.value("protection").toInt(), 100);
  EXPECT_EQ(values.value("link").toString(), "ok");
  ASSERT_TRUE(dashboard.WaitFor(base + "/7/availability",
                                [](const ReceivedMessage& m) { return m.Payload == "online"; }, 2000));

  // The server gone: the unit offline; the server back: the unit online with new states.
  std::size_t mark = dashboard.Count();
  server.Kill();
  ASSERT_TRUE(dashboard.WaitFor(base + "/7/availability",
                                [](const ReceivedMessage& m) { return m.Payload == "offline"; }, 3000, mark))
      << gateway.Errors().toStdString();
  ASSERT_TRUE(server.Start()) << server.Error().toStdString();
  mark = dashboard.Count();
  ASSERT_TRUE(dashboard.WaitFor(base + "/7/state", [](const ReceivedMessage&) { return true; }, 8000, mark))
      << gateway.Errors().toStdString();
  EXPECT_TRUE(gateway.Running());
  EXPECT_EQ(gateway.Terminate(), 0);
}

}  // namespace
}  // namespace veltor::test
