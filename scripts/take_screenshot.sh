#!/usr/bin/env bash
# Takes the screenshot of the main window that the README and the AppStream
# data show (data/screenshots/main-window.png): the program on its own Xvfb
# after a check of a small page served on loopback. Needs a built program
# (scripts/setup.sh), Xvfb, xdotool, imagemagick and /usr/bin/python3.
# Usage: scripts/take_screenshot.sh [build-dir] [output.png]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${KORVEX_BUILD_DIR:-build}}
out=${2:-data/screenshots/main-window.png}
program=$build/korvex-web-checker
[ -x "$program" ] || { echo "no program at $program: run scripts/setup.sh first" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to about ten seconds for a command to succeed.
wait_for() {
  for _ in $(seq 100); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "timed out waiting for: $*" >&2
  return 1
}

mkdir "$work/www"
cat > "$work/www/index.html" <<'HTML'
<html><head><title>Korvex</title></head>
<body><p>The watched server answers.</p></body></html>
HTML
/usr/bin/python3 -m http.server --bind 127.0.0.1 --directory "$work/www" 0 \
  >"$work/http.log" 2>&1 &
pids+=($!)
wait_for grep -q 'port [0-9]' "$work/http.log"
port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$work/http.log" | head -1)

Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
wait_for test -s "$work/display"
export DISPLAY=:$(cat "$work/display")

KORVEX_REGISTRY=$work/registry.db XDG_RUNTIME_DIR=$work QT_QPA_PLATFORM=xcb \
  LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 "$program" 2>/dev/null &
pids+=($!)
wait_for xdotool search --onlyvisible --name '^Korvex Web Checker$'
window=$(xdotool search --onlyvisible --name '^Korvex Web Checker$' | head -1)
xdotool windowfocus --sync "$window"
eval "$(xdotool getwindowgeometry --shell "$window")"
menu=$((HEIGHT - 399))  # the client area is 399 pixels high

# Clicks the middle of a control given in twips, as the layout gives it.
click() { xdotool mousemove --sync $((X + ($1 + $3 / 2) / 15)) $((Y + menu + ($2 + $4 / 2) / 15)) click 1; }
click 1140 1620 3375 270 && xdotool key ctrl+a type --delay 20 127.0.0.1
click 1140 2220 615 270 && xdotool key ctrl+a type --delay 20 "$port"
click 3420 5520 1095 375  # 接　続
wait_for grep -q 'GET /index.html' "$work/http.log"
sleep 1  # the answer, the close and the status line settle on the next ticks
# The log from its start: the connection, the request's host, the answer.
click 300 3780 4215 975 && xdotool key ctrl+Home
xdotool mousemove 0 0
import -window "$window" -define png:exclude-chunks=date,time "PNG24:$out"
echo "$out: $(identify -format '%wx%h' "$out")"
