#!/bin/bash
# The Debian package, as a new user gets it: built by CPack from a build
# configured with -DCMAKE_INSTALL_PREFIX=/usr, its file list and metadata
# (lintian: errors fail), installed with apt-get, then the installed driver
# run as a normal user (not root) against a simulated board on the mock bus:
# it records its process id and the board it serves in the live settings of
# the state folder, and clears the id when it stops. On a private X server of
# that user, the board then calibrates through the installed calibration
# application (9 points): the run is saved in the live settings, the
# calibration survives a restart of the driver, and the restarted driver
# converts with it (a held touch puts the pointer where the board's mounting
# says). Then apt-get remove keeps the live settings, purge removes them.
# Needs root (it installs the package and makes a user); run by .ci/run.
# Usage: tests/package/check-package.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
state=/var/lib/skribziw
user=skribci
bash tools/deps.sh lintian dpkg-dev procps xvfb
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; fail=1; fi; }

prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
[ "$prefix" = /usr ] || { echo "configure $build with -DCMAKE_INSTALL_PREFIX=/usr (it has $prefix)" >&2; exit 1; }
(cd "$build" && cpack -G DEB >cpack.log) || { cat "$build/cpack.log"; exit 1; }
deb=$(ls "$build"/skribziw_*_amd64.deb)
echo "== package $(basename "$deb") ($(stat -c %s "$deb") bytes)"
dpkg-deb -I "$deb" | sed -n '/Package:/,$p'
echo "== file list (dpkg-deb -c)"
dpkg-deb -c "$deb" | awk '{print $1, $6, $7, $8}' | tee "$build/package-files.txt"
for f in ./usr/bin/SkribZIW ./usr/bin/skrib-orient ./usr/bin/skrib-settings ./usr/bin/LoginHelper \
         ./usr/libexec/skribziw/SkribZIW ./usr/libexec/skribziw/Orient.app ./usr/share/skribziw/config.xml \
         ./usr/share/locale/zh_CN/LC_MESSAGES/BoardDriver.mo ./lib/udev/rules.d/70-skribziw.rules \
         ./lib/udev/rules.d/70-skribziw-uinput.rules ./usr/lib/modules-load.d/skribziw.conf \
         ./usr/share/applications/skribziw-calibrate.desktop ./usr/share/man/man1/SkribZIW.1.gz \
         ./usr/share/doc/skribziw/copyright; do
  check "package holds $f" "grep -q ' $f\\( \\|\$\\)' '$build/package-files.txt'"
done
check "no state folder in the package" "! grep -q ' ./var/' '$build/package-files.txt'"

echo "== lintian"
lintian --fail-on error --no-tag-display-limit "$deb" && echo "ok: lintian found no errors" || { echo "FAIL: lintian errors"; fail=1; }

echo "== install"
apt-get remove --purge -y skribziw >/dev/null 2>&1 || true
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb" >"$build/apt-install.log" 2>&1 ||
  { cat "$build/apt-install.log"; exit 1; }
check "driver on PATH" "[ \"\$(command -v SkribZIW)\" = /usr/bin/SkribZIW ]"
check "--version" "SkribZIW --version | grep -q '^SkribZIW [0-9]'"
check "live settings seeded" "[ -f $state/Config/config.xml ]"
check "state folder: group users, set-group-id, group-writable" \
  "[ \"\$(stat -c '%G %a' $state/Config)\" = 'users 2775' ] && [ \"\$(stat -c '%G %a' $state/Config/config.xml)\" = 'users 664' ]"
check "the package registered the driver" "grep -qx 'Exec=/usr/bin/SkribZIW' /etc/xdg/autostart/skribziw.desktop"
check "registered once: LoginHelper adds nothing" \
  "LoginHelper --no-elevate 2>&1 | grep -q 'already' && [ \$(grep -l SkribZIW /etc/xdg/autostart/*.desktop | wc -l) = 1 ]"

echo "== the installed driver as a normal user"
id "$user" >/dev/null 2>&1 || useradd --create-home --groups users "$user"
check "$user is no root" "[ \"\$(id -u $user)\" != 0 ]"
work=$(mktemp -d)
chmod 1777 "$work" # the lock folder, as /tmp
# The simulated board on the mock bus, played to the installed driver with its
# defaults (the state folder); headless, no injection (no display here).
runuser -u "$user" -- env -u DISPLAY LANG=C "$build/tools/skrib-demo" --rate 240 --driver-log "$work/driver.log" -- \
  /usr/bin/SkribZIW --headless --inject none --lockdir "$work" >"$work/demo.log" 2>&1 &
demo=$!
pid=
for _ in $(seq 200); do
  pid=$(pgrep -u "$user" -x SkribZIW || true)
  [ -n "$pid" ] && grep -q "BoardSer=\"$pid\"" $state/Config/config.xml && break
  sleep 0.1
done
check "the driver (user $user, process $pid) recorded its process id in $state" \
  "[ -n '$pid' ] && grep -q 'BoardSer=\"$pid\"' $state/Config/config.xml"
wait "$demo" && demo_ok=1 || demo_ok=0
cat "$work/demo.log"
check "the board was served and the driver stopped in order" "[ $demo_ok = 1 ]"
check "process id cleared at the stop" "grep -q 'BoardSer=\"-1\"' $state/Config/config.xml"
check "no save refused" "! grep -q 'not saved\\|Permission denied' '$work/driver.log'"
check "every log line has its priority" "! grep -qv '^<[0-9]>' '$work/driver.log'"
echo "-- driver log (as the journal would get it):"; sed 's/^/   /' "$work/driver.log" | head -20

echo "== a calibration through the installed calibration application, as $user"
# The board's section's calibration (its coordinate element, as written).
coordinate() { sed -n '/<SkribWorkZIW>/,/<\/SkribWorkZIW>/{/<coordinate /p}' "$1" 2>/dev/null || true; }
seed=$(coordinate /usr/share/skribziw/config.xml)
check "before: the live calibration is the seed's ($(grep -o 'dotNum="[0-9]*"' <<<"$seed"))" \
  "[ -n \"\$seed\" ] && [ \"\$(coordinate $state/Config/config.xml)\" = \"\$seed\" ]"
# The user's own display (the calibration application is a window); the
# driver runs headless beside it, as in a session.
session_env=(env -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE -u XDG_RUNTIME_DIR -u DBUS_SESSION_BUS_ADDRESS NO_AT_BRIDGE=1 LANG=C)
# Its first line is the server's process id, the second its display number.
exec 4< <(runuser -u "$user" -- sh -c 'echo $$; exec Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp -noreset -extension GLX' 2>"$work/xvfb.log")
xvfb= display=
read -r -t 20 xvfb <&4 && read -r -t 20 display <&4 || true
check "a private X server of $user (display :$display, process $xvfb)" \
  "[ -n '$display' ] && [ \"\$(stat -c %U /proc/$xvfb)\" = $user ]"
if [ -n "$display" ]; then
  # The board touches each target that skrib-orient shows; the driver takes
  # the points and saves the run into the live settings.
  runuser -u "$user" -- "${session_env[@]}" DISPLAY=":$display" "$build/tools/skrib-demo" \
    --driver-log "$work/calibrate-driver.log" --calibrate /usr/bin/skrib-orient --points 9 -- \
    /usr/bin/SkribZIW --headless --inject none --lockdir "$work" >"$work/calibrate.log" 2>&1 && cal_ok=1 || cal_ok=0
  sed 's/^/   /' "$work/calibrate.log"
  check "the calibration application said \"calibration complete\" and ended with status 0" \
    "[ $cal_ok = 1 ] && grep -qx 'orient: calibration complete' '$work/calibrate.log'"
  calibrated=$(coordinate $state/Config/config.xml)
  check "the live settings hold a calibration of 9 points" "grep -q 'dotNum=\"9\"' <<<\"\$calibrated\""
  check "the new calibration differs from the seed's" "[ \"\$calibrated\" != \"\$seed\" ]"
  check "the live settings stay shared: group users, group-writable" \
    "[ \"\$(stat -c '%G %a' $state/Config/config.xml)\" = 'users 664' ]"

  # The installed driver again: the house, then a touch held at a check
  # point; the pointer of the display (XTest) must rest on it.
  runuser -u "$user" -- "${session_env[@]}" DISPLAY=":$display" "$build/tools/skrib-demo" --rate 240 \
    --check-pointer --driver-log "$work/restart-driver.log" -- \
    /usr/bin/SkribZIW --headless --inject xtest --lockdir "$work" >"$work/restart.log" 2>&1 && restart_ok=1 || restart_ok=0
  sed 's/^/   /' "$work/restart.log"
  check "the restarted driver served the board and stopped in order" "[ $restart_ok = 1 ]"
  check "the calibration survived the restart (unchanged byte for byte)" \
    "[ -n \"\$calibrated\" ] && [ \"\$(coordinate $state/Config/config.xml)\" = \"\$calibrated\" ]"
  check "the restarted driver converts with it: the pointer rests on the check point" \
    "grep -q 'the pointer rests at' '$work/restart.log'"
  check "no save refused while calibrating and after the restart" "! grep -q 'not saved\\|not stored\\|Permission denied' '$work/calibrate-driver.log' '$work/restart-driver.log'"
  kill "$xvfb" 2>/dev/null || true
fi
exec 4<&-

echo "== remove keeps the live settings, purge removes them"
apt-get remove -y skribziw >/dev/null
check "after remove: live settings kept" "[ -f $state/Config/config.xml ] && grep -q 'BoardSer=\"-1\"' $state/Config/config.xml"
check "after remove: no autostart entry" "[ ! -e /etc/xdg/autostart/skribziw.desktop ]"
apt-get purge -y skribziw >/dev/null
check "after purge: state folder gone" "[ ! -e $state ]"
rm -rf "$work"
userdel --remove "$user" >/dev/null 2>&1 || true

[ $fail -eq 0 ] && echo "package checks passed" || echo "package checks FAILED"
exit $fail
