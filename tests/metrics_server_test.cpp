// The metrics responder against clients of the test's own on loopback: answers on one
// connection in order, the bound on connections, refused heads and slow clients cut off.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <memory>
#include <string>
#include <vector>

#include "metrics/http_request.h"
#include "metrics/metrics_server.h"

namespace veltor::metrics {
namespace {

// A client that keeps what the server sent and whether it closed.
class HttpTestClient {
 public:
  explicit HttpTestClient(std::uint16_t port) {
    socket_.connectToHost(QStringLiteral("127.0.0.1"), port);
    QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { received_ += socket_.readAll().toStdString(); });
    QObject::connect(&socket_, &QTcpSocket::disconnected, [this] { closed_ = true; });
  }
  bool Connected(int timeoutMs = 3000) {
    return WaitUntil([this] { return socket_.state() == QAbstractSocket::ConnectedState; }, timeoutMs);
  }
  void Send(const std::string& bytes) { socket_.write(bytes.data(), static_cast<qint64>(bytes.size())); }
  // Waits until `count` answers (whole status line, head and body) came, or the connection closed.
  bool Answers(std::size_t count, int timeoutMs = 3000) {
    return WaitUntil([&] { return Split().size() >= count; }, timeoutMs);
  }
  bool Closed(int timeoutMs = 3000) {
    return WaitUntil([this] { return closed_ || socket_.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
  }
  // The answers received so far: each its status and its body.
  struct Answer {
    int Status = 0;
    std::string Head;
    std::string Body;
  };
  std::vector<Answer> Split() const {
    std::vector<Answer> answers;
    std::size_t at = 0;
    while (true) {
      const std::size_t end = received_.find("\r\n\r\n", at);
      if (end == std::string::npos) break;
      Answer answer;
      answer.Head = received_.substr(at, end - at);
      answer.Status = std::stoi(answer.Head.substr(9, 3));
      const std::size_t field = answer.Head.find("Content-Length: ");
      const std::size_t length = field == std::string::npos ? 0 : std::stoul(answer.Head.substr(field + 16));
      const bool toHead = answers.size() < toHead_.size() && toHead_[answers.size()];
      const std::size_t bodyLength = toHead ? 0 : length;
      if (received_.size() < end + 4 + bodyLength) break;
      answer.Body = received_.substr(end + 4, bodyLength);
      at = end + 4 + bodyLength;
      answers.push_back(answer);
    }
    return answers;
  }
  // Which answers are to HEAD requests (no body follows their head), by their order.
  void AnswersToHead(std::vector<bool> toHead) { toHead_ = std::move(toHead); }
  const std::string& Received() const { return received_; }

  template <typename Done>
  static bool WaitUntil(Done done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
  }

 private:
  QTcpSocket socket_;
  std::string received_;
  bool closed_ = false;
  std::vector<bool> toHead_;
};

class MetricsServerTest : public ::testing::Test {
 protected:
  void Start(ServerOptions options = {}) {
    server_ = std::make_unique<MetricsServer>([this] { return "scrape " + std::to_string(++scrapes_) + "\n"; }, options);
    std::string error;
    ASSERT_TRUE(server_->Listen("127.0.0.1", 0, &error)) << error;
  }
  std::uint16_t Port() const { return server_->Port(); }

  std::unique_ptr<MetricsServer> server_;
  int scrapes_ = 0;
};

const std::string kGet = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";

TEST_F(MetricsServerTest, OneConnectionGetsItsAnswersInOrderEachScrapedAtItsTime) {
  Start();
  HttpTestClient client(Port());
  ASSERT_TRUE(client.Connected());
  client.Send(kGet);
  ASSERT_TRUE(client.Answers(1)) << client.Received();
  // Pipelined: a HEAD, a wrong path and a GET in one write, answered one after another.
  client.AnswersToHead({false, true});
  client.Send("HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\nGET /other HTTP/1.1\r\nHost: x\r\n\r\n" + kGet);
  ASSERT_TRUE(client.Answers(4)) << client.Received();
  const auto answers = client.Split();
  EXPECT_EQ(answers[0].Status, 200);
  EXPECT_EQ(answers[0].Body, "scrape 1\n");
  EXPECT_NE(answers[0].Head.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
  EXPECT_EQ(answers[1].Status, 200);
  EXPECT_NE(answers[1].Head.find("Content-Length: 9"), std::string::npos) << "HEAD: the length a GET would get";
  EXPECT_EQ(answers[2].Status, 404);
  EXPECT_EQ(answers[3].Status, 200);
  EXPECT_EQ(answers[3].Body, "scrape 3\n");
  EXPECT_FALSE(client.Closed(100)) << "kept alive";
  // A method other than GET and HEAD: 405, and the connection goes on.
  client.Send("PUT /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(client.Answers(5)) << client.Received();
  EXPECT_EQ(client.Split()[4].Status, 405);
  EXPECT_EQ(scrapes_, 3);
}

TEST_F(MetricsServerTest, ARefusedHeadIsAnsweredAndTheConnectionClosed) {
  Start();
  const std::vector<std::pair<std::string, int>> cases = {
      {"GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody", 413},
      {"GET /" + std::string(kMaxRequestHead + 100, 'a'), 431},
      {"GET /metrics HTTP/1.1\r\n\r\n", 400},
      {"GET /metrics HTTP/3.0\r\nHost: x\r\n\r\n", 505},
      {"GET /metrics HTTP/1.0\r\n\r\n", 200},  // 1.0 closes after its answer
  };
  for (const auto& [request, status] : cases) {
    HttpTestClient client(Port());
    ASSERT_TRUE(client.Connected());
    client.Send(request);
    ASSERT_TRUE(client.Answers(1)) << request.substr(0, 60) << ": " << client.Received();
    EXPECT_EQ(client.Split()[0].Status, status) << request.substr(0, 60);
    EXPECT_TRUE(client.Closed()) << request.substr(0, 60);
  }
}

TEST_F(MetricsServerTest, ConnectionsBeyondTheBoundAreRefusedWith503) {
  ServerOptions options;
  options.MaxClients = 2;
  Start(options);
  HttpTestClient first(Port());
  HttpTestClient second(Port());
  ASSERT_TRUE(first.Connected());
  ASSERT_TRUE(second.Connected());
  ASSERT_TRUE(HttpTestClient::WaitUntil([&] { return server_->Clients() == 2; }, 3000));
  HttpTestClient third(Port());
  ASSERT_TRUE(third.Answers(1)) << third.Received();
  EXPECT_EQ(third.Split()[0].Status, 503);
  EXPECT_TRUE(third.Closed());
  EXPECT_EQ(server_->RefusedClients(), 1);
  // The two within the bound are served; once one goes, a new one is too.
  first.Send(kGet);
  ASSERT_TRUE(first.Answers(1));
  EXPECT_EQ(first.Split()[0].Status, 200);
  second.Send("GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(second.Answers(1));
  ASSERT_TRUE(second.Closed());
  ASSERT_TRUE(HttpTestClient::WaitUntil([&] { return server_->Clients() == 1; }, 3000));
  HttpTestClient fourth(Port());
  ASSERT_TRUE(fourth.Connected());
  fourth.Send(kGet);
  ASSERT_TRUE(fourth.Answers(1));
  EXPECT_EQ(fourth.Split()[0].Status, 200);
}

TEST_F(MetricsServerTest, ASlowOrSilentClientIsCutOffAtTheTimeOut) {
  ServerOptions options;
  options.TimeoutMs = 300;
  Start(options);
  HttpTestClient silent(Port());
  HttpTestClient slow(Port());
  HttpTestClient busy(Port());
  ASSERT_TRUE(silent.Connected());
  ASSERT_TRUE(slow.Connected());
  ASSERT_TRUE(busy.Connected());
  slow.Send("GET /metrics HTTP/1.1\r\n");
  // A client that asks again and again within the time-out stays.
  for (int i = 0; i < 6; ++i) {
    busy.Send(kGet);
    ASSERT_TRUE(busy.Answers(static_cast<std::size_t>(i + 1)));
    HttpTestClient::WaitUntil([] { return false; }, 100);
  }
  EXPECT_FALSE(busy.Closed(0));
  EXPECT_TRUE(silent.Closed(2000));
  EXPECT_TRUE(silent.Received().empty()) << "an idle client is closed without a word: " << silent.Received();
  EXPECT_TRUE(slow.Closed(2000));
  ASSERT_TRUE(slow.Answers(1)) << slow.Received();
  EXPECT_EQ(slow.Split()[0].Status, 408);
  // Nor is the idle one after its answers.
  EXPECT_TRUE(busy.Closed(2000));
  EXPECT_EQ(busy.Split().size(), 6u) << busy.Received();
}

}  // namespace
}  // namespace veltor::metrics
