#pragma once
// ComPort on a TCP connection to a serial device server: raw ("tcp://HOST:PORT", the bytes as
// they are, the server's own line settings) or RFC 2217 ("rfc2217://HOST:PORT", rate, 8N1, no
// flow control, DTR and RTS set over the connection). It keeps the serial port's contract:
// the same errors and texts, the receive event queued on the main thread, writes bounded by
// the serial write time-outs, and a connection that ends is a line lost, told once.
//
// Every wait is bounded and blocks only as long as a serial port's would: the open at most
// kOpenTimeoutMs (name lookup, connect, negotiation), a rate change at most kConfirmTimeoutMs.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "serial/com_port.h"
#include "serial/network_port_address.h"
#include "serial/telnet_codec.h"

class QTcpSocket;
class QDeadlineTimer;

namespace veltor {

class NetworkComPort : public QObject, public ComPort {
 public:
  // A host that does not answer fails the open after this long, whatever TCP would wait.
  static constexpr int kOpenTimeoutMs = 4000;
  // How long the server has to confirm a new rate.
  static constexpr int kConfirmTimeoutMs = 2000;

  explicit NetworkComPort(QObject* parent = nullptr);
  ~NetworkComPort() override;

  // The port's own name, when it is a network port's.
  QStringList ListPorts() override;
  QList<PortIdentity> ListPortIdentities() override;
  QString Port() const override { return port_; }
  void SetPort(const QString& name) override;
  int BaudRate() const override { return baud_; }
  // RFC 2217: sent at once while open, and waited for until the server confirms it. Raw TCP:
  // stored only; the server's own setting rules the line.
  void SetBaudRate(int baud) override;
  void Open() override;
  bool Connected() const override { return open_; }
  void Close() override;
  bool LinkLost() const override { return linkLost_; }
  int WriteStr(const std::string& text) override;
  std::string ReadStr(int count) override;
  void RtsOff() override;
  void AbortAllIo() override;

  // The rate the server reported last (RFC 2217), 0 before any.
  int ServerBaudRate() const { return serverBaud_; }

 private:
  void Connect(const NetworkPortAddress& address, const QDeadlineTimer& deadline);
  void Negotiate(const QDeadlineTimer& deadline);
  // Reads what has arrived, as far as the receive queue has room.
  void ReadSocket();
  void Notice(const ComPortNotice& notice);
  // Waits until `done` or the deadline; reads what comes meanwhile. False when it did not come
  // (time-out or the connection ended).
  bool WaitFor(const std::function<bool()>& done, const QDeadlineTimer& deadline);
  void SendControl(const std::string& bytes);
  void HandleEnd();
  // Gives the connection up as lost (a write that cannot go out): nothing of it is sent later.
  void DropConnection();
  void RaiseRxChar();
  void ReportLoss(quint64 session);
  void ReleaseLine();
  std::string Name() const { return port_.toStdString(); }
  // The server's own words when it closed the connection during the open ("Port already in
  // use"), printable and short.
  std::string ServerWords() const;

  QString port_ = QStringLiteral("COM2");
  int baud_ = 9600;
  bool open_ = false;
  bool opening_ = false;
  bool linkLost_ = false;
  bool closing_ = false;
  bool rxPending_ = false;
  quint64 session_ = 0;
  NetworkProtocol protocol_ = NetworkProtocol::RawTcp;
  std::unique_ptr<QTcpSocket> socket_;
  TelnetCodec codec_;
  QByteArray received_;  // the line's receive queue
  QByteArray earlyData_;  // what came before the open was done (a server's refusal)
  // Replies of the server to our settings, by command: counts and the last values.
  int baudReplies_ = 0;
  int serverBaud_ = 0;
  std::optional<std::uint32_t> dataSize_;
  std::optional<std::uint32_t> parity_;
  std::optional<std::uint32_t> stopSize_;
  std::optional<std::uint32_t> flowControl_;
};

}  // namespace veltor
