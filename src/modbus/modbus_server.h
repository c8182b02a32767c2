#pragma once
// The Modbus TCP server: one listening port for every unit of the bus, many clients at once,
// each answered from the units' snapshots (never from the line), writes handed to the command
// sink. No client can hold up the others or the program: a connection's buffers are bounded,
// it is served a bounded number of requests per turn of the event loop, and one that stops
// reading its answers is no longer read from until it does.

#include <QObject>
#include <QTcpServer>
#include <cstddef>
#include <string>

#include "modbus/listen_address.h"
#include "modbus/unit_snapshot.h"

namespace veltor::modbus {

struct ServerOptions {
  bool AllowCommands = false;  // writes reach the command sink; else they are refused (0x01)
  int MaxClients = 32;         // connections beyond this are closed at once
  int IdleMs = 60000;          // a connection without a whole request for this long is closed
};

class ModbusServer : public QObject {
 public:
  ModbusServer(const UnitSource& units, CommandSink& sink, ServerOptions options, QObject* parent = nullptr);
  ~ModbusServer() override;

  ModbusServer(const ModbusServer&) = delete;
  ModbusServer& operator=(const ModbusServer&) = delete;

  // Listens at `address` (port 0: any free port); false with the reason in `error`.
  bool Listen(const ListenAddress& address, std::string* error);
  // The port listened on (0 before Listen).
  std::uint16_t Port() const;

  int Clients() const { return clients_; }
  // Connections closed at once for being beyond MaxClients, since the start.
  int RefusedClients() const { return refused_; }

  // Unanswered input and unsent output a connection may hold.
  static constexpr std::size_t kMaxUnsentBytes = 8192;
  static constexpr int kRequestsPerTurn = 32;

 private:
  class Connection;
  void Accept();

  const UnitSource& units_;
  CommandSink& sink_;
  ServerOptions options_;
  QTcpServer listener_;
  int clients_ = 0;
  int refused_ = 0;
};

}  // namespace veltor::modbus
