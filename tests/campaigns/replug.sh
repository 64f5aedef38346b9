#!/bin/bash
# Unplug and replug campaign: the driver's board on the mock bus is pulled
# out and plugged in again 100 times at random moments (mid-stroke, while the
# new board settles, at the connect handshake); afterwards the board must be
# served again, and the driver's descriptors, threads and resident memory
# must be back to their level after the first cycle (printed per checkpoint).
#
# usage: bash tests/campaigns/replug.sh [--short] [--no-build] [BUILD_DIR] [-- OPTIONS]
#   --short     10 cycles (the test suite runs this)
#   --no-build  use BUILD_DIR as it is (default: build, configured and built)
#   OPTIONS     for skrib-replug: --cycles N, --seed N (to repeat a run),
#               --every N, --rss-margin KIB, --log PATH
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build
build_step=1
cycles=100
extra=()
while [ $# -gt 0 ]; do
  case $1 in
    --short) cycles=10 ;;
    --no-build) build_step= ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    --) shift; extra=("$@"); break ;;
    -*) echo "replug.sh: unknown option $1" >&2; exit 2 ;;
    *) build=$(cd "$1" 2>/dev/null && pwd || echo "$1") ;;
  esac
  shift
done

if [ -n "$build_step" ]; then
  bash "$root/tools/deps.sh"
  cmake -S "$root" -B "$build" >/dev/null
  cmake --build "$build" -j"$(nproc)" --target skrib-replug >/dev/null
fi

exec "$build/tests/campaigns/skrib-replug" --driver "$build/app/SkribZIW" --cycles "$cycles" "${extra[@]}"
