#pragma once
// A ComPort for window tests: records writes, can fail them, and injects received chunks.

#include <QObject>
#include <functional>
#include <string>
#include <vector>

#include "serial/com_port.h"

namespace veltor::test {

class FakeComPort : public ComPort {
 public:
  QStringList Ports{QStringLiteral("COM1"), QStringLiteral("COM2")};
  bool ListFails = false;
  bool OpenFails = false;
  bool CloseFails = false;
  bool RtsFails = false;
  bool AbortFails = false;
  bool FailWrites = false;
  bool ReadFails = false;
  bool IsOpen = false;
  std::vector<std::string> Writes;  // every text written, in order
  std::string RxQueue;              // received bytes not yet read
  int OpenCalls = 0;
  int CloseCalls = 0;
  int RtsCalls = 0;
  int AbortCalls = 0;
  std::vector<int> ReadCounts;      // the count asked for by every read, in order
  std::vector<std::string> Calls;   // "rate N", "port NAME", "open" in the order they came
  bool Lost = false;                // the line is gone (Unplug) until the next open
  std::function<void()> OnWrite;    // called as each write begins
  QObject SenderObject;

  // The converter is pulled out: the line is lost while the port stays marked open.
  void Unplug() {
    Lost = true;
    if (OnLinkLost) OnLinkLost();
  }
  bool LinkLost() const override { return Lost; }

  QStringList ListPorts() override {
    if (ListFails) throw EComPort(EComPort::Code::PortList, "Serial port list cannot be read");
    return Ports;
  }
  // With Identities set, the ports are these adapters; otherwise only the names of Ports.
  QList<PortIdentity> Identities;
  QList<PortIdentity> ListPortIdentities() override {
    if (Identities.isEmpty()) return ComPort::ListPortIdentities();
    if (ListFails) throw EComPort(EComPort::Code::PortList, "Serial port list cannot be read");
    return Identities;
  }
  QString Port() const override { return port_; }
  void SetPort(const QString& name) override {
    if (IsOpen) throw EComPort(EComPort::Code::OpenWhileActive, "Cannot change port settings while the port is open");
    Calls.push_back("port " + name.toStdString());
    port_ = name;
  }
  int BaudRate() const override { return baud_; }
  void SetBaudRate(int baud) override {
    Calls.push_back("rate " + std::to_string(baud));
    baud_ = baud;
  }
  void Open() override {
    ++OpenCalls;
    if (IsOpen) return;
    Calls.push_back("open");
    if (OpenFails) throw EComPort(EComPort::Code::PortNotFound, "Serial port " + port_.toStdString() + " does not exist");
    IsOpen = true;
    Lost = false;
  }
  bool Connected() const override { return IsOpen; }
  void Close() override {
    ++CloseCalls;
    if (!IsOpen) return;
    if (Lost) {
      IsOpen = false;
      return;
    }
    if (CloseFails) throw EComPort(EComPort::Code::Close, "Closing the serial port failed");
    IsOpen = false;
  }
  int WriteStr(const std::string& text) override {
    if (OnWrite) OnWrite();
    if (FailWrites || Lost || !IsOpen) throw EComPort(EComPort::Code::Write, "Serial port write error");
    Writes.push_back(text);
    return static_cast<int>(text.size());
  }
  std::string ReadStr(int count) override {
    ReadCounts.push_back(count);
    if (ReadFails) throw EComPort(EComPort::Code::Read, "Serial port read error");
    const auto n = std::min<std::size_t>(RxQueue.size(), count < 0 ? 0 : static_cast<std::size_t>(count));
    std::string out = RxQueue.substr(0, n);
    RxQueue.erase(0, n);
    return out;
  }
  void RtsOff() override {
    ++RtsCalls;
    if (RtsFails) throw EComPort(EComPort::Code::Rts, "Switching RTS off failed");
  }
  void AbortAllIo() override {
    ++AbortCalls;
    if (AbortFails) throw EComPort(EComPort::Code::Abort, "Aborting serial input and output failed");
  }

  // Queues `bytes` and raises the receive event as the real port does.
  void Receive(const std::string& bytes) {
    RxQueue += bytes;
    if (OnRxChar && !RxQueue.empty()) OnRxChar(&SenderObject, static_cast<int>(RxQueue.size()));
  }

 private:
  QString port_ = QStringLiteral("COM2");
  int baud_ = 9600;
};

}  // namespace veltor::test
