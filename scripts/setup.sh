#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need. Quick when all are present.
set -euo pipefail

packages=(
  build-essential dpkg-dev cmake ninja-build pkg-config git
  libboost1.81-dev nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libx11-dev libxtst-dev libicu-dev
  xvfb xauth xdotool x11-utils ffmpeg python3 googletest libgtest-dev desktop-file-utils libgtk-3-bin groff-base lintian
  clang libclang-rt-14-dev ca-certificates chromium
)
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(wrk nginx-light curl)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
