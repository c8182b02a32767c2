#!/usr/bin/env bash
# Installs what is missing, builds, and starts the console window.
#   ./run.sh [--port PATH]...   PATH: a serial device to list besides the system's ports
set -euo pipefail
cd "$(dirname "$0")"

source ./scripts/deps.sh
veltor_install_deps

BUILD_DIR=${BUILD_DIR:-build}

build() {
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD_DIR" --parallel "$(nproc)"
}

# The window needs a desktop (X11 or Wayland) unless a Qt platform is chosen explicitly.
have_display() {
  [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || [ -n "${QT_QPA_PLATFORM:-}" ]
}

start_console() {
  if ! have_display; then
    cat >&2 <<'MSG'
No display: neither DISPLAY nor WAYLAND_DISPLAY is set, so the console window cannot open.
Run it on a virtual display instead:
    xvfb-run -a ./run.sh
MSG
    exit 1
  fi
  exec "$BUILD_DIR/bin/veltor" "$@"
}

build
start_console "$@"
