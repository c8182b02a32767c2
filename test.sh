#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks, builds, and runs every test: once in a normal
# build, once more with AddressSanitizer and UndefinedBehaviorSanitizer. Any failure or
# sanitizer report fails the run.
#   VELTOR_SANITIZE=0 ./test.sh   skips the sanitizer pass (quicker local runs)
set -euo pipefail
cd "$(dirname "$0")"

source ./scripts/deps.sh
veltor_install_deps

jobs=$(nproc)
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
export QT_QPA_PLATFORM=offscreen

echo "== normal build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel "$jobs"
ctest --test-dir build --output-on-failure --parallel "$jobs" --timeout 300

if [ "${VELTOR_SANITIZE:-1}" != 0 ]; then
  echo "== sanitizer build (ASan + UBSan)"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTOR_SANITIZE=ON -DVELTOR_BENCH=OFF
  cmake --build build-asan --parallel "$jobs"
  # Leak detection stays on; the suppressions cover allocations that Qt and the font and GL
  # libraries keep for the life of the process by design. The soak test measures resident
  # memory, which ASan's quarantine distorts: it runs in the normal build only.
  ASAN_OPTIONS="halt_on_error=1:detect_leaks=1" \
  LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    ctest --test-dir build-asan --output-on-failure --parallel "$jobs" --timeout 600 -LE soak
fi
