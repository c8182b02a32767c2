#!/usr/bin/env bash
# Installs what is missing, builds, and starts the console with a simulated device on a
# pseudo-terminal, listed in the console's port list; the simulator stops when the console
# closes. Lines typed into this terminal while the console runs go to the simulator as its
# commands (help lists them); its answers and traffic go to a log file.
#   ./run.sh --no-sim [--port PATH]   the console alone, for a real device
# Other arguments are passed on to the console.
set -euo pipefail
cd "$(dirname "$0")"

use_sim=1
if [ "${1:-}" = "--no-sim" ]; then
  use_sim=0
  shift
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display to show the console's window on (DISPLAY is not set)." >&2
  echo "Run it on a desktop session, or under a virtual display:  xvfb-run -a ./run.sh" >&2
  exit 1
fi

source ./scripts/deps.sh
veltor_install_deps

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)"

if [ "$use_sim" = 0 ]; then
  exec "$BUILD_DIR/bin/veltor" "$@"
fi

sim_dir=$(mktemp -d "${TMPDIR:-/tmp}/veltor-sim.XXXXXX")
sim_line="$sim_dir/veltor-sim"
sim_log="$sim_dir/traffic.log"
# Standard input stays this terminal's, so the operator can type simulator commands.
"$BUILD_DIR/bin/veltor-sim" --pty --link "$sim_line" <&0 >"$sim_log" 2>&1 &
sim_pid=$!
stop_sim() {
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  echo "Simulator stopped; its traffic is in $sim_log"
}
trap stop_sim EXIT

for _ in $(seq 50); do
  [ -L "$sim_line" ] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "run.sh: the simulator did not start:" >&2
    cat "$sim_log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -L "$sim_line" ]; then
  echo "run.sh: the simulator did not open its line in time; see $sim_log" >&2
  exit 1
fi

echo "Simulated device: number 001 at 9600 baud on $sim_line"
echo "Pick that port in the console, type 001 as the number and press Start."
echo "Simulator commands can be typed here (help lists them); answers and traffic: $sim_log"
"$BUILD_DIR/bin/veltor" --port "$sim_line" "$@"
