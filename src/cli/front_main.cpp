// veltor-cli as started from the PATH: answers `veltor-cli --version` itself and runs the
// commands program for everything else. It links neither Qt nor the C++ library, so the one
// call a script makes to learn what is installed costs what a plain C program costs; every
// other call replaces this process with the commands program (same process, same arguments,
// same exit status and signals).
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#ifdef VELTOR_CLI_VERSION_HEADER
#include "version/version.h"
#define VELTOR_CLI_VERSION ::veltor::kVersionString
#endif

namespace {

constexpr int kExitNotRunnable = 126;
constexpr int kExitNotFound = 127;

// The commands program's path: VELTOR_CLI_COMMANDS_PATH relative to the directory of this
// program's own file, so that a build tree, a package and a relocated install all work.
bool CommandsProgram(char (&path)[PATH_MAX]) {
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return false;
  self[length] = '\0';
  char* slash = std::strrchr(self, '/');
  if (slash == nullptr) return false;
  *slash = '\0';
  const int written = std::snprintf(path, sizeof path, "%s/%s", self, VELTOR_CLI_COMMANDS_PATH);
  return written > 0 && static_cast<size_t>(written) < sizeof path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("veltor-cli %s\n", VELTOR_CLI_VERSION);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  char program[PATH_MAX];
  if (!CommandsProgram(program)) {
    std::fprintf(stderr, "veltor-cli: cannot find its own program file: %s\n", std::strerror(errno));
    return kExitNotRunnable;
  }
  ::execv(program, argv);
  const int error = errno;
  std::fprintf(stderr, "veltor-cli: cannot run its commands program %s: %s\n", program, std::strerror(error));
  return error == ENOENT ? kExitNotFound : kExitNotRunnable;
}
