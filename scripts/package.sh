#!/usr/bin/env bash
# Builds the Debian package as a distribution build would: without the tests and benchmarks,
# with Debian's compiler and linker hardening flags. Extra arguments go to cmake's configure.
#   scripts/package.sh                     -> build-pkg/veltor_<version>_<arch>.deb
#   BUILD_DIR=dir scripts/package.sh ...   another build folder
set -euo pipefail
cd "$(dirname "$0")/.."

source ./scripts/deps.sh
veltor_install_deps run
# dpkg-buildflags, and dpkg-shlibdeps for the package's dependencies.
veltor_install_packages dpkg-dev file

BUILD_DIR=${BUILD_DIR:-build-pkg}
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$BUILD_DIR" -G Ninja --no-warn-unused-cli \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DBUILD_TESTING=OFF -DVELTOR_BENCH=OFF "$@"
cmake --build "$BUILD_DIR" --parallel "${VELTOR_JOBS:-$(nproc)}" --target package
