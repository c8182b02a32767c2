#include "exchange/link_keeper.h"

#include <exception>

namespace veltor {

LinkKeeper::LinkKeeper(Exchange& engine, PortIdentitySource identities, PortWatcher::OpenProbe opens,
                       QObject* parent)
    : QObject(parent),
      engine_(engine),
      port_(engine.Port()),
      watcher_(identities ? std::move(identities) : PortIdentitySource([this] { return port_.ListPortIdentities(); }),
               std::move(opens)) {
  engine_.AddObserver(this);
  port_.OnLinkLost = [this] { LineLost(); };
  watcher_.OnReturned = [this](const QString& name) { Returned(name); };
}

LinkKeeper::~LinkKeeper() {
  port_.OnLinkLost = nullptr;
  engine_.RemoveObserver(this);
}

void LinkKeeper::PortOpened() {
  watcher_.Stop();
  Register();
  EndWait();
}

void LinkKeeper::Register() {
  key_.clear();
  const QString name = port_.Port();
  try {
    for (const PortIdentity& identity : port_.ListPortIdentities()) {
      if (identity.ListedName() == name) key_ = identity.Key();
    }
  } catch (const std::exception&) {
  }
  // A port the list does not know (a path given on the command line) is known by its path.
  if (key_.isEmpty()) key_ = name;
}

void LinkKeeper::Forget() {
  watcher_.Stop();
  waiting_ = false;
  resume_ = false;
  key_.clear();
  if (port_.LinkLost() && port_.Connected()) {
    try {
      port_.Close();
    } catch (const std::exception&) {
    }
  }
}

void LinkKeeper::LineLost() {
  // A running survey or search learns of the loss from its next write, within one tick, and
  // tells it in its own way; only then is the port released.
  if (!engine_.Sending()) Release();
}

void LinkKeeper::WriteFailed(FrameKind /*kind*/, const std::string& /*message*/) {
  if (port_.LinkLost()) Release();
}

void LinkKeeper::Release() {
  if (!port_.Connected() && waiting_) return;
  const QString name = port_.Port();
  waiting_ = true;
  resume_ = engine_.EndForLostPort(name.toStdString());
  try {
    port_.Close();
  } catch (const std::exception&) {
  }
  if (key_.isEmpty()) key_ = name;
  watcher_.Watch(key_, name);
}

void LinkKeeper::Returned(const QString& name) {
  try {
    port_.SetPort(name);
    port_.Open();
  } catch (const std::exception&) {
    watcher_.Watch(key_, name);  // not yet usable: look again
    return;
  }
  // The same adapter, under whatever name it has now: the key stays.
  EndWait();
}

void LinkKeeper::EndWait() {
  if (!waiting_) return;
  waiting_ = false;
  const bool resume = resume_;
  resume_ = false;
  engine_.PortReturned(port_.Port().toStdString(), resume);
}

}  // namespace veltor
