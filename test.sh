#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks, builds, and runs every test: once in a normal
# build, once more with AddressSanitizer and UndefinedBehaviorSanitizer; builds the Debian
# package as a distribution would (no tests, GoogleTest out of reach) and checks it. Any
# failure or sanitizer report fails the run.
#   VELTOR_SANITIZE=0 ./test.sh   skips the sanitizer pass (quicker local runs)
#   VELTOR_FUZZ_SECONDS=N         seconds each fuzz target runs in the last pass (default 20, 0 skips)
set -euo pipefail
cd "$(dirname "$0")"

source ./scripts/deps.sh
veltor_install_deps test

jobs=$(nproc)
# Most tests wait (on the simulator, the broker, the console's timers) far more than they
# compute: a few minutes of tests take seconds of CPU. They run many to a core; the tests
# labelled timing, which measure real time, run afterwards one to a core.
waiting_jobs=$((jobs > 8 ? 2 * jobs : 16))
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
export QT_QPA_PLATFORM=offscreen

# Each check adds a "check: pass NAME" or "check: FAIL NAME" line to the summary; a failed one
# shows its output and fails the run at the end. Its output is kept in $check_logs/check-NAME.log.
summary=build/ctest-summary.log
check() {
  local name=$1
  shift
  local log=$check_logs/check-$name.log
  if "$@" >"$log" 2>&1; then
    echo "check: pass $name" | tee -a "$summary"
  else
    cat "$log"
    echo "check: FAIL $name" | tee -a "$summary"
  fi
}

echo "== normal build"
# The configure step also writes the targets' link graph, checked below for cycles.
# -O2 without debug information (a quarter of the compile time), each library and test
# executable compiled as one unit: the tests, not a debugger, are what this build is for.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_UNITY_BUILD=ON -DVELTOR_WERROR=ON -DBUILD_TESTING=ON \
  --graphviz=build/link-graph/veltor.dot
: >"$summary"
check_logs=build
check link-graph scripts/check_link_graph.sh build/link-graph/veltor.dot
# One name, one header: an include never depends on which include root comes first.
check header-names bash -c '! find src sim tests bench -name "*.h" -printf "%f\n" | sort | uniq -d | grep .'
# The tests and the programs they run first. The rest (the benchmarks, the monitor's picture
# tool) is built while the tests that wait run, at the lowest priority: it takes what they
# leave of the processor, and it is done before the timing tests start.
cmake --build build --parallel "$jobs" --target veltor_tests veltor-soak
setsid nice -n 19 cmake --build build --parallel "$jobs" >build/rest-of-build.log 2>&1 &
rest_of_build=$!
# A run that ends early takes that build with it.
trap 'kill -- -"$rest_of_build" 2>/dev/null || true' EXIT
ctest --test-dir build --output-on-failure --parallel "$waiting_jobs" --timeout 300 -LE timing | tee -a "$summary"
if ! wait "$rest_of_build"; then
  cat build/rest-of-build.log
  echo "the rest of the normal build failed"
  exit 1
fi
trap - EXIT
echo "rest of the normal build: $(grep -c '^\[' build/rest-of-build.log) steps"
ctest --test-dir build --output-on-failure --parallel "$jobs" --timeout 300 -L timing | tee -a "$summary"

# The gateway's systemd unit as the package ships it, checked in the unpacked tree (with the
# targets and kill(1) it refers to): its syntax and the programs it runs, and its exposure.
service_checks() {
  local root=$1 unit=veltor-gateway@line1.service
  mkdir -p "$root/bin" && cp /bin/kill "$root/bin/"
  local target
  for target in sysinit.target basic.target multi-user.target network-online.target shutdown.target; do
    cp "/lib/systemd/system/$target" "$root/usr/lib/systemd/system/"
  done
  check service-verify systemd-analyze verify --man=no --recursive-errors=no --root="$root" "$unit"
  check service-security bash -c 'systemd-analyze security --offline=yes --root="$1" --threshold=20 "$2" |
      tail -1 | grep -E "Overall exposure level"' _ "$root" "$unit"
  sed 's/^/service: /' build-pkg/check-service-security.log
  check service-example-config "$root/usr/bin/veltor-gateway" --check-config "$root/usr/share/doc/veltor/examples/line1.toml"
}

package_checks() {
  local deb root version
  check_logs=build-pkg
  deb=$(ls build-pkg/veltor_*.deb)
  version=$(dpkg-deb -f "$deb" Version)
  root=$(mktemp -d)
  # Nothing of the test stack may be in a build without the tests.
  check build-without-gtest bash -c '! grep -qiE "gtest|gmock" build-pkg/build.ninja'
  check lintian lintian --fail-on error "$deb"
  sed 's/^/lintian: /' build-pkg/check-lintian.log
  check unpack dpkg-deb -x "$deb" "$root"
  # The unpacked programs run from the package's own paths, without a display.
  check veltor-version bash -c 'env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
      "$1/usr/bin/veltor" --version | grep -E "^veltor $2( \(git [0-9a-f]+\))?\$"' _ "$root" "$version"
  check veltor-sim-help "$root/usr/bin/veltor-sim" --help
  if [ -e "$root/usr/bin/veltor-cli" ]; then
    check veltor-cli-version bash -c '"$1/usr/bin/veltor-cli" --version | grep -E "$2"' _ "$root" "$version"
    # The veltor-cli on the PATH loads nothing but the C library; its commands program does the rest.
    check veltor-cli-lean bash -c '[ "$(objdump -p "$1/usr/bin/veltor-cli" | awk "/NEEDED/ {print \$2}")" = libc.so.6 ]' _ "$root"
    check veltor-cli-commands bash -c '"$1/usr/bin/veltor-cli" --help | grep -q "veltor-cli"' _ "$root"
  fi
  if [ -e "$root/usr/bin/veltor-gateway" ]; then
    check veltor-gateway-version bash -c '"$1/usr/bin/veltor-gateway" --version | grep -E "^veltor-gateway $2"' \
      _ "$root" "$version"
    # veltor-cli's gateway runs the veltor-gateway installed beside it.
    check veltor-cli-gateway bash -c '"$1/usr/bin/veltor-cli" gateway --help | grep -q -e --allow-commands' _ "$root"
    service_checks "$root"
  fi
  check desktop-entry desktop-file-validate "$root/usr/share/applications/io.github.veltor.Veltor.desktop"
  check metainfo appstreamcli validate-tree --no-net "$root"
  rm -rf "$root"
}

echo "== Debian package (built without the tests, GoogleTest hidden from the search)"
BUILD_DIR=build-pkg VELTOR_JOBS=$jobs scripts/package.sh -DVELTOR_WERROR=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
package_checks

if [ "${VELTOR_SANITIZE:-1}" != 0 ]; then
  echo "== sanitizer build (ASan + UBSan)"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTOR_SANITIZE=ON -DVELTOR_BENCH=OFF -DVELTOR_WERROR=ON -DCMAKE_UNITY_BUILD=ON
  # Only what the tests need (the soak run is left out below).
  cmake --build build-asan --parallel "$jobs" --target veltor_tests
  # Leak detection stays on; the suppressions cover allocations that Qt and the font and GL
  # libraries keep for the life of the process by design. The soak test measures resident
  # memory, which ASan's quarantine distorts: it runs in the normal build only.
  export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  ctest --test-dir build-asan --output-on-failure --parallel "$waiting_jobs" --timeout 600 -LE 'soak|timing' \
    | tee -a "$summary"
  ctest --test-dir build-asan --output-on-failure --parallel "$jobs" --timeout 600 -L timing | tee -a "$summary"
  unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
fi

# The fuzz targets are built and run briefly on every run so that they keep building and keep
# finding nothing; long runs are made by hand (README, "Fuzzing").
fuzz_seconds=${VELTOR_FUZZ_SECONDS:-20}
if [ "$fuzz_seconds" != 0 ]; then
  echo "== fuzz targets (${fuzz_seconds} s each)"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTOR_FUZZ=ON -DVELTOR_BENCH=OFF -DVELTOR_WERROR=ON -DCMAKE_UNITY_BUILD=ON
  cmake --build build-fuzz --parallel "$jobs" --target frame_fuzz form_fuzz input_fuzz line_file_fuzz network_fuzz modbus_fuzz http_fuzz
  fuzz_one() {
    local target=$1
    local corpus=build-fuzz/corpus-smoke-$target
    mkdir -p "$corpus"
    # A target's own dictionary and seeds in the tree when it has them.
    local dict=tests/fuzz/$target.dict
    [ -f "$dict" ] || dict=tests/fuzz/frame_fuzz.dict
    local seeds=()
    [ -d "tests/fuzz/corpus/$target" ] && seeds=("tests/fuzz/corpus/$target")
    build-fuzz/bin/$target -max_total_time="$fuzz_seconds" -dict="$dict" \
      -artifact_prefix=build-fuzz/ -print_final_stats=1 "$corpus" "${seeds[@]}" >"build-fuzz/$target.log" 2>&1
  }
  # As many at a time as there are cores, each for its whole time on a core of its own.
  targets=(frame_fuzz form_fuzz input_fuzz line_file_fuzz network_fuzz modbus_fuzz http_fuzz)
  pids=()
  for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    fuzz_one "$target" &
    pids+=($!)
  done
  fuzz_failed=0
  for i in "${!targets[@]}"; do
    target=${targets[$i]}
    if ! wait "${pids[$i]}"; then
      tail -n 60 "build-fuzz/$target.log"
      echo "$target found a failure (input saved as build-fuzz/crash-*)"
      fuzz_failed=1
      continue
    fi
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "build-fuzz/$target.log" | sed "s/^/$target: /"
  done
  [ "$fuzz_failed" = 0 ] || exit 1
fi

# One closing line over every pass: ctest's "N% tests passed, F tests failed out of T" lines
# and the packaging checks.
awk '/tests passed, .* tests failed out of/ { failed += $4; total += $NF }
     /^check: pass / { total++ }
     /^check: FAIL / { total++; failed++ }
     END { printf "veltor: %d passed, %d failed\n", total - failed, failed }' "$summary"
if grep -q '^check: FAIL ' "$summary"; then
  exit 1
fi
