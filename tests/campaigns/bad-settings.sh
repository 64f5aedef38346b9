#!/bin/bash
# Fault campaign: the real driver (SkribZIW) started on bad settings files.
#
# Each case writes one bad Config/config.xml into a fresh working folder and
# starts the driver there, without a display, in a network of its own where
# one can be had (a bad file means the default settings port). The driver
# must, within a bounded time, either listen (start on defaults) with one
# line that names the problem, or refuse with one clear line; stop on
# SIGTERM with status 0; and never replace the file with a worse one: a
# file it cannot use stays byte for byte, a usable one keeps every setting
# (only the driver's process id entry may change).
#
# Usage: tests/campaigns/bad-settings.sh [build folder] [--short]
set -uo pipefail
cd "$(dirname "$0")/../.."
build=build
short=0
for arg in "$@"; do
  case "$arg" in
    --short) short=1 ;;
    *) build=$arg ;;
  esac
done
driver="$build/app/SkribZIW"
helper="$build/tests/campaigns/skrib-save-campaign"
stage="$build/stage"
for f in "$driver" "$helper" "$stage/Config/config.xml"; do
  [ -e "$f" ] || { echo "missing $f: build first (cmake --build $build)" >&2; exit 2; }
done
shipped="$stage/Config/config.xml"
net=()
unshare -rn true 2>/dev/null && net=(unshare -rn)
START_LIMIT_MS=10000 STOP_LIMIT_MS=10000

ms() { date +%s%3N; }

# Writers of the bad files; each writes "$1".
# 40,000 levels: closed they take 280 KB (beyond the size bound), left open
# 120 KB (within it: the nesting bound must catch them).
nested() { { printf '<?xml version="1.0" ?>\n<Config>\n'; printf '<n>%.0s' $(seq 40000); printf '</n>%.0s' $(seq 40000);
             printf '\n</Config>\n'; } >"$1"; }
nested_open() { { printf '<?xml version="1.0" ?>\n<Config>\n'; printf '<n>%.0s' $(seq 40000); } >"$1"; }
attributes() { { printf '<?xml version="1.0" ?>\n<Config>\n  <Global>\n    <Pid'; seq 100000 | sed 's/.*/ a&="1"/' | tr -d '\n';
                 printf ' />\n  </Global>\n</Config>\n'; } >"$1"; }
# 25,000 short attributes stay within the size bound: the attribute bound
# must catch them.
attributes_25k() { { printf '<?xml version="1.0" ?>\n<Config>\n  <Global>\n    <Pid'; seq 25000 | sed "s/.*/ a&=''/" | tr -d '\n';
                     printf ' />\n  </Global>\n</Config>\n'; } >"$1"; }
huge() { { printf '<?xml version="1.0" ?>\n<Config>\n<!-- '; head -c 50000000 /dev/zero | tr '\0' 'x'; printf ' -->\n</Config>\n'; } >"$1"; }
absurd() { sed -e 's/BoardSer="-1"/BoardSer="99999999999999999999"/' -e 's/Orient="0"/Orient="-2147483649"/' \
             -e 's/dotNum="4"/dotNum="2147483647"/' -e 's/dot0="([^"]*)"/dot0="(nan,inf)"/' \
             -e 's/LIMIT_COUNT="100"/LIMIT_COUNT="-5"/' -e 's/RC1="0.75"/RC1="1e999"/' "$shipped" >"$1"; }
port() { sed "s/<port num=\"[^\"]*\"/<port num=\"$2\"/" "$shipped" >"$1"; }

cases=(empty truncated binary nested nested-open attributes attributes-25k port-abc port-99999999 fifo)
[ $short = 0 ] && cases+=(huge absurd port-0 port--1 folder crlf-and-bom)

failures=0
printf '%-15s %-9s %8s %8s %-5s %-9s %s\n' case outcome start-ms stop-ms exit file line
for c in "${cases[@]}"; do
  work=$(mktemp -d /tmp/skribbad.XXXXXX)
  lock=$(mktemp -d /tmp/skribbad-lock.XXXXXX)
  cp -r "$stage/." "$work/"
  f="$work/Config/config.xml"
  rm -f "$f"
  usable=0          # a usable settings file: only the process id may change
  problem='not used:' # the one line expected about the problem, none when empty
  case "$c" in
    empty) : >"$f" ;;
    truncated) head -c $(($(stat -c %s "$shipped") / 2)) "$shipped" >"$f" ;;
    binary) head -c 4096 /dev/urandom >"$f" ;;
    nested) nested "$f" ;;
    nested-open) nested_open "$f" ;;
    attributes) attributes "$f" ;;
    attributes-25k) attributes_25k "$f" ;;
    huge) huge "$f" ;;
    absurd) absurd "$f"; usable=1; problem= ;;
    port-*) port "$f" "${c#port-}"; usable=1; problem='Global/port/num' ;;
    fifo) mkfifo "$f" ;;
    folder) mkdir "$f" ;;
    crlf-and-bom) { printf '\xef\xbb\xbf'; sed 's/$/\r/' "$shipped"; } >"$f"; usable=1; problem= ;;
  esac
  [ -f "$f" ] && cp "$f" "$work/before.xml"
  before=$( [ -f "$f" ] && sha256sum <"$f" || stat -c %F "$f")

  t0=$(ms)
  env DISPLAY= WAYLAND_DISPLAY= LANG=C LC_ALL= "${net[@]}" "$driver" --workdir "$work" --lockdir "$lock" \
    >"$work/driver.log" 2>&1 &
  pid=$!
  outcome=timeout
  while [ $(($(ms) - t0)) -lt $START_LIMIT_MS ]; do
    if grep -q "listening on" "$work/driver.log"; then outcome=listening; break; fi
    if ! kill -0 "$pid" 2>/dev/null; then outcome=refused; break; fi
    sleep 0.02
  done
  started=$(($(ms) - t0))
  t1=$(ms)
  kill -TERM "$pid" 2>/dev/null
  for ((i = 0; i < STOP_LIMIT_MS / 20; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
  kill -KILL "$pid" 2>/dev/null && outcome="$outcome,no-stop"
  wait "$pid"; status=$?
  stopped=$(($(ms) - t1))

  after=$( [ -f "$f" ] && sha256sum <"$f" || stat -c %F "$f")
  if [ $usable = 1 ]; then
    filestate=$("$helper" same "$work/before.xml" "$f" | sed 's/^same$/kept/')
  else
    [ "$before" = "$after" ] && filestate=untouched || filestate=CHANGED
  fi
  # The one line about the problem: the store's report of an unusable file,
  # or the settings port's; none for a usable file.
  if [ -n "$problem" ]; then
    lines=$(grep -c "$problem" "$work/driver.log")
    line=$(grep -m1 "$problem" "$work/driver.log" | cut -d' ' -f3- | cut -c1-110)
    [ "$lines" = 1 ] || line="$lines lines: $line"
  else
    lines=$(grep -c -e 'not used:' -e 'Global/port/num' "$work/driver.log")
    line="(usable: $lines problem lines)"
    [ "$lines" = 0 ] && lines=1 || lines=0
  fi
  expected_port=4869
  [ "$outcome" = listening ] && ! grep -q "port $expected_port" "$work/driver.log" && outcome="$outcome,wrong-port"
  ok=1
  [ "$outcome" = listening ] || { [ "$outcome" = refused ] && [ "$lines" -ge 1 ]; } || ok=0
  [ "$status" = 0 ] || [ "$outcome" = refused ] || ok=0
  [ "$lines" = 1 ] || ok=0
  case "$filestate" in untouched|kept) ;; *) ok=0 ;; esac
  [ $ok = 1 ] || { failures=$((failures + 1)); c="$c !"; sed 's/^/    /' "$work/driver.log" >&2; }
  printf '%-15s %-9s %8d %8d %-5s %-9s %s\n' "$c" "$outcome" "$started" "$stopped" "$status" "$filestate" "$line"
  rm -rf "$work" "$lock"
done
echo "bad settings files: ${#cases[@]} cases, $failures failed (start limit ${START_LIMIT_MS} ms, stop limit ${STOP_LIMIT_MS} ms)"
[ $failures = 0 ]
