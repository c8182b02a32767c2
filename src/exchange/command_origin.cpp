#include "exchange/command_origin.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace veltor {

std::string LoginName() {
  // The account the process runs as, not getlogin(): a service or a shell under su has no
  // login terminal of its own, and the environment is the caller's to change.
  const uid_t uid = ::getuid();
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr) {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

CommandOrigin CommandOrigin::Here(std::string program, std::string via) {
  return CommandOrigin{LoginName(), std::move(program), std::move(via)};
}

std::string CommandOrigin::Text() const {
  std::string text = Login.empty() ? std::string("an unknown user") : Login;
  if (!Program.empty()) text += " with " + Program;
  if (!Via.empty()) text += " (" + Via + ")";
  return text;
}

}  // namespace veltor
