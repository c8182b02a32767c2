#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"

source ./scripts/deps.sh
veltor_install_deps

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" --timeout 300
