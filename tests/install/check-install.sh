#!/bin/bash
# The staged install that a package is built from: every file once, below
# DESTDIR (never DESTDIR twice), in the GNUInstallDirs layout under the
# prefix; no state folder (the package makes it); the programs' links work.
# Usage: check-install.sh BUILD PREFIX STATE_DIR UDEV_RULES_DIR
set -euo pipefail
build=$1 prefix=$2 state=$3 rules=$4
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

# A relative DESTDIR, as a packager's script gives it.
(cd "$stage" && DESTDIR=stage cmake --install "$build" >install.log) || { cat "$stage/install.log"; exit 1; }
root=$stage/stage
# Every file below DESTDIR once: under the prefix or udev's rules folder
# (a second DESTDIR would put it below "$root$stage/stage").
stray=$(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\.||' | grep -v "^$prefix/\|^$rules/" || true)
[ -z "$stray" ] || bad "files outside $prefix and $rules (DESTDIR added twice?): $(head -3 <<<"$stray")"

expect=(
  "$prefix/bin/SkribZIW" "$prefix/bin/skrib-settings" "$prefix/bin/skrib-orient" "$prefix/bin/LoginHelper"
  "$prefix/libexec/skribziw/SkribZIW" "$prefix/libexec/skribziw/Orient.app" "$prefix/libexec/skribziw/skrib-settings"
  "$prefix/share/skribziw/config.xml"
  "$prefix/share/locale/zh_CN/LC_MESSAGES/BoardDriver.mo" "$prefix/share/locale/en_US/LC_MESSAGES/BoardDriver.mo"
  "$rules/70-skribziw.rules" "$rules/70-skribziw-uinput.rules" "$prefix/lib/modules-load.d/skribziw.conf"
  "$prefix/share/man/man1/SkribZIW.1.gz" "$prefix/share/man/man1/skrib-settings.1.gz"
  "$prefix/share/man/man1/skrib-orient.1.gz" "$prefix/share/man/man1/LoginHelper.1.gz"
  "$prefix/share/applications/skribziw-calibrate.desktop"
  "$prefix/share/doc/skribziw/copyright" "$prefix/share/doc/skribziw/changelog.Debian.gz"
)
for f in "${expect[@]}"; do
  [ -e "$root$f" ] || bad "missing $f"
done
[ ! -e "$root$state" ] || bad "the staging holds the state folder $state"
# The links of the programs folder point into the libexec folder, relatively.
for p in SkribZIW skrib-settings skrib-orient; do
  target=$(readlink "$root$prefix/bin/$p" || true)
  [[ "$target" == ../* ]] || bad "$prefix/bin/$p is no relative link ($target)"
done
version=$("$root$prefix/bin/SkribZIW" --version 2>&1) || bad "SkribZIW --version failed"
[[ "$version" == "SkribZIW "[0-9]* ]] || bad "SkribZIW --version said: $version"
for p in skrib-settings skrib-orient LoginHelper; do
  "$root$prefix/bin/$p" --version >/dev/null 2>&1 || bad "$p --version failed"
done
grep -q "uaccess" "$root$rules/70-skribziw-uinput.rules" || bad "no uinput access rule"
grep -qx "Name=Calibrate whiteboard" "$root$prefix/share/applications/skribziw-calibrate.desktop" || bad "menu entry"

[ $fail -eq 0 ] && echo "install layout: $(find "$root" -type f -o -type l | wc -l) files, all in place"
exit $fail
