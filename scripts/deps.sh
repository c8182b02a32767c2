# Sourced by run.sh and test.sh: installs the Debian packages the project needs, only those
# missing, with sudo when not root.
#   veltor_install_deps run    what building and running the console and the simulator need
#   veltor_install_deps test   that, and the test, sanitizer, fuzz, benchmark and packaging tools
#   veltor_install_packages P...   any of the packages P that are missing

# Building and running the console and the simulator.
VELTOR_RUN_PACKAGES=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev qt6-charts-dev libqt6opengl6-dev libgl-dev
  libcli11-dev
  libudev-dev
  fonts-liberation2
  libmosquitto-dev
  libtomlplusplus-dev
)

# Added for ./test.sh: tests, sanitizers, fuzzing, benchmarks, a virtual display, the
# package's build and checks, a real MQTT broker with certificates made by the tests, and a real
# serial device server (ser2net) in front of the simulator, and real Modbus TCP clients (mbpoll,
# pymodbus, whose client needs serial-asyncio to import), Prometheus (promtool and the
# server that scrapes the gateway), a private D-Bus session with a mock notification daemon
# for the overview's desktop notifications, and systemd-analyze for the service unit.
VELTOR_TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth
  dpkg-dev file lintian desktop-file-utils appstream
  mosquitto openssl
  ser2net
  mbpoll python3-pymodbus python3-serial-asyncio
  prometheus
  dbus-daemon dbus-bin python3-dbusmock
  systemd
)

veltor_install_deps() {
  local wanted=("${VELTOR_RUN_PACKAGES[@]}")
  if [ "${1:-test}" = test ]; then
    wanted+=("${VELTOR_TEST_PACKAGES[@]}")
  fi
  veltor_install_packages "${wanted[@]}"
}

veltor_install_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
