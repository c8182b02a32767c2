#pragma once
// Who gave a control command or a setting, and through what: carried with the command from the
// front end that took it to the journal entry that records it.

#include <string>

namespace veltor {

struct CommandOrigin {
  std::string Login;    // the login name the program runs under
  std::string Program;  // "veltor", "veltor-cli", "veltor-gateway"
  std::string Via;      // "the window", "the command line", "MQTT client ID", "Modbus client ADDRESS"

  // This process's login name with `program` and `via`.
  static CommandOrigin Here(std::string program, std::string via);
  // "alice with veltor-cli (the command line)"
  std::string Text() const;
};

// The login name of this process's real user, or its uid when it has no name.
std::string LoginName();

}  // namespace veltor
