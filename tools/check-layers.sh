#!/bin/bash
# Checks the layering of the source folders: a folder may include headers of
# its own folder and of the folders below it, never of one above it; and
# every project include names its folder ("device/DeviceHid.h"). Prints each
# offending include and exits 1 when there is one.
# Usage: tools/check-layers.sh [source root]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# Bottom first. A folder's subfolders (device/linux, pointer/linux) belong to it.
layers=(core protocol platform config device calib pointer sidekey ipc work app)
# Companions are separate programs: they may use the lower layers only.
declare -A allowed_extra=([companions]="core protocol platform config calib companions" [loginhelper]="loginhelper")

rank() {
  local i
  for i in "${!layers[@]}"; do [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }; done
  echo -1
}

bad=0
for top in "${layers[@]}" companions loginhelper; do
  [ -d "$top" ] || continue
  own=$(rank "$top")
  while IFS=: read -r file line text; do
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"$text")
    if [[ "$target" != */* ]]; then
      echo "$file:$line: include \"$target\" does not name its folder"
      bad=1
      continue
    fi
    folder=${target%%/*}
    if [ -n "${allowed_extra[$top]:-}" ]; then
      [[ " ${allowed_extra[$top]} " == *" $folder "* ]] && continue
      echo "$file:$line: $top includes \"$target\" (only ${allowed_extra[$top]})"
      bad=1
      continue
    fi
    r=$(rank "$folder")
    if [ "$r" -lt 0 ]; then
      echo "$file:$line: include \"$target\" of a folder outside the layers"
      bad=1
    elif [ "$r" -gt "$own" ]; then
      echo "$file:$line: $top includes \"$target\" of $folder, a folder above it"
      bad=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$top" --include='*.h' --include='*.cpp' || true)
done

if [ "$bad" -ne 0 ]; then
  echo "layers: FAILED (order, bottom first: ${layers[*]})" >&2
  exit 1
fi
echo "layers: ok (bottom first: ${layers[*]})"
