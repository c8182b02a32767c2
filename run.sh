#!/usr/bin/env bash
# Installs what is missing, builds, and starts the console window with a simulated device on a
# pseudo-terminal in its port list; the simulator stops when the console closes. Lines typed
# into this terminal meanwhile are simulator commands (help lists them); its answers and
# traffic go to a log file.
#   ./run.sh [--no-sim] [--port PATH]...   --no-sim: the console alone, for a real device
#                                          PATH: a serial device to list besides the system's ports
set -euo pipefail
cd "$(dirname "$0")"

use_sim=1
console_args=()
for arg in "$@"; do
  if [ "$arg" = --no-sim ]; then
    use_sim=0
  else
    console_args+=("$arg")
  fi
done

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

require_display() {
  if ! have_display; then
    cat >&2 <<'MSG'
No display: neither DISPLAY nor WAYLAND_DISPLAY is set, so the console window cannot open.
Run it on a virtual display instead:
    xvfb-run -a ./run.sh
MSG
    exit 1
  fi
}

# Starts the simulator behind the link $sim_line in a fresh temporary directory, and stops it
# when this script ends, however the console ended.
start_sim() {
  local sim_dir
  sim_dir=$(mktemp -d "${TMPDIR:-/tmp}/veltor-sim.XXXXXX")
  sim_line="$sim_dir/veltor-sim"
  sim_log="$sim_dir/traffic.log"
  # Standard input stays this terminal's, so the operator can type simulator commands.
  "$BUILD_DIR/bin/veltor-sim" --pty --link "$sim_line" <&0 >"$sim_log" 2>&1 &
  sim_pid=$!
  trap stop_sim EXIT
  local _
  for _ in $(seq 50); do
    [ -L "$sim_line" ] && break
    if ! kill -0 "$sim_pid" 2>/dev/null; then
      echo "The simulator did not start:" >&2
      cat "$sim_log" >&2
      exit 1
    fi
    sleep 0.1
  done
  if [ ! -L "$sim_line" ]; then
    echo "The simulator did not open its line in time; see $sim_log" >&2
    exit 1
  fi
  echo "Simulated device: number 001 at 9600 baud on $sim_line"
  echo "Pick that port in the console, type 001 as the number and press Start."
  echo "Simulator commands can be typed here (help lists them); answers and traffic: $sim_log"
}

stop_sim() {
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  echo "Simulator stopped; its traffic is in $sim_log"
}

build
require_display
if [ "$use_sim" = 0 ]; then
  exec "$BUILD_DIR/bin/veltor" "${console_args[@]}"
fi
start_sim
"$BUILD_DIR/bin/veltor" --port "$sim_line" "${console_args[@]}"
