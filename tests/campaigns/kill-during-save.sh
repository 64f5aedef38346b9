#!/bin/bash
# Fault campaign: kill -9 during saves of the settings file.
#
# The process killed is skrib-save-campaign, which saves through the driver's
# own settings store (the same open, write, save code, the same atomic
# replace) in an endless loop: a calibration cycle (dotNum and the points),
# then a process id cycle. The real driver saves only when it starts, stops
# or finishes a calibration, so a kill at a random moment of the driver would
# almost never land in a save; the loop makes the kills land in saves, and
# the figure counts how many did (those that left a temporary behind).
#
# After every kill: the file parses and holds one generation throughout,
# either the last saved one (old) or the one in flight (new). At the end the
# real driver starts on the folder and must remove every temporary that the
# killed saves left, and nothing else.
#
# Usage: tests/campaigns/kill-during-save.sh [build folder] [--short]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build
rounds=1000
for arg in "$@"; do
  case "$arg" in
    --short) rounds=50 ;;
    *) build=$arg ;;
  esac
done
saver="$build/tests/campaigns/skrib-save-campaign"
driver="$build/app/SkribZIW"
for f in "$saver" "$driver" "$build/stage/Config/config.xml"; do
  [ -e "$f" ] || { echo "missing $f: build first (cmake --build $build)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/skribkill.XXXXXX)
lock=$(mktemp -d /tmp/skribkill-lock.XXXXXX)
trap 'rm -rf "$work" "$lock"' EXIT
cp -r "$build/stage/." "$work/"
file="$work/Config/config.xml"
log="$work/saves.log"
: >"$log"
leftovers() { find "$work/Config" -maxdepth 1 -name 'config.xml.*' | wc -l; }

old=0 new=0 bad=0 midsave=0 saves=0 generation=0
for ((i = 1; i <= rounds; i++)); do
  before=$(leftovers)
  : >"$log"
  "$saver" save "$file" "$log" 2>>"$work/saver.err" &
  pid=$!
  # A random moment within about two save cycles (a save with its fsyncs
  # takes some 20 ms here), counted from the writer's first save.
  for ((t = 0; t < 400; t++)); do
    [ -s "$log" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.005
  done
  sleep "0.0$(printf '%02d' $((RANDOM % 40)))"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  saves=$((saves + $(grep -c '^done' "$log" || true)))
  if out=$("$saver" check "$file" "$log" "$generation"); then
    case "$out" in old*) old=$((old + 1)) ;; new*) new=$((new + 1)) ;; esac
    generation=${out#* }
  else
    bad=$((bad + 1))
    echo "kill $i: $out" >&2
  fi
  [ "$(leftovers)" -gt "$before" ] && midsave=$((midsave + 1))
done
left=$(leftovers)

# The user's own files beside the settings file, and a temporary of a live
# process: the start must keep them.
echo mine >"$work/Config/config.xml.bak"
sleep 300 &
live=$!
echo live >"$work/Config/config.xml.$live.Abc123"
cp "$file" "$work/before-start.xml"
# The stage's settings port is the default one: a network of its own where
# one can be had. The removal comes before the settings server anyway.
net=()
unshare -rn true 2>/dev/null && net=(unshare -rn)
timeout 20 env DISPLAY= LANG=C LC_ALL= "${net[@]}" "$driver" --workdir "$work" --lockdir "$lock" \
  >"$work/driver.log" 2>&1 &
dpid=$!
for ((t = 0; t < 200; t++)); do
  grep -q "listening on" "$work/driver.log" 2>/dev/null && break
  grep -q "cannot listen" "$work/driver.log" 2>/dev/null && break
  sleep 0.05
done
kill -TERM "$dpid" 2>/dev/null || true
wait "$dpid" || true
kill "$live" 2>/dev/null || true
wait "$live" 2>/dev/null || true
remaining=$(find "$work/Config" -maxdepth 1 -name 'config.xml.*.??????' ! -name "config.xml.$live.Abc123" | wc -l)
kept=0
[ -e "$work/Config/config.xml.bak" ] && [ -e "$work/Config/config.xml.$live.Abc123" ] && kept=1
samefile=$("$saver" same "$work/before-start.xml" "$file" || true)

echo "kill -9 during saves of the settings file (skrib-save-campaign, the driver's store):"
echo "  kills:                               $rounds"
echo "  saves completed in all:              $saves"
echo "  kills that landed in a save:         $midsave (left a temporary)"
echo "  file complete, one generation:       $((old + new)) of $rounds (old content $old, new content $new)"
echo "  file torn, mixed or unreadable:      $bad"
echo "  temporaries before the driver start: $left"
echo "  temporaries after the driver start:  $remaining (user's file and live process's temporary kept: $([ $kept = 1 ] && echo yes || echo no))"
echo "  settings after the start:            $samefile (apart from the process id)"
grep -h "temporary" "$work/driver.log" | sed 's/^/  driver: /' || true
[ "$bad" -eq 0 ] && [ "$remaining" -eq 0 ] && [ "$kept" -eq 1 ] && [ "$samefile" = same ] && [ "$saves" -gt 0 ]
