#!/usr/bin/env bash
# Starts the console window with a simulated device on a pseudo-terminal in its port list, after
# installing what building them needs and building the programs (the console, the simulator,
# veltor-cli and veltor-gateway). ./run.sh --help tells more.
set -euo pipefail
cd "$(dirname "$0")"

usage() {
  cat <<'TEXT'
Usage: ./run.sh [--no-sim] [--port PATH]... [-- CONSOLE-OPTION...]

Installs the Debian packages that building the console needs (with sudo when not root), builds
the console, the simulator, veltor-cli and veltor-gateway in build/bin/ (not the tests or the
benchmarks), and opens the console window with a simulated device (number 001 at 9600 baud) on
a pseudo-terminal in its port list. While the window is open, lines typed here are commands to the simulator
("help" lists them, "status" shows its state); their answers appear here, and the traffic on
the line goes to a log file whose path is printed. Closing the window stops the simulator.

Options:
  --no-sim      open the console alone, for a real device
  --port PATH   also list the serial device at PATH in the console's port list (repeatable)
  -h, --help    show this text and exit
  --            hand what follows to the console itself (build/bin/veltor --help lists it)

The window needs a desktop (DISPLAY or WAYLAND_DISPLAY set). Without one, run it on a virtual
display: xvfb-run -a ./run.sh (the README shows how to take a screenshot of it).
BUILD_DIR=DIR picks another build folder.
TEXT
}

usage_error() {
  echo "run.sh: $1" >&2
  echo "Try ./run.sh --help" >&2
  exit 2
}

use_sim=1
console_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help)
      usage
      exit 0
      ;;
    --no-sim) use_sim=0 ;;
    --port)
      [ $# -ge 2 ] || usage_error "--port needs a PATH"
      console_args+=(--port "$2")
      shift
      ;;
    --port=*) console_args+=(--port "${1#--port=}") ;;
    --)
      shift
      console_args+=("$@")
      break
      ;;
    *) usage_error "unknown option: $1" ;;
  esac
  shift
done

# The window needs a desktop (X11 or Wayland) unless a Qt platform is chosen explicitly. Told
# before anything is installed or built.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  {
    echo "No display: neither DISPLAY nor WAYLAND_DISPLAY is set, so the console window cannot open."
    echo "Run it from a desktop session, or on a virtual display:"
    if ! command -v xvfb-run >/dev/null; then
      echo "    sudo apt-get install xvfb xauth"
    fi
    echo "    xvfb-run -a ./run.sh"
  } >&2
  exit 1
fi

source ./scripts/deps.sh
veltor_install_deps run

BUILD_DIR=${BUILD_DIR:-build}

# A new build folder is set up without the tests, which need packages ./test.sh installs; one
# that exists keeps its own settings.
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
fi
# The four programs only; the tests and benchmarks of a folder made by ./test.sh stay as they are.
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target veltor veltor-sim veltor-cli veltor-gateway

# Starts the simulator behind a link in a private folder it makes in the temporary directory
# (and removes when it ends), and stops it when this script ends, however the console ended.
# Its standard output comes here through a pipe, first to learn the link, then on to this
# terminal; its standard input stays this terminal's, for the operator's commands.
start_sim() {
  sim_log="$BUILD_DIR/veltor-sim-traffic.log"
  sim_pid=
  relay_pid=
  local input output line
  exec {input}<&0
  exec {output}< <(exec "$BUILD_DIR/bin/veltor-sim" --pty --temp-link --log "$sim_log" <&"$input")
  sim_pid=$!
  exec {input}<&-
  trap stop_sim EXIT
  sim_line=
  while IFS= read -r -t 10 -u "$output" line; do
    echo "$line"
    case $line in
      "veltor-sim: link "*)
        sim_line=${line#veltor-sim: link }
        break
        ;;
    esac
  done
  if [ -z "$sim_line" ]; then
    echo "The simulator did not open its line (its message is above)." >&2
    exit 1
  fi
  cat <&"$output" &
  relay_pid=$!
  exec {output}<&-
  echo "Simulated device: number 001 at 9600 baud on $sim_line"
  echo "Pick that port in the console, type 001 as the number and press Start."
  echo "Simulator commands can be typed here (help lists them); the traffic goes to $sim_log"
}

stop_sim() {
  kill "$sim_pid" 2>/dev/null || true
  local _
  for _ in $(seq 50); do
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  # The relay ends with the simulator's output.
  wait "$relay_pid" 2>/dev/null || true
  echo "Simulator stopped; its traffic is in $sim_log"
}

if [ "$use_sim" = 0 ]; then
  exec "$BUILD_DIR/bin/veltor" "${console_args[@]}"
fi
start_sim
"$BUILD_DIR/bin/veltor" --port "$sim_line" "${console_args[@]}"
