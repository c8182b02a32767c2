/*
 * Accepts Modbus TCP clients and answers them from the Qt event loop. Accept gives each admitted
 * socket to a Connection, whose Serve takes bytes from the socket through RequestBuffer and
 * ParseRequest to Answer and writes the result back. Serve keeps all progress in its members, so
 * it can be entered from readyRead, from bytesWritten or from its own queued call. Close ends a
 * connection and gives its place among the clients back.
 */
#include "modbus/modbus_server.h"

#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include "modbus/modbus_frame.h"
#include "modbus/register_map.h"

namespace veltor::modbus {

// One client: accumulate, take each whole frame, answer it, loop.
class ModbusServer::Connection : public QObject {
 public:
  Connection(ModbusServer& server, QTcpSocket* socket) : QObject(&server), server_(server), socket_(socket) {
    // The listener owns the sockets it hands out; from here on the socket is deleted together with
    // this connection.
    socket_->setParent(this);
    // Qt stops reading from the system once this much waits: the client then waits on TCP.
    socket_->setReadBufferSize(static_cast<qint64>(kMaxUnsentBytes));
    client_ = socket_->peerAddress().toString().toStdString() + ":" + std::to_string(socket_->peerPort());
    idle_.setSingleShot(true);
    idle_.setInterval(server_.options_.IdleMs);
    connect(&idle_, &QTimer::timeout, this, [this] {
      // The abort can itself emit disconnected and so run Close; closed_ keeps the client from
      // being counted down twice.
      socket_->abort();
      Close();
    });
    connect(socket_, &QTcpSocket::readyRead, this, [this] { Serve(); });
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] { Serve(); });
    connect(socket_, &QTcpSocket::disconnected, this, [this] { Close(); });
    connect(socket_, &QTcpSocket::errorOccurred, this, [this] { Close(); });
    idle_.start();
  }

 private:
  void Serve() {
    // A call queued earlier can still arrive between Close and the actual deletion.
    if (closed_) return;
    for (int served = 0; served < kRequestsPerTurn; ++served) {
      if (socket_->bytesToWrite() >= static_cast<qint64>(kMaxUnsentBytes)) return;  // bytesWritten resumes
      const FrameScan::Kind next = pending_.Next(frame_);
      if (next == FrameScan::Kind::NeedMore) {
        // Asks for no more than Room(), so Append takes every byte that was read. A read also uses
        // up one pass of the loop.
        const QByteArray more = socket_->read(static_cast<qint64>(pending_.Room()));
        if (more.isEmpty()) return;  // readyRead resumes
        pending_.Append(reinterpret_cast<const std::uint8_t*>(more.constData()), static_cast<std::size_t>(more.size()));
        continue;
      }
      if (next == FrameScan::Kind::Broken) {
        // Without a trusted length there is no next frame to find.
        socket_->abort();
        Close();
        return;
      }
      const std::vector<std::uint8_t> answer = Answer(ParseRequest(frame_.data(), frame_.size()), server_.units_,
                                                      server_.sink_, server_.options_.AllowCommands, client_);
      socket_->write(reinterpret_cast<const char*>(answer.data()), static_cast<qint64>(answer.size()));
      // Only an answered request restarts the timer: a client that sends bytes without ever
      // completing a frame still times out.
      idle_.start();
    }
    // More may wait: the rest on a later turn, after the other clients and the poll.
    QMetaObject::invokeMethod(this, [this] { Serve(); }, Qt::QueuedConnection);
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    idle_.stop();
    --server_.clients_;
    // Not a plain delete: Close can run inside a signal of the socket that this object owns, or
    // while Serve is still on the stack.
    deleteLater();
  }

  ModbusServer& server_;
  QTcpSocket* socket_;
  std::string client_;
  RequestBuffer pending_;
  std::vector<std::uint8_t> frame_;
  QTimer idle_;
  bool closed_ = false;
};

ModbusServer::ModbusServer(const UnitSource& units, CommandSink& sink, ServerOptions options, QObject* parent)
    : QObject(parent), units_(units), sink_(sink), options_(options) {
  connect(&listener_, &QTcpServer::newConnection, this, [this] { Accept(); });
}

ModbusServer::~ModbusServer() = default;

bool ModbusServer::Listen(const ListenAddress& address, std::string* error) {
  QHostAddress host;
  // Parses numeric addresses only; a host name fails here, as no lookup is made.
  if (!host.setAddress(QString::fromStdString(address.Host))) {
    if (error) *error = "not a numeric address: " + address.Host;
    return false;
  }
  if (!listener_.listen(host, address.Port)) {
    if (error) *error = ListenAddressText(address) + ": " + listener_.errorString().toStdString();
    return false;
  }
  return true;
}

std::uint16_t ModbusServer::Port() const { return listener_.serverPort(); }

void ModbusServer::Accept() {
  while (QTcpSocket* socket = listener_.nextPendingConnection()) {
    if (clients_ >= options_.MaxClients) {
      ++refused_;
      socket->abort();
      socket->deleteLater();
      continue;
    }
    ++clients_;
    // Not leaked: the server becomes its parent, and Close deletes it earlier when the client
    // goes.
    new Connection(*this, socket);
  }
}

}  // namespace veltor::modbus
