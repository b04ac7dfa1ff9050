# Sourced by run.sh and test.sh, which share the build folder build/: both configure it with the same
# settings, so switching between them recompiles nothing that did not change. Whether the tests are
# built changes no compile line: `configure_main_build tests` turns them on; `configure_main_build
# program` leaves a folder as it is and makes a new one without them (their toolchain is not installed).
configure_main_build() {
  local tests=()
  if [[ "$1" == tests ]]; then
    tests=(-DCORVANE_BUILD_TESTS=ON)
  elif [[ ! -f build/CMakeCache.txt ]]; then
    tests=(-DCORVANE_BUILD_TESTS=OFF)
  fi
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=ON "${tests[@]}" >/dev/null
}
