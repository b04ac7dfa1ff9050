#!/bin/sh
# Fake Python interpreter: a test puts it first on the search path as `python3`. It answers the version
# probe with a failure (a started interpreter is chosen whatever it answers) and runs a script with the
# machine's interpreter given in $FAKE_REAL_PYTHON, telling the script which program started it.
if [ "$1" = "--version" ]; then
  exit 1
fi
FAKE_INTERPRETER="$0"
export FAKE_INTERPRETER
exec "$FAKE_REAL_PYTHON" "$@"
