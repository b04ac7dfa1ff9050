#!/usr/bin/env bash
# Installs the Debian package on a fresh Debian 12 system that holds nothing but the package's declared
# dependencies, starts `corvane` from PATH on an X display (xvfb-run -a, as the test scripts take theirs),
# checks that its window appears, and removes the package again, comparing the system's file list before
# and after.
#
#   scripts/package-check.sh [--keep] [PACKAGE.deb]
#
# Without a package, builds one first, twice: release builds in build-package/ and in
# build-package-again/, under the umasks 002 and 077, whose packages must be the same file (the build's
# folder, time and umask never enter it); both checksums are printed. Needs root and the Debian mirror
# (debootstrap, apt); takes a few minutes, so it is not part of the test suite. The fresh system
# lives in build-package/check/root and is removed at the end unless --keep is given. The program runs
# in a network namespace of its own with only loopback, as the user `tester` of the fresh system; the X
# server, xdotool, xwininfo and xprop run outside it, so the fresh system gets none of them.
set -Eeuo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
# A step that fails without a word of its own still says which command it was.
trap 'echo "package-check: failed (status $?) at line $LINENO: $BASH_COMMAND" >&2' ERR

keep=0
if [[ "${1:-}" == "--keep" ]]; then keep=1; shift; fi
work=$repo/build-package/check
root=$work/root

# The part that needs mounts runs in a private mount namespace (see below): every mount of the check
# ends with it, and nothing is ever deleted while something is mounted inside the fresh system.
if [[ "${1:-}" == "--inside" ]]; then
  deb=$2 out=$3

  step() { echo "== $*"; }
  in_root() { chroot "$root" "$@"; }
  # Everything that belongs to the system; what is left out is apt's and dpkg's own bookkeeping and
  # logs, and the folders of users, runtime and devices.
  listing() {
    find "$root" \( -path "$root/proc" -o -path "$root/sys" -o -path "$root/dev" -o -path "$root/run" \
      -o -path "$root/tmp" -o -path "$root/home" -o -path "$root/var/log" -o -path "$root/var/cache/apt" \
      -o -path "$root/var/lib/apt" -o -path "$root/var/cache/debconf" -o -path "$root/var/lib/dpkg/*-old" \) -prune \
      -o -printf '%P\t%y\t%l\n' | LC_ALL=C sort >"$1"
  }

  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  mount --bind /dev/shm "$root/dev/shm"
  mkdir -p "$root/tmp/.X11-unix"
  mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
  export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8

  step "installing the declared dependencies only: $(dpkg-deb --field "$deb" Depends)"
  in_root apt-get update -qq
  in_root apt-get satisfy -y -q --no-install-recommends "$(dpkg-deb --field "$deb" Depends)" >"$out/deps.log" 2>&1 \
    || { echo "FAIL: apt could not install the declared dependencies; the end of its output:" >&2
         tail -n 20 "$out/deps.log" >&2; exit 1; }
  grep -E '^[0-9]+ upgraded' "$out/deps.log"
  in_root useradd --create-home --shell /bin/sh tester
  listing "$out/before.txt"

  step "installing the package with dpkg -i"
  cp "$deb" "$root/tmp/"
  # dpkg installs nothing else: it fails if anything the package needs is not declared and so missing.
  in_root dpkg -i "/tmp/$(basename "$deb")" \
    || { echo "FAIL: dpkg -i refused the package on a system with its declared dependencies" >&2; exit 1; }
  listing "$out/installed.txt"
  echo "entries added by the package:"
  comm -13 "$out/before.txt" "$out/installed.txt" | sed 's/^/  /'
  in_root sh -c 'command -v corvane; readlink -f "$(command -v corvane)"'
  in_root /usr/lib/corvane/ffprobe -version | head -n 1
  in_root python3 --version
  desktop-file-validate "$root/usr/share/applications/com.harborlane.desktop"
  echo "desktop-file-validate: accepted"

  step "starting corvane from PATH on display $DISPLAY"
  uid=$(in_root id -u tester) gid=$(in_root id -g tester)
  # The display's key (xvfb-run made it) goes with the program into the fresh system.
  install -m 0600 -o "$uid" -g "$gid" "$XAUTHORITY" "$root/tmp/xauthority"
  started=$(date +%s.%N)
  unshare --net bash -c 'ip link set lo up \
      || { echo "package-check: ip link set lo up failed in the network namespace of the program" >&2; exit 1; }
    exec chroot --userspec="$1:$2" "$3" env -i HOME=/home/tester \
      USER=tester LOGNAME=tester PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 DISPLAY="$4" \
      XAUTHORITY=/tmp/xauthority /bin/sh -c "cd \"\$HOME\" && exec corvane"' check "$uid" "$gid" "$root" "$DISPLAY" \
    >"$out/corvane.log" 2>&1 &
  pid=$!
  # The wait ends as soon as the program (or what starts it) has ended: its own words say why.
  window="" deadline=$((SECONDS + 90))
  while [[ -z "$window" ]]; do
    if ! kill -0 "$pid" 2>/dev/null; then
      status=0
      wait "$pid" || status=$?
      echo "FAIL: corvane ended with status $status before its window appeared; its output:" >&2
      sed 's/^/  /' "$out/corvane.log" >&2
      exit 1
    fi
    window=$(xdotool search --onlyvisible --name '^Corvane$' 2>/dev/null | head -n 1) || true
    if [[ -z "$window" ]] && ((SECONDS > deadline)); then
      echo "FAIL: corvane runs, but no window titled Corvane appeared within 90 s; its output:" >&2
      sed 's/^/  /' "$out/corvane.log" >&2
      kill "$pid" 2>/dev/null || true
      exit 1
    fi
    [[ -n "$window" ]] || sleep 0.5
  done
  shown=$(date +%s.%N)
  echo "window $window titled \"$(xdotool getwindowname "$window")\" after $(awk "BEGIN { printf \"%.1f\", $shown - $started }") s"
  xwininfo -id "$window" | grep -E 'Width|Height|Map State'
  xprop -id "$window" WM_CLASS _NET_WM_PID
  echo "its process runs $(readlink "/proc/$(xdotool getwindowpid "$window")/exe")"
  "$work/close_window" "$window"
  status=0
  wait "$pid" || status=$?
  echo "closed the window: corvane exited with status $status"
  echo "its standard error:"
  sed 's/^/  /' "$out/corvane.log"
  [[ $status -eq 0 ]] || { echo "FAIL: corvane did not exit cleanly" >&2; exit 1; }

  step "removing the package"
  in_root apt-get purge -y -q corvane | grep -E '^[0-9]+ upgraded|^Purging'
  listing "$out/purged.txt"
  if ! diff "$out/before.txt" "$out/purged.txt" >"$out/left.diff"; then
    echo "FAIL: the system differs after the purge:" >&2
    cat "$out/left.diff" >&2
    exit 1
  fi
  echo "file list after the purge equals the one before the install ($(wc -l <"$out/before.txt") entries)"
  exit 0
fi

source scripts/jobs.sh
[[ $(id -u) -eq 0 ]] || { echo "package-check: run as root (debootstrap, chroot, mounts)" >&2; exit 1; }
scripts/setup.sh --tests
# What this script runs, and the Debian package that brings it (scripts/setup.sh --tests installs them all).
missing=()
for tool in debootstrap:debootstrap ip:iproute2 unshare:util-linux chroot:coreutils xvfb-run:xvfb xauth:xauth \
  xdotool:xdotool xwininfo:x11-utils xprop:x11-utils desktop-file-validate:desktop-file-utils cc:build-essential \
  pkg-config:pkg-config dpkg-deb:dpkg; do
  command -v "${tool%%:*}" >/dev/null || missing+=("${tool%%:*} (Debian package ${tool#*:})")
done
if ((${#missing[@]})); then
  printf 'package-check: missing: %s\n' "${missing[@]}" >&2
  exit 1
fi

build_package() {  # folder; prints the package's path last
  echo "== building the package ($1/)" >&2
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=OFF >/dev/null
  rm -f "$1"/corvane_*.deb  # one of an earlier version would make the name below ambiguous
  cmake --build "$1" -j "$jobs" --target package >&2
  ls "$repo/$1"/corvane_*.deb
}

deb=${1:-}
if [[ -z "$deb" ]]; then
  # The two builds differ in their folder, their time and the umask they run under.
  deb=$(umask 002 && build_package build-package)
  again=$(umask 077 && build_package build-package-again)
  sums=$(sha256sum "$deb" "$again")
  echo "$sums"
  if [[ $(cut -d' ' -f1 <<<"$sums" | uniq | wc -l) -ne 1 ]]; then
    echo "FAIL: the two builds of the same tree made different packages" >&2
    exit 1
  fi
  echo "the two builds made the same package"
fi
deb=$(realpath "$deb")
echo "package: $deb ($(stat -c %s "$deb") bytes, installed size $(dpkg-deb --field "$deb" Installed-Size) KiB)"

# The mirror the fresh system uses is the one this machine's apt uses.
read -r mirror security < <(python3 - <<'EOF'
import glob, re
found = {}
def take(uri, suite):
    if suite in ("bookworm", "bookworm-security"):
        found.setdefault(suite, uri.rstrip("/"))
for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        for line in open(path):
            m = re.match(r"\s*deb\s+(\[[^]]*\]\s+)?(\S+)\s+(\S+)", line)
            if m:
                take(m.group(2), m.group(3))
    except OSError:
        pass
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for block in open(path).read().split("\n\n"):
        fields = dict(re.findall(r"^(\w[\w-]*):\s*(.*)$", block, re.M))
        if "deb" in fields.get("Types", "").split():
            for uri in fields.get("URIs", "").split():
                for suite in fields.get("Suites", "").split():
                    take(uri, suite)
print(found.get("bookworm", ""), found.get("bookworm-security", ""))
EOF
)
[[ -n "$mirror" ]] || { echo "package-check: no Debian 12 mirror in this machine's apt sources" >&2; exit 1; }

mkdir -p "$work"
# The base system is made once and kept as a tarball; every check starts from a fresh copy of it.
base=$repo/build-package/bookworm-minbase.tar
if [[ ! -f "$base" ]]; then
  echo "== debootstrap of Debian 12 (minbase) from the mirror"
  rm -rf "$work/base"
  unshare --mount --propagation private debootstrap --variant=minbase bookworm "$work/base" "$mirror" \
      >"$work/debootstrap.log" 2>&1 \
    || { echo "package-check: debootstrap failed; the end of its log:" >&2; tail -n 20 "$work/debootstrap.log" >&2
         exit 1; }
  tar -C "$work/base" -cf "$base.part" . && mv "$base.part" "$base"
  rm -rf "$work/base"
fi
rm -rf "$root" "$work/out"
mkdir -p "$root" "$work/out"
tar -C "$root" -xf "$base"
{
  echo "deb $mirror bookworm main"
  echo "deb $mirror bookworm-updates main"
  [[ -z "$security" ]] || echo "deb $security bookworm-security main"
} >"$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf"

# Asks the window to close the way a window manager would, so the program's own exit status shows.
cc -O2 -o "$work/close_window" tests/e2e/close_window.c $(pkg-config --cflags --libs x11)

status=0
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
  unshare --mount --propagation private "$0" --inside "$deb" "$work/out" || status=$?
if [[ $keep -eq 0 ]]; then rm -rf "$root"; fi
if [[ $status -eq 0 ]]; then echo "package-check: passed"; else echo "package-check: FAILED" >&2; fi
exit $status
