#pragma once
// What the console needs of its serial port: the operations, settings and errors, and the
// receive event. The window holds a ComPort&; the program gives it a QtComPort, tests a fake.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>

#include "serial/port_identity.h"
#include "toolkit/errors.h"

namespace veltor {

class EComPort : public EVeltorError {
 public:
  enum class Code {
    PortNotFound,     // the port does not exist
    PortBusy,         // held by another program
    OpenWhileActive,  // a setting cannot change while the port is open
    PortList,         // the list of ports cannot be read
    QueueSizes,       // setting the driver's queue sizes failed
    LineSettings,     // setting rate / data bits / parity / stop bits / flow control failed
    Timeouts,         // setting the time-outs failed
    Open,             // any other failure while opening
    Write,            // write error
    Read,             // read error
    Close,            // closing (DTR off, RTS off, abort, release) failed
    Rts,              // switching RTS failed
    Abort,            // aborting pending input and output failed
  };
  EComPort(Code code, const std::string& message) : EVeltorError(message), code_(code) {}
  Code ErrorCode() const { return code_; }

 private:
  Code code_;
};

class ComPort {
 public:
  // A write gives up after this many milliseconds per character plus the constant: a line
  // that takes nothing must not hold a frame back until it would go out late.
  static constexpr qint64 kWriteMsPerCharacter = 100;
  static constexpr qint64 kWriteMsConstant = 1000;

  virtual ~ComPort() = default;

  // Names of the serial ports, sorted ignoring case. Throws EComPort(PortList) when there is
  // no list to read.
  virtual QStringList ListPorts() = 0;
  // The same ports with what is known of each, in the same order. Throws as ListPorts does.
  // This default knows only the names.
  virtual QList<PortIdentity> ListPortIdentities();
  // The current name of the adapter with this key, if it is present now. Never throws.
  std::optional<QString> FindPort(const QString& key);

  virtual QString Port() const = 0;
  // Throws EComPort(OpenWhileActive) while open, even for the same name.
  virtual void SetPort(const QString& name) = 0;

  virtual int BaudRate() const = 0;
  // Stores the rate; while open, applies it to the line at once (EComPort(LineSettings) on
  // failure).
  virtual void SetBaudRate(int baud) = 0;

  // Does nothing when open. 8N1, no flow control, DTR and RTS on. Throws EComPort on failure
  // and leaves the port closed.
  virtual void Open() = 0;
  virtual bool Connected() const = 0;
  // Does nothing when closed. DTR off, RTS off, abort, release. A failing step throws and the
  // port stays marked open; after a loss of the line the steps are skipped and the port is
  // released and marked closed without an error.
  virtual void Close() = 0;
  // True from a loss of the line while open (device unplugged, far end gone) until the port is
  // opened again. The port stays marked open until Close(); writes and reads on it fail.
  virtual bool LinkLost() const { return false; }

  // Writes the whole text; returns when it has been written. Throws EComPort(Write).
  virtual int WriteStr(const std::string& text) = 0;
  // Returns at once with up to `count` of the bytes already received. Throws EComPort(Read).
  virtual std::string ReadStr(int count) = 0;

  virtual void RtsOff() = 0;       // throws EComPort(Rts)
  virtual void AbortAllIo() = 0;   // throws EComPort(Abort)

  // Raised on the main thread after bytes arrived, while the receive queue is not empty; Count
  // is the number of bytes queued, so bytes left unread are counted again.
  std::function<void(QObject* Sender, int Count)> OnRxChar;
  // Raised on the main thread once per loss of the line, after the line was released. Not
  // raised for a loss that Close() itself runs into, nor once the port was opened again.
  std::function<void()> OnLinkLost;
};

}  // namespace veltor
