#pragma once
// What the console needs of its serial port: the operations, settings and errors, and the
// receive event. The window holds a ComPort&; the program gives it a QtComPort, tests a fake.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>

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
  virtual ~ComPort() = default;

  // Names of the serial ports, sorted ignoring case. Throws EComPort(PortList) when there is
  // no list to read.
  virtual QStringList ListPorts() = 0;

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
  // port stays marked open.
  virtual void Close() = 0;

  // Writes the whole text; returns when it has been written. Throws EComPort(Write).
  virtual int WriteStr(const std::string& text) = 0;
  // Returns at once with up to `count` of the bytes already received. Throws EComPort(Read).
  virtual std::string ReadStr(int count) = 0;

  virtual void RtsOff() = 0;       // throws EComPort(Rts)
  virtual void AbortAllIo() = 0;   // throws EComPort(Abort)

  // Raised on the main thread after bytes arrived, while the receive queue is not empty; Count
  // is the number of bytes queued, so bytes left unread are counted again.
  std::function<void(QObject* Sender, int Count)> OnRxChar;
};

}  // namespace veltor
