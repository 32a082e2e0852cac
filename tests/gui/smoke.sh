#!/usr/bin/env bash
# Smoke check of the real program: starts vetra-config on an X display (a
# virtual one if DISPLAY is unset), finds its window by the title, checks the
# window's outer size and that it is centred, and saves a screenshot.
#
#   tests/gui/smoke.sh [path/to/vetra-config] [screenshot.png]
#
# Needs xvfb (xvfb-run) when no display is set, x11-utils (xwininfo, xprop)
# and imagemagick (import, identify).
set -euo pipefail

binary=${1:-build/app/vetra-config}
shot=${2:-$(dirname "$binary")/vetra-config.png}
title="Vetra FPGA Configuration Tool V 1.0"
width=371
height=381

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$binary" "$shot"
fi
for tool in xwininfo xprop import identify; do
  command -v "$tool" >/dev/null || { echo "smoke: $tool missing (packages x11-utils, imagemagick)"; exit 1; }
done
[ -x "$binary" ] || { echo "smoke: no program at $binary"; exit 1; }

# The program ignores its command line: arguments must change nothing.
"$binary" --help -v no-such-file.bit &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT

info=""
for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || { echo "smoke: vetra-config ended before showing its window"; exit 1; }
  if info=$(xwininfo -name "$title" 2>/dev/null) && grep -q "IsViewable" <<<"$info"; then
    break
  fi
  info=""
  sleep 0.2
done
[ -n "$info" ] || { echo "smoke: no window titled \"$title\" within 20 s"; exit 1; }

field() { awk -F: -v k="$1" '$1 ~ k { gsub(/ /, "", $2); print $2; exit }' <<<"$info"; }
id=$(awk '/Window id:/ { print $4; exit }' <<<"$info")
x=$(field "Absolute upper-left X")
y=$(field "Absolute upper-left Y")
w=$(field "Width")
h=$(field "Height")

# Window-manager decorations, if any, belong to the outer size.
left=0 right=0 top=0 bottom=0
if extents=$(xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null) && [[ $extents == *=* ]]; then
  IFS=', ' read -r left right top bottom <<<"${extents#*= }"
fi
outer_w=$((w + left + right))
outer_h=$((h + top + bottom))
outer_x=$((x - left))
outer_y=$((y - top))

root=$(xwininfo -root)
root_w=$(awk -F: '/Width/ { gsub(/ /, "", $2); print $2; exit }' <<<"$root")
root_h=$(awk -F: '/Height/ { gsub(/ /, "", $2); print $2; exit }' <<<"$root")

status=0
echo "smoke: window $id at ${outer_x},${outer_y}, outer size ${outer_w}x${outer_h}, screen ${root_w}x${root_h}"
if [ "$outer_w" -ne "$width" ] || [ "$outer_h" -ne "$height" ]; then
  echo "smoke: FAIL outer size ${outer_w}x${outer_h}, expected ${width}x${height}"
  status=1
fi
cx=$(((root_w - outer_w) / 2))
cy=$(((root_h - outer_h) / 2))
if [ $((outer_x - cx)) -lt -1 ] || [ $((outer_x - cx)) -gt 1 ] ||
   [ $((outer_y - cy)) -lt -1 ] || [ $((outer_y - cy)) -gt 1 ]; then
  echo "smoke: FAIL not centred: at ${outer_x},${outer_y}, expected ${cx},${cy}"
  status=1
fi

sleep 1  # let it paint
mkdir -p "$(dirname "$shot")"
import -window "$id" "$shot"
echo "smoke: screenshot $shot ($(identify -format '%wx%h' "$shot"))"

kill -0 "$pid" 2>/dev/null || { echo "smoke: FAIL vetra-config ended on its own"; status=1; }
[ "$status" -eq 0 ] && echo "smoke: ok"
exit "$status"
