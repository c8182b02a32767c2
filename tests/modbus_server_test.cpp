// The Modbus TCP server against clients of the test's own on loopback: frames split and joined
// over reads, malformed frames, the bound on clients, idle connections, a client that stops
// reading.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <memory>

#include "modbus/modbus_server.h"
#include "support/modbus_fakes.h"
#include "support/modbus_wait.h"

namespace veltor::modbus {
namespace {

// Read input registers 0 and 1 of unit 5, transaction id `id`; and its answer.
QByteArray ReadPhases(std::uint8_t id) {
  return QByteArray(1, 0) + QByteArray(1, static_cast<char>(id)) + QByteArray::fromHex("000000060504 00000002");
}
QByteArray Expected(std::uint8_t id) {
  return QByteArray(1, 0) + QByteArray(1, static_cast<char>(id)) + QByteArray::fromHex("00000007050404 000c000d");
}

class ModbusServerTest : public ::testing::Test {
 protected:
  void Start(ServerOptions options = {}) {
    units_.Units[5] = test::FullUnit();
    server_ = std::make_unique<ModbusServer>(units_, sink_, options);
    std::string error;
    ASSERT_TRUE(server_->Listen({"127.0.0.1", 0}, &error)) << error;
  }

  std::unique_ptr<QTcpSocket> Connect() {
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost("127.0.0.1", server_->Port());
    EXPECT_TRUE(test::RunEventsUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; }));
    return socket;
  }

  // Waits for `size` bytes of answer on `socket` and takes them.
  static QByteArray Take(QTcpSocket& socket, qint64 size) {
    test::RunEventsUntil([&] { return socket.bytesAvailable() >= size; });
    return socket.read(size);
  }

  static bool Closed(QTcpSocket& socket) {
    return test::RunEventsUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; });
  }

  test::FakeUnits units_;
  test::RecordingSink sink_;
  std::unique_ptr<ModbusServer> server_;
};

TEST_F(ModbusServerTest, AListenThatCannotBeMadeSaysWhy) {
  Start();
  ModbusServer second(units_, sink_, {});
  std::string error;
  EXPECT_FALSE(second.Listen({"127.0.0.1", server_->Port()}, &error));
  EXPECT_NE(error.find("127.0.0.1:" + std::to_string(server_->Port()) + ": "), std::string::npos) << error;
  error.clear();
  EXPECT_FALSE(second.Listen({"plc.example", 1502}, &error));
  EXPECT_NE(error.find("plc.example"), std::string::npos) << error;
}

TEST_F(ModbusServerTest, FramesSplitOrJoinedOverReadsAreAnsweredInOrder) {
  Start();
  auto client = Connect();
  const QByteArray one = ReadPhases(1);
  for (char byte : one) {
    client->write(&byte, 1);
    client->flush();
    test::RunEventsUntil([] { return false; }, 10);
  }
  EXPECT_EQ(Take(*client, 13).toHex(), Expected(1).toHex());

  client->write(ReadPhases(2) + ReadPhases(3) + ReadPhases(4).left(5));
  EXPECT_EQ(Take(*client, 26).toHex(), (Expected(2) + Expected(3)).toHex());
  client->write(ReadPhases(4).mid(5));
  EXPECT_EQ(Take(*client, 13).toHex(), Expected(4).toHex());
}

TEST_F(ModbusServerTest, AMalformedRequestIsAnsweredAndAnUnreadableHeaderClosesTheConnection) {
  Start();
  auto client = Connect();
  // Read of 0 registers: an exception, and the connection goes on.
  client->write(QByteArray::fromHex("000900000006050400000000"));
  EXPECT_EQ(Take(*client, 9).toHex(), QByteArray("000900000003058403"));
  client->write(ReadPhases(10));
  EXPECT_EQ(Take(*client, 13).toHex(), Expected(10).toHex());

  // Protocol id 1: no frame boundary can be trusted.
  client->write(QByteArray::fromHex("000b00010006050400000002"));
  EXPECT_TRUE(Closed(*client));
  auto second = Connect();
  // A length of 1 leaves no function code.
  second->write(QByteArray::fromHex("000c0000000105"));
  EXPECT_TRUE(Closed(*second));
  EXPECT_TRUE(test::RunEventsUntil([&] { return server_->Clients() == 0; }));
}

TEST_F(ModbusServerTest, ClientsBeyondTheBoundAreRefusedAndTheOthersServed) {
  ServerOptions options;
  options.MaxClients = 16;
  Start(options);
  std::vector<std::unique_ptr<QTcpSocket>> clients;
  for (int i = 0; i < 16; ++i) clients.push_back(Connect());
  ASSERT_TRUE(test::RunEventsUntil([&] { return server_->Clients() == 16; }));
  QTcpSocket extra;
  bool extraConnected = false;
  QObject::connect(&extra, &QTcpSocket::connected, [&] { extraConnected = true; });
  extra.connectToHost("127.0.0.1", server_->Port());
  EXPECT_TRUE(test::RunEventsUntil([&] { return extraConnected && extra.state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_EQ(server_->RefusedClients(), 1);
  for (int i = 0; i < 16; ++i) clients[i]->write(ReadPhases(static_cast<std::uint8_t>(i)));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Take(*clients[i], 13).toHex(), Expected(static_cast<std::uint8_t>(i)).toHex());

  clients[0]->disconnectFromHost();
  ASSERT_TRUE(test::RunEventsUntil([&] { return server_->Clients() == 15; }));
  auto late = Connect();
  late->write(ReadPhases(99));
  EXPECT_EQ(Take(*late, 13).toHex(), Expected(99).toHex());
}

TEST_F(ModbusServerTest, AnIdleConnectionIsClosedAndABusyOneIsNot) {
  ServerOptions options;
  options.IdleMs = 300;
  Start(options);
  auto idle = Connect();
  auto busy = Connect();
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 700) {
    busy->write(ReadPhases(1));
    EXPECT_EQ(Take(*busy, 13).toHex(), Expected(1).toHex());
    test::RunEventsUntil([] { return false; }, 100);
  }
  EXPECT_EQ(idle->state(), QAbstractSocket::UnconnectedState);
  EXPECT_EQ(busy->state(), QAbstractSocket::ConnectedState);
  EXPECT_EQ(server_->Clients(), 1);
  // Half a frame is not a request: it does not keep the connection.
  busy->write(ReadPhases(2).left(4));
  EXPECT_TRUE(Closed(*busy));
}

// A client on a plain socket with a small receive window, so that its unread answers back up
// into the server at once whatever the system's buffer sizes.
class Flooder {
 public:
  explicit Flooder(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Connected = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    chunk_ = ReadPhases(7).repeated(1 << 14);
  }
  ~Flooder() { ::close(fd_); }

  // Sends requests until the socket takes no more; true when it took none.
  bool Push() {
    bool any = false;
    for (;;) {
      const std::size_t at = sent_ % 12;  // every request is the same twelve bytes
      const ssize_t n = ::send(fd_, chunk_.constData() + at, static_cast<std::size_t>(chunk_.size()) - at, MSG_NOSIGNAL);
      if (n <= 0) return !any;
      sent_ += static_cast<std::size_t>(n);
      any = true;
    }
  }
  void Drain() {
    char buffer[65536];
    while (::recv(fd_, buffer, sizeof buffer, 0) > 0) {
    }
  }
  bool Open() const {
    char byte;
    const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK);
    return n > 0 || (n < 0 && errno == EAGAIN);
  }

  bool Connected = false;

 private:
  int fd_ = -1;
  std::size_t sent_ = 0;
  QByteArray chunk_;
};

TEST_F(ModbusServerTest, AClientThatStopsReadingHoldsUpNeitherTheOthersNorTheServersMemory) {
  Start();
  Flooder flooder(server_->Port());
  ASSERT_TRUE(flooder.Connected);
  auto other = Connect();
  // Requests without end and never a read of the answers: once the answers back up, the server
  // reads no more from that client, and the others are served all the while.
  int round = 0;
  bool stalled = false;
  QElapsedTimer clock;
  clock.start();
  while (!stalled && clock.elapsed() < 30000) {
    const long before = units_.Lookups;
    bool full = true;
    for (int i = 0; i < 10; ++i, ++round) {
      full = flooder.Push() && full;
      other->write(ReadPhases(static_cast<std::uint8_t>(round)));
      ASSERT_EQ(Take(*other, 13).toHex(), Expected(static_cast<std::uint8_t>(round)).toHex()) << round;
      test::RunEventsUntil([] { return false; }, 10);
    }
    // The flooder's socket took nothing, and only the other client's ten were looked up.
    stalled = full && units_.Lookups - before == 10;
  }
  ASSERT_TRUE(stalled) << "the server still reads a client that reads nothing, after " << units_.Lookups;
  // Reading the answers lets it go on.
  const long before = units_.Lookups;
  EXPECT_TRUE(test::RunEventsUntil([&] {
    flooder.Drain();
    return units_.Lookups > before + 1000;
  }));
  EXPECT_TRUE(flooder.Open());
}

}  // namespace
}  // namespace veltor::modbus
