#!/bin/bash
# The driver against hostile local programs: malformed and oversized
# datagrams at the whiteboard link's port, settings requests with absurd
# length fields and half frames, many connections at once. Throughout, a
# settings client must be served (within 1 s in the full run, within a 10 s
# liveness deadline in the short run the test suite makes) and the driver's
# memory stay bounded; at the end SIGTERM must end it, with status 0 and -1
# as its recorded process id (the time it took is printed). Prints one
# figure line per part; the exit status says whether every check held.
#
# usage: bash tests/campaigns/hostile-peers.sh [BUILD_DIR] [--short]
#   BUILD_DIR  a configured build (default: build); the campaign's program is
#              built there when it is missing
#   --short    a small run (2,000 datagrams, 200 requests, 20 connections),
#              as the test suite runs it
# More options for the program (e.g. --datagrams N) go in
# SKRIB_CAMPAIGN_ARGS.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build
short=
for arg in "$@"; do
  case $arg in
    --short) short=--short ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "hostile-peers.sh: unknown option $arg" >&2; exit 2 ;;
    *) build=$(cd "$arg" 2>/dev/null && pwd || echo "$arg") ;;
  esac
done
program=$build/tests/campaigns/skrib-hostile-peers
if [ ! -x "$program" ] && [ -z "${SKRIB_CAMPAIGN_NO_BUILD:-}" ]; then
  cmake --build "$build" --target skrib-hostile-peers -j"$(nproc)" >/dev/null
fi
if [ ! -x "$program" ]; then
  echo "hostile-peers.sh: $program is missing; build the target skrib-hostile-peers" >&2
  exit 2
fi
echo "hostile-peers: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)${short:+, short run}" >&2
full=
[ -n "$short" ] || full="--served-within-ms 1000"
# shellcheck disable=SC2086
exec "$program" $short $full ${SKRIB_CAMPAIGN_ARGS:-}
