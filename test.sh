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

# Each pass ends with a line of its own time and the run's time so far.
run_start=$SECONDS
pass_start=$SECONDS
pass_done() {
  local now=$SECONDS
  printf -- '-- %s: %d s (%d min %02d s since the start)\n' "$1" $((now - pass_start)) \
    $(((now - run_start) / 60)) $(((now - run_start) % 60))
  pass_start=$now
}

# A build that runs in the background while tests wait, in a process group of its own and in
# the scheduler's idle class: it runs only on a core that no test wants at that moment, so the
# tests keep their pace. It is stopped while the timing tests run, so that they have the
# machine to themselves, and a run that ends early takes it with it.
background_pid=
background_log=
background() {
  background_log=$1
  shift
  setsid chrt --idle 0 nice -n 19 "$@" >"$background_log" 2>&1 &
  background_pid=$!
}
background_pause() {
  [ -z "$background_pid" ] || kill -STOP -- -"$background_pid" 2>/dev/null || true
}
background_resume() {
  [ -z "$background_pid" ] || kill -CONT -- -"$background_pid" 2>/dev/null || true
}
# Waits for the background build and shows what it says; a failed one ends the run.
background_wait() {
  [ -n "$background_pid" ] || return 0
  background_resume
  local status=0
  wait "$background_pid" || status=$?
  background_pid=
  cat "$background_log"
  [ "$status" = 0 ] || exit 1
}
# A stopped process acts on the TERM only once it runs again.
trap 'if [ -n "$background_pid" ]; then kill -TERM -- -"$background_pid" 2>/dev/null; background_resume; fi' EXIT

# The timing tests of a build, one per core, with nothing else running.
timing_tests() {
  background_pause
  ctest --test-dir "$1" --output-on-failure --parallel "$jobs" --timeout "$2" -L timing | tee -a "$summary"
  background_resume
}

sanitize=${VELTOR_SANITIZE:-1}
fuzz_seconds=${VELTOR_FUZZ_SECONDS:-20}
fuzz_targets=(frame_fuzz form_fuzz input_fuzz line_file_fuzz network_fuzz modbus_fuzz http_fuzz plant_fuzz)
# One clang build with AddressSanitizer and UBSan serves the sanitizer pass and the fuzz
# targets: every object carries the fuzzer's coverage instrumentation too (its callbacks come
# with the sanitizer runtime) and only the fuzz targets link the fuzzer's main. -O1 keeps the
# tests and the fuzz runs quick; assertions stay on, and line tables place every report.
asan_targets=()
[ "$sanitize" = 0 ] || asan_targets+=(veltor_tests)
[ "$fuzz_seconds" = 0 ] || asan_targets+=("${fuzz_targets[@]}")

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
# tool), and then the sanitizer build, are built in the background while the tests wait.
cmake --build build --parallel "$jobs" --target veltor_tests veltor-soak
pass_done "normal build of the tests"
# In the background: the rest of the normal build, then the sanitizer build. Each build's output
# is kept in its own log and shown when it fails.
background build/background-build.log bash -c '
  jobs=$1
  shift
  if ! cmake --build build --parallel "$jobs" >build/rest-of-build.log 2>&1; then
    cat build/rest-of-build.log
    echo "the rest of the normal build failed"
    exit 1
  fi
  echo "rest of the normal build: $(grep -c "^\[" build/rest-of-build.log) steps"
  [ $# -gt 0 ] || exit 0
  if ! { CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
           -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" -DVELTOR_SANITIZE=ON -DVELTOR_FUZZ=ON \
           -DVELTOR_BENCH=OFF -DVELTOR_WERROR=ON -DCMAKE_UNITY_BUILD=ON &&
         cmake --build build-asan --parallel "$jobs" --target "$@"; } >build/sanitizer-build.log 2>&1; then
    cat build/sanitizer-build.log
    echo "the sanitizer build failed"
    exit 1
  fi
  echo "sanitizer build: $(grep -c "^\[" build/sanitizer-build.log) steps"' _ "$jobs" "${asan_targets[@]}"
ctest --test-dir build --output-on-failure --parallel "$waiting_jobs" --timeout 300 -LE timing | tee -a "$summary"
timing_tests build 300
pass_done "normal tests"

if [ ${#asan_targets[@]} -gt 0 ]; then
  echo "== sanitizer build (ASan + UBSan, for the sanitizer tests and the fuzz targets)"
fi
background_wait
[ ${#asan_targets[@]} = 0 ] || pass_done "sanitizer build"

# The package is built while the sanitizer pass's tests wait, and checked once it is there.
background build/package-build.log env BUILD_DIR=build-pkg VELTOR_JOBS="$jobs" scripts/package.sh \
  -DVELTOR_WERROR=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON

if [ "$sanitize" != 0 ]; then
  echo "== sanitizer tests"
  # The longest tests first, by their times in the normal build, so that none starts last.
  if [ ! -e build-asan/Testing/Temporary/CTestCostData.txt ]; then
    mkdir -p build-asan/Testing/Temporary
    cp build/Testing/Temporary/CTestCostData.txt build-asan/Testing/Temporary/
  fi
  # Leak detection stays on; the suppressions cover allocations that Qt and the font and GL
  # libraries keep for the life of the process by design. The soak test measures resident
  # memory, which ASan's quarantine distorts: it runs in the normal build only.
  export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  ctest --test-dir build-asan --output-on-failure --parallel "$waiting_jobs" --timeout 600 -LE 'soak|timing' \
    | tee -a "$summary"
  timing_tests build-asan 600
  unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
  pass_done "sanitizer tests"
fi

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
background_wait
package_checks
pass_done "package"

# The fuzz targets are built and run briefly on every run so that they keep building and keep
# finding nothing; long runs are made by hand (README, "Fuzzing").
if [ "$fuzz_seconds" != 0 ]; then
  echo "== fuzz targets (${fuzz_seconds} s each)"
  fuzz_one() {
    local target=$1
    local corpus=build-asan/corpus-smoke-$target
    mkdir -p "$corpus"
    # A target's own dictionary and seeds in the tree when it has them.
    local dict=tests/fuzz/$target.dict
    [ -f "$dict" ] || dict=tests/fuzz/frame_fuzz.dict
    local seeds=()
    [ -d "tests/fuzz/corpus/$target" ] && seeds=("tests/fuzz/corpus/$target")
    build-asan/bin/$target -max_total_time="$fuzz_seconds" -dict="$dict" \
      -artifact_prefix=build-asan/ -print_final_stats=1 "$corpus" "${seeds[@]}" >"build-asan/$target.log" 2>&1
  }
  # As many at a time as there are cores, each for its whole time on a core of its own.
  targets=("${fuzz_targets[@]}")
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
      tail -n 60 "build-asan/$target.log"
      echo "$target found a failure (input saved as build-asan/crash-*)"
      fuzz_failed=1
      continue
    fi
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "build-asan/$target.log" | sed "s/^/$target: /"
  done
  [ "$fuzz_failed" = 0 ] || exit 1
  pass_done "fuzz runs"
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
