#include "serial/network_com_port.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace veltor {

namespace {

// What the server has sent and we have not read, at most; beyond it TCP holds the server back.
constexpr qint64 kReceiveQueueBytes = 64 * 1024;
// What a server says before it closes on us is kept up to this, for the message.
constexpr int kServerWordsBytes = 256;
// Sent data that the far end has not acknowledged after this long ends the connection, so that
// after an outage (a pulled network cable) nothing written before it reaches the line late.
constexpr unsigned kUnacknowledgedMs = 3000;
// An idle connection is checked after this many seconds, then every second, three times.
constexpr int kKeepAliveIdleSeconds = 5;

int Remaining(const QDeadlineTimer& deadline) {
  return static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 0, INT_MAX));
}

// The host's error, as a short lower-case phrase for "does not exist (...)".
std::string ConnectFailure(const QTcpSocket& socket) {
  switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
      return "connection refused";
    case QAbstractSocket::HostNotFoundError:
      return "host not found";
    case QAbstractSocket::SocketTimeoutError:
      return "connection timed out";
    default: {
      std::string text = socket.errorString().toStdString();
      if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
      return text;
    }
  }
}

// A blocking name lookup, given up after `deadline`: the system's resolver has waits of its own
// that know nothing of ours. The lookup thread finishes by itself.
std::vector<QHostAddress> LookUp(const QString& host, const QDeadlineTimer& deadline, std::string* failure) {
  struct Lookup {
    std::mutex Mutex;
    std::condition_variable Done;
    bool Finished = false;
    QList<QHostAddress> Found;
    QString Error;
  };
  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, host] {
    const QHostInfo info = QHostInfo::fromName(host);
    std::lock_guard<std::mutex> lock(lookup->Mutex);
    lookup->Found = info.addresses();
    lookup->Error = info.error() == QHostInfo::NoError ? QString() : info.errorString();
    lookup->Finished = true;
    lookup->Done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(lookup->Mutex);
  if (!lookup->Done.wait_for(lock, std::chrono::milliseconds(Remaining(deadline)), [&] { return lookup->Finished; })) {
    *failure = "host name lookup timed out";
    return {};
  }
  if (lookup->Found.isEmpty()) {
    *failure = "host not found";
    return {};
  }
  return {lookup->Found.begin(), lookup->Found.end()};
}

void TuneSocket(QTcpSocket& socket) {
  socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
  socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#ifdef Q_OS_LINUX
  const int fd = static_cast<int>(socket.socketDescriptor());
  if (fd < 0) return;
  const int idle = kKeepAliveIdleSeconds;
  const int interval = 1;
  const int probes = 3;
  const unsigned unacknowledged = kUnacknowledgedMs;
  // Best effort: a system without these keeps TCP's own (much longer) waits.
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged, sizeof unacknowledged);
#endif
}

}  // namespace

NetworkComPort::NetworkComPort(QObject* parent) : QObject(parent) {}

NetworkComPort::~NetworkComPort() { ReleaseLine(); }

QStringList NetworkComPort::ListPorts() {
  QStringList names;
  for (const PortIdentity& identity : ListPortIdentities()) names << identity.ListedName();
  return names;
}

QList<PortIdentity> NetworkComPort::ListPortIdentities() {
  if (!IsNetworkPortName(Name())) {
    throw EComPort(EComPort::Code::PortList, "Serial port list cannot be read: no serial ports found");
  }
  PortIdentity identity;
  identity.Name = port_;
  identity.SystemLocation = port_;
  return {identity};
}

void NetworkComPort::SetPort(const QString& name) {
  if (open_) throw EComPort(EComPort::Code::OpenWhileActive, "Cannot change port settings while the port is open");
  port_ = name;
}

void NetworkComPort::SetBaudRate(int baud) {
  baud_ = baud;
  if (!open_) return;
  const std::string failure = "Serial port " + Name() + " cannot be set to " + std::to_string(baud) + " baud";
  if (!socket_ || linkLost_) throw EComPort(EComPort::Code::LineSettings, failure);
  if (protocol_ == NetworkProtocol::RawTcp) return;  // the server's own setting rules the line
  const int before = baudReplies_;
  SendControl(TelnetCodec::SetBaudRate(static_cast<std::uint32_t>(baud)));
  if (!WaitFor([&] { return baudReplies_ > before; }, QDeadlineTimer(kConfirmTimeoutMs))) {
    throw EComPort(EComPort::Code::LineSettings,
                   failure + (linkLost_ ? std::string(" (the connection ended)")
                                        : " (the server did not confirm it within " +
                                              std::to_string(kConfirmTimeoutMs / 1000) + " s)"));
  }
  if (serverBaud_ != baud) {
    throw EComPort(EComPort::Code::LineSettings,
                   failure + " (the server set " + std::to_string(serverBaud_) + " baud)");
  }
}

void NetworkComPort::Open() {
  if (open_) return;
  std::string problem;
  const std::optional<NetworkPortAddress> address = ParseNetworkPortName(Name(), &problem);
  if (!address) throw EComPort(EComPort::Code::PortNotFound, "Serial port " + Name() + " does not exist (" + problem + ")");
  protocol_ = address->Protocol;
  codec_ = TelnetCodec();
  received_.clear();
  earlyData_.clear();
  baudReplies_ = 0;
  serverBaud_ = 0;
  dataSize_.reset();
  parity_.reset();
  stopSize_.reset();
  flowControl_.reset();
  rxPending_ = false;
  linkLost_ = false;  // a loss of an earlier connection says nothing of this one

  const QDeadlineTimer deadline(kOpenTimeoutMs);
  opening_ = true;
  try {
    Connect(*address, deadline);
    if (protocol_ == NetworkProtocol::Rfc2217) Negotiate(deadline);
  } catch (...) {
    opening_ = false;
    ReleaseLine();
    throw;
  }
  opening_ = false;
  QObject::connect(socket_.get(), &QTcpSocket::readyRead, this, [this] { ReadSocket(); });
  QObject::connect(socket_.get(), &QTcpSocket::disconnected, this, [this] { HandleEnd(); });
  QObject::connect(socket_.get(), &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) { HandleEnd(); });
  open_ = true;
  linkLost_ = false;
  ++session_;
  if (socket_->state() != QAbstractSocket::ConnectedState) HandleEnd();
}

void NetworkComPort::Connect(const NetworkPortAddress& address, const QDeadlineTimer& deadline) {
  const QString host = QString::fromStdString(address.Host);
  std::string failure;
  std::vector<QHostAddress> addresses;
  if (QHostAddress literal; literal.setAddress(host)) {
    addresses.push_back(literal);
  } else {
    addresses = LookUp(host, deadline, &failure);
  }
  for (const QHostAddress& target : addresses) {
    auto socket = std::make_unique<QTcpSocket>();
    // Straight to the server: a proxy from the environment has no business on a plant network.
    socket->setProxy(QNetworkProxy::NoProxy);
    socket->setReadBufferSize(kReceiveQueueBytes);
    socket->connectToHost(target, address.Port);
    if (socket->waitForConnected(Remaining(deadline))) {
      TuneSocket(*socket);
      socket_ = std::move(socket);
      return;
    }
    failure = ConnectFailure(*socket);
    socket->abort();
    if (deadline.hasExpired()) break;
  }
  if (failure.empty()) failure = "connection timed out";
  throw EComPort(EComPort::Code::PortNotFound, "Serial port " + Name() + " does not exist (" + failure + ")");
}

void NetworkComPort::Negotiate(const QDeadlineTimer& deadline) {
  const std::string name = Name();
  auto unanswered = [&](const std::string& what) {
    if (socket_->state() != QAbstractSocket::ConnectedState) {
      // Its own words tell why ("Port already in use"): a server takes one client at a time.
      const std::string words = ServerWords();
      throw EComPort(EComPort::Code::Open, "Serial port " + name + " cannot be opened: the server closed the connection" +
                                               (words.empty() ? std::string() : " (\"" + words + "\")"));
    }
    throw EComPort(EComPort::Code::Open, "Serial port " + name + " cannot be opened: " + what);
  };
  SendControl(codec_.Start());
  if (!WaitFor([this] { return codec_.ComPortAccepted() || codec_.ComPortRefused(); }, deadline)) {
    unanswered("the server did not take up the COM port option (RFC 2217) within " +
               std::to_string(kOpenTimeoutMs / 1000) + " s; a raw TCP port is tcp://HOST:PORT");
  }
  const std::string settingsFailed = "Serial port " + name + " line settings cannot be applied: ";
  if (codec_.ComPortRefused()) {
    throw EComPort(EComPort::Code::LineSettings,
                   settingsFailed + "the server refuses the COM port option (RFC 2217); a raw TCP port is tcp://HOST:PORT");
  }
  // 8N1 at our rate, no flow control, DTR and RTS on as on a serial port, then empty buffers.
  std::string settings = TelnetCodec::SetBaudRate(static_cast<std::uint32_t>(baud_));
  settings += TelnetCodec::ComPort(ComPortCommand::SetDataSize, std::uint8_t{8});
  settings += TelnetCodec::ComPort(ComPortCommand::SetParity, comport::kParityNone);
  settings += TelnetCodec::ComPort(ComPortCommand::SetStopSize, comport::kStopBitsOne);
  settings += TelnetCodec::ComPort(ComPortCommand::SetControl, comport::kNoFlowControl);
  settings += TelnetCodec::ComPort(ComPortCommand::SetControl, comport::kDtrOn);
  settings += TelnetCodec::ComPort(ComPortCommand::SetControl, comport::kRtsOn);
  settings += TelnetCodec::ComPort(ComPortCommand::PurgeData, comport::kPurgeBoth);
  SendControl(settings);
  // The server answers each setting with the value it set. DTR and RTS are not waited for: a
  // line without modem lines (a pseudo-terminal behind the server) may leave them unanswered.
  const bool confirmed = WaitFor([this] { return baudReplies_ > 0 && dataSize_ && parity_ && stopSize_; }, deadline);
  if (!confirmed) {
    unanswered("the server did not confirm the line settings within " + std::to_string(kOpenTimeoutMs / 1000) + " s");
  }
  if (serverBaud_ != baud_) {
    throw EComPort(EComPort::Code::LineSettings, settingsFailed + "the server set " + std::to_string(serverBaud_) +
                                                     " baud, not " + std::to_string(baud_));
  }
  if (*dataSize_ != 8 || *parity_ != comport::kParityNone || *stopSize_ != comport::kStopBitsOne ||
      (flowControl_ && *flowControl_ != comport::kNoFlowControl)) {
    throw EComPort(EComPort::Code::LineSettings,
                   settingsFailed + "the server did not set 8 data bits, no parity, 1 stop bit, no flow control");
  }
}

bool NetworkComPort::WaitFor(const std::function<bool()>& done, const QDeadlineTimer& deadline) {
  for (;;) {
    ReadSocket();
    if (done()) return true;
    if (!socket_ || linkLost_ || socket_->state() != QAbstractSocket::ConnectedState || deadline.hasExpired()) {
      return false;
    }
    socket_->waitForReadyRead(Remaining(deadline));
  }
}

void NetworkComPort::ReadSocket() {
  if (!socket_) return;
  const qint64 room = kReceiveQueueBytes - received_.size();
  if (room <= 0) return;  // read again once the queue is read
  const QByteArray bytes = socket_->read(room);
  if (bytes.isEmpty()) return;
  QByteArray data;
  if (protocol_ == NetworkProtocol::RawTcp) {
    data = bytes;
  } else {
    TelnetCodec::Received out;
    codec_.Receive(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), out);
    if (!out.Answers.empty()) SendControl(out.Answers);
    for (const ComPortNotice& notice : out.Notices) Notice(notice);
    data = QByteArray::fromStdString(out.Data);
  }
  if (opening_) {
    // No answer to us yet; only the start is kept, for the message if the server closes.
    earlyData_ += data.left(kServerWordsBytes - earlyData_.size());
    return;
  }
  received_ += data;
  if (!data.isEmpty() && !rxPending_) {
    // Queued, so the receive event never runs inside a write or a wait of ours.
    rxPending_ = true;
    const quint64 session = session_;
    QMetaObject::invokeMethod(
        this,
        [this, session] {
          if (session != session_) return;
          rxPending_ = false;
          RaiseRxChar();
        },
        Qt::QueuedConnection);
  }
}

void NetworkComPort::Notice(const ComPortNotice& notice) {
  switch (notice.Command) {
    case ComPortCommand::SetBaudRate:
      ++baudReplies_;
      serverBaud_ = static_cast<int>(std::min<std::uint32_t>(notice.Value, INT_MAX));
      break;
    case ComPortCommand::SetDataSize:
      dataSize_ = notice.Value;
      break;
    case ComPortCommand::SetParity:
      parity_ = notice.Value;
      break;
    case ComPortCommand::SetStopSize:
      stopSize_ = notice.Value;
      break;
    case ComPortCommand::SetControl:
      // The same code answers flow control, break, DTR and RTS; outbound flow is 1 to 3.
      if (notice.Value >= 1 && notice.Value <= 3) flowControl_ = notice.Value;
      break;
    default:
      // Line and modem state notices, flow suspend and resume, purge answers, signatures:
      // nothing the console acts on. Our frames are far too short to need the server's flow
      // control.
      break;
  }
}

void NetworkComPort::SendControl(const std::string& bytes) {
  if (!socket_ || bytes.empty()) return;
  socket_->write(bytes.data(), static_cast<qint64>(bytes.size()));
}

int NetworkComPort::WriteStr(const std::string& text) {
  if (!open_ || !socket_ || linkLost_) throw EComPort(EComPort::Code::Write, "Serial port write error");
  if (text.empty()) return 0;
  const std::string bytes = protocol_ == NetworkProtocol::Rfc2217 ? codec_.EncodeData(text) : text;
  const auto size = static_cast<qint64>(bytes.size());
  const QDeadlineTimer deadline(kWriteMsPerCharacter * static_cast<qint64>(text.size()) + kWriteMsConstant);
  if (socket_->write(bytes.data(), size) != size) {
    DropConnection();
    throw EComPort(EComPort::Code::Write, "Serial port write error");
  }
  while (socket_ && !linkLost_ && socket_->bytesToWrite() > 0) {
    if (socket_->waitForBytesWritten(Remaining(deadline))) continue;
    // The server takes nothing in time, or the connection failed under the write: what waits
    // must never reach the line late.
    if (!linkLost_) DropConnection();
    break;
  }
  if (!socket_ || linkLost_) throw EComPort(EComPort::Code::Write, "Serial port write error");
  return static_cast<int>(text.size());
}

std::string NetworkComPort::ReadStr(int count) {
  if (!open_ || !socket_ || linkLost_) throw EComPort(EComPort::Code::Read, "Serial port read error");
  if (count <= 0) return {};
  const QByteArray bytes = received_.left(count);
  received_.remove(0, bytes.size());
  // Room again: what the queue's bound left waiting in the socket comes in now.
  if (socket_->bytesAvailable() > 0) ReadSocket();
  return bytes.toStdString();
}

void NetworkComPort::RtsOff() {
  if (!open_ || !socket_ || linkLost_) {
    throw EComPort(EComPort::Code::Rts, "RTS cannot be switched off: the port is not connected");
  }
  // A raw connection has no modem lines, as a pseudo-terminal has none: not an error.
  if (protocol_ == NetworkProtocol::Rfc2217) SendControl(TelnetCodec::ComPort(ComPortCommand::SetControl, comport::kRtsOff));
}

void NetworkComPort::AbortAllIo() {
  if (!open_ || !socket_ || linkLost_) {
    throw EComPort(EComPort::Code::Abort, "Serial input and output cannot be aborted: the port is not connected");
  }
  received_.clear();
  if (protocol_ == NetworkProtocol::Rfc2217) {
    SendControl(TelnetCodec::ComPort(ComPortCommand::PurgeData, comport::kPurgeBoth));
  }
}

void NetworkComPort::Close() {
  if (!open_) return;
  if (socket_ && !linkLost_ && protocol_ == NetworkProtocol::Rfc2217) {
    // DTR and RTS off as the serial port does; a connection that ends meanwhile is no error.
    closing_ = true;
    SendControl(TelnetCodec::ComPort(ComPortCommand::SetControl, comport::kDtrOff) +
                TelnetCodec::ComPort(ComPortCommand::SetControl, comport::kRtsOff));
    const QDeadlineTimer deadline(kWriteMsConstant);
    while (socket_ && !linkLost_ && socket_->bytesToWrite() > 0 && !deadline.hasExpired()) {
      socket_->waitForBytesWritten(Remaining(deadline));
    }
    closing_ = false;
  }
  ReleaseLine();
  open_ = false;
}

void NetworkComPort::HandleEnd() {
  if (opening_ || !open_ || linkLost_) return;
  linkLost_ = true;
  if (socket_) QObject::disconnect(socket_.get(), nullptr, this, nullptr);
  if (closing_) return;
  const quint64 session = session_;
  // Released once Qt has left the socket's signal; told after that, as the serial port does.
  QMetaObject::invokeMethod(this, [this, session] { ReportLoss(session); }, Qt::QueuedConnection);
}

void NetworkComPort::DropConnection() {
  HandleEnd();
  if (socket_) socket_->abort();
}

void NetworkComPort::ReportLoss(quint64 session) {
  if (session != session_ || !open_) return;  // closed or opened again since: this loss is over
  ReleaseLine();
  if (OnLinkLost) OnLinkLost();
}

void NetworkComPort::RaiseRxChar() {
  if (!socket_ || linkLost_ || !OnRxChar) return;
  if (!received_.isEmpty()) OnRxChar(this, static_cast<int>(std::min<qsizetype>(received_.size(), INT_MAX)));
}

void NetworkComPort::ReleaseLine() {
  if (!socket_) return;
  QObject::disconnect(socket_.get(), nullptr, this, nullptr);
  socket_->abort();
  socket_.reset();
}

std::string NetworkComPort::ServerWords() const {
  std::string words;
  for (const char c : earlyData_) {
    const bool printable = c >= ' ' && c <= '~';
    if (!printable || c == ' ') {
      if (!words.empty() && words.back() != ' ') words.push_back(' ');
    } else {
      words.push_back(c);
    }
  }
  while (!words.empty() && words.back() == ' ') words.pop_back();
  constexpr std::size_t kLongest = 80;
  if (words.size() > kLongest) words = words.substr(0, kLongest) + "...";
  return words;
}

}  // namespace veltor
