#!/usr/bin/env bash
# Builds the benchmarks in release mode, runs every benchmark present and prints one table: benchmark,
# our figure, the reference figure measured in the same run, and the ratio ours / reference.
#
#   bench/run.sh            # everything
#   bench/run.sh proc       # only benchmarks whose file name contains "proc"
#
# What counts as a benchmark:
#   bench/<name>_bench.cpp        an executable <name>_bench, run with no arguments
#   bench/<name>_bench.sh / .py   a script, run as `<script> --build <release build folder>`; a comment line
#                                 "# bench-targets: a b c" names the CMake targets it needs built first
#                                 (an executable named there is the script's helper and is not run alone)
#
# Line format. Each benchmark prints one line per figure, on stdout or stderr, anywhere in its output:
#
#   BENCH|<name>|<ours>|<reference>|<unit>
#
#   <name>       short label, unique across benchmarks, without "|" (e.g. "spawn /bin/true, each")
#   <ours>       our figure, a plain decimal number (no thousands separators)
#   <reference>  the reference figure measured in the same run, same unit
#   <unit>       e.g. us, ms, s, MiB, req/s, lines/s (whether lower or higher is better follows from it)
#
# Everything else a benchmark prints is kept in build-release/bench-logs/<benchmark>.log. A benchmark is
# stopped after BENCH_TIMEOUT seconds (default 240); the whole run stays under 10 minutes on 2 cores once
# the build exists. Benchmarks are not part of the test suite's pass/fail: the machines are noisy.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
scripts/setup.sh --bench
# The window benchmarks need a display: run everything under one Xvfb unless one is given.
if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash "$0" "$@"
fi
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
filter=${1:-}
timeout_s=${BENCH_TIMEOUT:-240}
build=build-release
logs=$build/bench-logs

programs=()
scripts=()
targets=()
helpers=" "
for script in bench/*_bench.sh bench/*_bench.py; do
  [[ -e "$script" ]] || continue
  read -r -a wanted <<<"$(sed -n 's/^# *bench-targets: *//p' "$script" | head -n 1)"
  helpers+="${wanted[*]} "
  [[ -z "$filter" || "$(basename "$script")" == *"$filter"* ]] || continue
  scripts+=("$script")
  targets+=("${wanted[@]}")
done
for src in bench/*_bench.cpp; do
  [[ -e "$src" ]] || continue
  name=$(basename "$src" .cpp)
  [[ "$helpers" != *" $name "* ]] || continue  # a script's helper (e.g. a server), not a benchmark itself
  [[ -z "$filter" || "$name" == *"$filter"* ]] || continue
  programs+=("$name")
  targets+=("$name")
done
if ((${#programs[@]} + ${#scripts[@]} == 0)); then
  echo "bench: nothing matches '$filter'" >&2
  exit 1
fi

cmake --preset release >/dev/null
if ((${#targets[@]})); then
  cmake --build "$build" -j "$jobs" --target "${targets[@]}"
fi
mkdir -p "$logs"
failed=()
ran=()

run_one() {  # label, command...
  local label=$1
  shift
  echo "bench: $label" >&2
  local start=$SECONDS
  ran+=("$logs/$label.log")
  if ! timeout --kill-after=10 "$timeout_s" "$@" >"$logs/$label.log" 2>&1 </dev/null; then
    failed+=("$label")
  fi
  echo "bench: $label took $((SECONDS - start)) s" >&2
}

for name in "${programs[@]}"; do
  run_one "$name" "$build/bench/$name"
done
for script in "${scripts[@]}"; do
  case "$script" in
    *.py) run_one "$(basename "$script")" python3 "$script" --build "$build" ;;
    *) run_one "$(basename "$script")" bash "$script" --build "$build" ;;
  esac
done

echo
cat "${ran[@]}" | grep -a '^BENCH|' | awk -F'|' '
  BEGIN { printf "%-52s %14s %14s  %-8s %8s\n", "benchmark", "ours", "reference", "unit", "ratio" }
  {
    ratio = ($4 + 0 != 0) ? sprintf("%.2f", $3 / $4) : "-"
    printf "%-52s %14.2f %14.2f  %-8s %8s\n", $2, $3, $4, $5, ratio
  }'
if ((${#failed[@]})); then
  echo
  echo "bench: failed or timed out: ${failed[*]} (see $logs/)" >&2
  exit 1
fi
