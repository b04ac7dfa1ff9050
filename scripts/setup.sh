#!/usr/bin/env bash
# Installs the Debian packages that are missing. Quick when all are present.
#
#   scripts/setup.sh            # what building and running the program need
#   scripts/setup.sh --tests    # and what the test suite, package checks and fuzzing need
#   scripts/setup.sh --bench    # and what the benchmarks need (they build the tests too)
set -euo pipefail

packages=(
  build-essential dpkg-dev cmake ninja-build pkg-config
  libboost1.81-dev nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libx11-dev libxtst-dev libicu-dev
  ffmpeg python3 ca-certificates
  # What the README's package lines need beyond the build: CPack's Debian generator picks the files it
  # hands dpkg-shlibdeps (dpkg-dev, above) with `file`.
  file
  # What the window needs to show the program's work: the web engine plays H.264/AAC (the program's own
  # proxies) only through libav's decoders, and the dialogs' Korean texts need a font with Hangul.
  gstreamer1.0-libav fonts-nanum
)
what="building, running and packaging the program"
case "${1:-}" in
  "") ;;
  --tests | --bench)
    packages+=(
      xvfb xauth xdotool x11-utils googletest libgtest-dev desktop-file-utils libgtk-3-bin groff-base lintian
      appstream clang libclang-rt-14-dev chromium iproute2 debootstrap
    )
    what="building the program and running its tests"
    if [[ "$1" == "--bench" ]]; then
      packages+=(wrk nginx-light curl)
      what="building the program, its tests and its benchmarks"
    fi
    ;;
  *)
    echo "usage: scripts/setup.sh [--tests | --bench]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${#missing[@]} Debian packages for $what, with what they depend on:" >&2
  echo "setup:   ${missing[*]}" >&2
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
