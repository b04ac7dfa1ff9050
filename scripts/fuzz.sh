#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time, starting from its committed
# seeds (tests/fuzz/seeds/<target>/) and the corpus of earlier runs (build-fuzz/corpus/<target>/).
#
#   scripts/fuzz.sh             # every target, 60 s each
#   scripts/fuzz.sh 600         # every target, 10 minutes each
#   scripts/fuzz.sh 600 bridge  # only the targets whose name contains "bridge"
#
# Crashes land in build-fuzz/crashes/. The packages (clang, libclang-rt) come from scripts/setup.sh --tests,
# which this script does not run. Each target runs in a network namespace of its own with only loopback
# up, as root can make one: the bridge targets may be asked to download reference images.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
filter=${2:-}
source scripts/jobs.sh
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is missing; scripts/setup.sh --tests installs it" >&2
  exit 1
fi
isolate=()
if [[ $(id -u) -eq 0 ]] && command -v unshare >/dev/null && command -v ip >/dev/null; then
  isolate=(unshare -n bash -c 'ip link set lo up && exec "$@"' isolate)
else
  echo "fuzz: not root: running without a network namespace" >&2
fi
cmake --preset fuzz >/dev/null
cmake --build build-fuzz -j "$jobs"
mkdir -p build-fuzz/crashes
status=0
for target in build-fuzz/tests/fuzz/*_fuzz; do
  name=$(basename "$target")
  [[ -z "$filter" || "$name" == *"$filter"* ]] || continue
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=tests/fuzz/seeds/${name%_fuzz}
  options=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -artifact_prefix=build-fuzz/crashes/"$name"-)
  # Inputs longer than a request head may be, so that the head's limit is reached. The bridge targets
  # cover so much code that the default (entropic) scheduling spends nine tenths of the time on its own
  # bookkeeping; the plain one runs them about ten times faster.
  [[ "$name" == bridge_* ]] && options+=(-max_len=81920 -entropic=0)
  echo "== $name ($seconds s)"
  if ! "${isolate[@]}" "$PWD/$target" "${options[@]}" "$corpus" "$seeds" 2>build-fuzz/"$name".log; then
    echo "!! $name failed; see build-fuzz/$name.log" >&2
    status=1
  fi
  tail -n 2 build-fuzz/"$name".log
done
exit $status
