#!/usr/bin/env bash
# Opens the launcher window with --fullscreen under Xvfb: it covers the whole screen, renders the page,
# and a virtual controller drives it only while the window has the focus. Usage: fullscreen_test.sh LAUNCHER ARTIFACTS (the screen must be 1280x800).
set -euo pipefail
launcher=$1 artifacts=$2
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" QUARN_TEST_URL_FILE="$work/url" GSETTINGS_BACKEND=memory QUARN_TEST_GAMEPADS=1
unset QUARN_TEST_FILE_DIALOG

fail() { echo "FAIL: $*"; cp "$work/out" "$artifacts/fullscreen-launcher-output.txt" 2>/dev/null || true; exit 1; }
wait_for() {  # seconds, command...
  local limit=$1; shift
  for _ in $(seq $((limit * 5))); do "$@" > /dev/null 2>&1 && return 0; sleep 0.2; done
  return 1
}

"$launcher" --fullscreen > "$work/out" 2>&1 &
pid=$!
wait_for 60 test -s "$work/url" || fail "the launcher never started its bridge: $(cat "$work/out")"
wait_for 60 xdotool search --name '^Velmora Launcher$' || fail "no window titled Velmora Launcher"
win=$(xdotool search --name '^Velmora Launcher$' | head -1)
covered=false
for _ in $(seq 100); do
  geometry=$(xdotool getwindowgeometry "$win" | awk '/Geometry/ {print $2}')
  [ "$geometry" = "1280x800" ] && { covered=true; break; }
  sleep 0.2
done
$covered || fail "the window is $geometry, not the whole 1280x800 screen"
rendered=false
for _ in $(seq 150); do
  import -window "$win" "$artifacts/window-fullscreen.png" 2> /dev/null || true
  colours=$(convert "$artifacts/window-fullscreen.png" -format %k info: 2> /dev/null || echo 0)
  if [ "${colours:-0}" -gt 20 ]; then rendered=true; break; fi
  sleep 0.2
done
$rendered || fail "the page never rendered in the window"

url=$(cat "$work/url")
port=$(echo "$url" | sed -E 's#http://127.0.0.1:([0-9]+)/.*#\1#')
token=${url##*token=}
call() {  # command, JSON arguments
  curl -s -X POST -H "X-Quarn-Token: $token" -H 'Content-Type: application/json' -d "$2" "http://127.0.0.1:$port/invoke/$1"
}
pad=$(call test_gamepad '{"action":"attach","name":"Generic USB Pad"}' | sed -E 's/.*"id":([0-9]+).*/\1/')
tap() {
  call test_gamepad "{\"action\":\"press\",\"id\":$pad,\"button\":\"$1\"}" > /dev/null
  call test_gamepad "{\"action\":\"release\",\"id\":$pad,\"button\":\"$1\"}" > /dev/null
  sleep 0.5
}
other_windows() {
  for id in $(xdotool search --onlyvisible --name '.*' 2>/dev/null); do
    [ "$id" = "$win" ] && continue
    width=$(xdotool getwindowgeometry "$id" 2>/dev/null | awk '/Geometry/ {split($2, g, "x"); print g[1]}')
    # The chooser has no title of its own: it is the other large window, smaller than the screen.
    if [ "${width:-0}" -gt 400 ] && [ "${width:-0}" -lt 1280 ]; then echo "$id"; fi
  done
  return 0
}

dialog_shown() { [ -n "$(other_windows)" ]; }
dialog_closed() { [ -z "$(other_windows)" ]; }

# Focused: the first press shows where the focus is, the second gets started, the third chooses a disc.
xdotool windowfocus --sync "$win"
tap South; tap South; tap South
wait_for 20 dialog_shown || fail "the controller never opened the file dialog"
dialog=$(other_windows | head -1)
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
xdotool key Escape
wait_for 20 dialog_closed || fail "the file dialog did not close"

# Another program has the focus (as the game has while it runs): the same press does nothing.
xmessage -geometry 320x80+0+0 "The game" &
other=$!
trap 'kill $pid $other 2>/dev/null || true; rm -rf "$work"' EXIT
wait_for 20 xdotool search --name '^xmessage$' || fail "the stand-in for the game never showed"
xdotool windowfocus --sync "$(xdotool search --name '^xmessage$' | head -1)"
sleep 0.5
tap South
sleep 2
dialog_shown && fail "a press opened the file dialog while the window had no focus"
# Back in front, a new press counts again.
xdotool windowfocus --sync "$win"
sleep 0.5
tap South
wait_for 20 dialog_shown || fail "the controller did not work again once the window had the focus"
dialog=$(other_windows | head -1)
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
xdotool key Escape
sleep 0.5

kill -TERM "$pid"
wait "$pid" || fail "the launcher did not close cleanly"
echo "fullscreen window test passed"
