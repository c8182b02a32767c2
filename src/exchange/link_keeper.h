#pragma once
// Keeps the link through a pulled cable: when the port's line is lost, lets the running survey,
// search or command report the loss once, then releases the port, waits for the same adapter
// (by its stable identity, under whatever name it comes back) and reopens it at the same rate,
// resuming a survey that was running.

#include <QObject>
#include <QString>

#include "exchange/exchange.h"
#include "serial/port_watcher.h"

namespace veltor {

class LinkKeeper : public QObject, private ExchangeObserver {
 public:
  // `identities` lists the adapters present (the port's own list when not given); `opens`
  // tells whether a device can be opened (DeviceOpens when not given).
  explicit LinkKeeper(Exchange& engine, PortIdentitySource identities = {}, PortWatcher::OpenProbe opens = {},
                      QObject* parent = nullptr);
  ~LinkKeeper() override;

  // The port was opened, whichever way: remembers the adapter behind it. A wait for a lost
  // adapter ends with it, as if the adapter had come back on this port: a survey that was running
  // when the line went resumes.
  void PortOpened();
  // The port is given up (closing, or another port picked): any wait ends, the adapter is
  // forgotten, and a lost port still marked open is released.
  void Forget();

  // A lost adapter is being waited for.
  bool Waiting() const { return waiting_; }
  QString AdapterKey() const { return key_; }
  PortWatcher& Watcher() { return watcher_; }

 private:
  void LineLost();
  void Release();
  void Returned(const QString& name);
  void Register();
  void EndWait();
  void WriteFailed(FrameKind kind, const std::string& message) override;

  Exchange& engine_;
  ComPort& port_;
  PortWatcher watcher_;
  QString key_;
  bool waiting_ = false;
  bool resume_ = false;
};

}  // namespace veltor
