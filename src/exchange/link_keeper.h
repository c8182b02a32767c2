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
  // tells whether a device can be opened (DeviceOpens when not given). Register the keeper with
  // the engine before any observer that shows modal boxes, so the wait starts at once.
  explicit LinkKeeper(Exchange& engine, PortIdentitySource identities = {}, PortWatcher::OpenProbe opens = {},
                      QObject* parent = nullptr);
  ~LinkKeeper() override;

  // The port was opened: remembers the adapter behind it.
  void PortOpened();
  // The operator is picking a port: any wait ends, and a lost port still marked open is released.
  void Forget();

  bool Waiting() const { return watcher_.Watching(); }
  QString AdapterKey() const { return key_; }
  PortWatcher& Watcher() { return watcher_; }

 private:
  void LineLost();
  void Release();
  void Returned(const QString& name);
  void WriteFailed(FrameKind kind, const std::string& message) override;

  Exchange& engine_;
  ComPort& port_;
  PortWatcher watcher_;
  QString key_;
  bool resume_ = false;
};

}  // namespace veltor
