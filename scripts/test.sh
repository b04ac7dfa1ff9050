#!/usr/bin/env bash
# Builds and runs the whole test suite: unit, process, network and window tests, then the unit tests
# again under AddressSanitizer + UndefinedBehaviorSanitizer and the concurrency tests under
# ThreadSanitizer; builds the program as the package builds it too. Installs missing Debian packages
# first, and ends with the tests that were skipped and why.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
source scripts/main_build.sh
scripts/setup.sh --tests
# One Xvfb for the whole run; -noreset keeps X state (pointer, keymap) between clients.
xvfb=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset")
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
# Run through sudo, so that the tests that need root run too, the build folders go back to the user who
# ran it, so that their own builds go on in them.
if [[ -n "${SUDO_UID:-}" && $(id -u) -eq 0 ]]; then
  builds=(build build-release-werror build-asan build-tsan)
  trap 'for b in "${builds[@]}"; do [[ ! -d $b ]] || chown -Rh --from=0:0 "$SUDO_UID:$SUDO_GID" "$b"; done' EXIT
fi

# Each ctest run writes a report of what it ran, every test's output in it, from which the end of the
# run names the skipped tests with their reasons.
reports=()
run_ctest() {  # build folder, ctest arguments...
  local report=$PWD/$1/ctest-report.xml
  rm -f "$report"
  reports+=("$report")
  "${xvfb[@]}" ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout 600 \
    --output-junit "$report" --test-output-size-passed 1048576 "${@:2}"
}

# Every build here treats a warning in our code as an error.
configure_main_build tests
cmake --build build -j "$jobs"
# The package's build: optimised further than the one above, where the compiler sees (and warns of) more.
cmake -S . -B build-release-werror -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=OFF \
  -DCORVANE_WERROR=ON >/dev/null
cmake --build build-release-werror -j "$jobs"
run_ctest build

if [[ "${CORVANE_SKIP_SANITIZERS:-0}" != 1 ]]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_WERROR=ON >/dev/null
  cmake --build build-asan -j "$jobs" --target unit_tests
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build-asan -L unit

  # The concurrency tests: the child-process service, the task runtime, the bridge server (also under
  # hostile clients) and its queue claims, and the command dispatch (plus any suite named *Concurrency*).
  # Only their executables are built.
  tsan_tests='^(ChildProcess|Runtime|Dispatch|BridgeServer|BridgeBadInput|BridgeHostile|[A-Za-z]*Concurrency[A-Za-z]*)\.'
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_TSAN=ON -DCORVANE_WERROR=ON >/dev/null
  cmake --build build-tsan -j "$jobs" --target test_core test_platform test_proc test_media test_app test_bridge
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_ctest build-tsan -R "$tsan_tests"
fi

python3 scripts/skipped_tests.py "${reports[@]}"
