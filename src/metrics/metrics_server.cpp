#include "metrics/metrics_server.h"

#include <sys/socket.h>

#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include "metrics/exposition.h"
#include "metrics/http_request.h"

namespace veltor::metrics {

// One client: accumulate up to one head, read it, answer it, loop; closed on a refused head,
// on "Connection: close", at the time-out and when the client goes.
class MetricsServer::Connection : public QObject {
 public:
  Connection(MetricsServer& server, QTcpSocket* socket) : QObject(&server), server_(server), socket_(socket) {
    socket_->setParent(this);
    // Qt stops reading from the system once a head's worth waits: TCP then holds the rest back.
    socket_->setReadBufferSize(static_cast<qint64>(kMaxRequestHead));
    timeout_.setSingleShot(true);
    timeout_.setInterval(server_.options_.TimeoutMs);
    connect(&timeout_, &QTimer::timeout, this, [this] {
      // A client still sending its head is told, and given one more time-out to take the
      // answer; an idle one is closed; one that does not read its answers is cut off.
      if (!closing_ && socket_->bytesToWrite() == 0) {
        if (pending_.empty() && socket_->bytesAvailable() == 0) {
          closing_ = true;
          timeout_.start();
          socket_->disconnectFromHost();
          return;
        }
        return Finish(AnswerText({408, true, true}, "", ""));
      }
      socket_->abort();
      Close();
    });
    connect(socket_, &QTcpSocket::readyRead, this, [this] { Serve(); });
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] { Serve(); });
    connect(socket_, &QTcpSocket::disconnected, this, [this] { Close(); });
    connect(socket_, &QTcpSocket::errorOccurred, this, [this] { Close(); });
    timeout_.start();
  }

 private:
  void Serve() {
    if (closed_) return;
    if (closing_) return Linger();
    // Pipelined requests are answered one at a time, each once the one before has gone out.
    while (socket_->bytesToWrite() == 0) {
      const qint64 room = static_cast<qint64>(kMaxRequestHead) - static_cast<qint64>(pending_.size());
      if (room > 0) pending_ += socket_->read(room).toStdString();
      const HttpHeadReading reading = ReadHttpHead(pending_);
      if (reading.What == HttpHeadReading::Kind::NeedMore) return;  // readyRead resumes
      const HttpAnswer answer = AnswerFor(reading, kPath);
      const std::string body = answer.Status == 200 ? server_.source_() : std::string();
      pending_.erase(0, reading.Consumed);
      if (answer.Close) {
        Finish(AnswerText(answer, kExpositionContentType, body));
        return;
      }
      const std::string text = AnswerText(answer, kExpositionContentType, body);
      socket_->write(text.data(), static_cast<qint64>(text.size()));
      timeout_.start();
    }
  }

  // The last answer. Closing with unread input would make the system reset the connection,
  // and the client could lose the answer with it: once the answer is out, the sending side is
  // shut and what still comes is read and dropped until the client closes or the time-out.
  void Finish(const std::string& text) {
    closing_ = true;
    socket_->write(text.data(), static_cast<qint64>(text.size()));
    socket_->flush();
    timeout_.start();
    Linger();
  }

  void Linger() {
    while (!socket_->read(4096).isEmpty()) {
    }
    if (!shutDown_ && socket_->bytesToWrite() == 0) {
      shutDown_ = true;
      ::shutdown(static_cast<int>(socket_->socketDescriptor()), SHUT_WR);
    }
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    timeout_.stop();
    --server_.clients_;
    deleteLater();
  }

  MetricsServer& server_;
  QTcpSocket* socket_;
  std::string pending_;
  QTimer timeout_;
  bool closing_ = false;
  bool shutDown_ = false;
  bool closed_ = false;
};

MetricsServer::MetricsServer(Source source, ServerOptions options, QObject* parent)
    : QObject(parent), source_(std::move(source)), options_(options) {
  connect(&listener_, &QTcpServer::newConnection, this, [this] { Accept(); });
}

MetricsServer::~MetricsServer() = default;

bool MetricsServer::Listen(const std::string& host, std::uint16_t port, std::string* error) {
  QHostAddress address;
  if (!address.setAddress(QString::fromStdString(host))) {
    if (error) *error = "not a numeric address: " + host;
    return false;
  }
  if (!listener_.listen(address, port)) {
    if (error) *error = listener_.errorString().toStdString();
    return false;
  }
  return true;
}

std::uint16_t MetricsServer::Port() const { return listener_.serverPort(); }

void MetricsServer::Accept() {
  while (QTcpSocket* socket = listener_.nextPendingConnection()) {
    if (clients_ >= options_.MaxClients) {
      ++refused_;
      const std::string busy = AnswerText({503, true, true}, "", "");
      socket->write(busy.data(), static_cast<qint64>(busy.size()));
      socket->disconnectFromHost();
      connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      if (socket->state() == QAbstractSocket::UnconnectedState) socket->deleteLater();
      continue;
    }
    ++clients_;
    new Connection(*this, socket);
  }
}

}  // namespace veltor::metrics
