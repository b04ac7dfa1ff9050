#!/usr/bin/env bash
# Builds the program (installing the Debian packages that building and running need) and starts it.
#
#   scripts/run.sh             # the program, on the web application's configured origin
#   scripts/run.sh --example   # the development build, on the example page of examples/
#
# With --example, examples/serve.py serves the example page on 127.0.0.1:3000 while the window is open,
# and prints what the page's commands answered; the development build loads http://localhost:3000/.
set -euo pipefail
cd "$(dirname "$0")/.."
example=0
case "${1:-}" in
  "") ;;
  --example) example=1 ;;
  *)
    echo "usage: scripts/run.sh [--example]" >&2
    exit 2
    ;;
esac
source scripts/jobs.sh
source scripts/main_build.sh
scripts/setup.sh
configure_main_build program
if ((example == 0)); then
  cmake --build build -j "$jobs" --target corvane
  exec build/corvane
fi

cmake --build build -j "$jobs" --target corvane_dev
# The server's first line says that it listens; only then does the window start. Its later lines (what
# the page's commands answered) follow on this terminal.
fifo=$(mktemp -u)
mkfifo "$fifo"
python3 -u examples/serve.py >"$fifo" &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
exec 3<"$fifo"
rm -f "$fifo"
if ! read -r line <&3; then
  echo "run: the example server did not start" >&2
  exit 1
fi
echo "$line"
cat <&3 &
exec 3<&-
build/corvane_dev
