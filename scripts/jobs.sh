# Sourced by the build scripts: how many compile (and test) jobs run at once. JOBS from the environment,
# else one per processor.
jobs=${JOBS:-$(nproc)}
if [[ ! "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "$(basename "$0"): JOBS must be a positive whole number, not '$jobs'" >&2
  exit 2
fi
