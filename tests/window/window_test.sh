#!/usr/bin/env bash
# Opens the real launcher window under Xvfb: its title and size, a rendered page, the native
# file dialog answering pick_iso, and a clean close; then a served page whose first dialog starts
# the toolkit. Usage: window_test.sh LAUNCHER DISCGEN ARTIFACTS
set -euo pipefail
launcher=$1 discgen=$2 artifacts=$3
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT

export XDG_DATA_HOME="$work/data" QUARN_TEST_URL_FILE="$work/url" GSETTINGS_BACKEND=memory
unset QUARN_TEST_FILE_DIALOG
mkdir -p "$work/Spiele"
disc="$work/Spiele/Velmora Test.iso"
"$discgen" --kind gc --id GTST01 --title "Window Test Disc" --iso "$disc" > /dev/null

fail() { echo "FAIL: $*"; exit 1; }

"$launcher" > "$work/out" 2>&1 &
pid=$!

wait_for() {  # seconds, command...
  local limit=$1; shift
  for _ in $(seq $((limit * 5))); do "$@" > /dev/null 2>&1 && return 0; sleep 0.2; done
  return 1
}
wait_for 60 test -s "$work/url" || fail "the launcher never started its bridge: $(cat "$work/out")"
wait_for 60 xdotool search --name '^Velmora Launcher$' || fail "no window titled Velmora Launcher"
win=$(xdotool search --name '^Velmora Launcher$' | head -1)
geometry=$(xdotool getwindowgeometry "$win" | awk '/Geometry/ {print $2}')
[ "$geometry" = "1040x700" ] || fail "window size is $geometry, expected 1040x700"

url=$(cat "$work/url")
port=$(echo "$url" | sed -E 's#http://127.0.0.1:([0-9]+)/.*#\1#')
token=${url##*token=}

# The page must have drawn something other than a blank sheet: look for the welcome button's colour.
rendered=false
for _ in $(seq 150); do
  import -window "$win" "$artifacts/window-welcome.png" 2> /dev/null || true
  colours=$(convert "$artifacts/window-welcome.png" -format %k info: 2> /dev/null || echo 0)
  if [ "${colours:-0}" -gt 20 ]; then rendered=true; break; fi
  sleep 0.2
done
$rendered || fail "the page never rendered in the window"

# pick_iso opens GTK's file chooser; type the disc's path into it like a player would.
# Usage: pick_through_dialog PORT TOKEN SHOT (the window, if any, is $win).
pick_through_dialog() {
  local port=$1 token=$2 shot=$3
  curl -s -X POST -H "X-Quarn-Token: $token" -H 'Content-Type: application/json' -d '{}' \
    "http://127.0.0.1:$port/invoke/pick_iso" > "$work/answer" &
  local curl_pid=$! dialog=""
  for _ in $(seq 150); do
    for id in $(xdotool search --onlyvisible --name '.*' 2>/dev/null); do
      [ "$id" = "${win:-}" ] && continue
      width=$(xdotool getwindowgeometry "$id" 2>/dev/null | awk '/Geometry/ {split($2, g, "x"); print g[1]}')
      # The chooser carries no title of its own; it is the other large window on the screen.
      if [ "${width:-0}" -gt 400 ] && [ "${width:-0}" -lt 1280 ]; then dialog=$id; fi
    done
    [ -n "$dialog" ] && break
    sleep 0.2
  done
  [ -n "$dialog" ] || fail "no file dialog appeared"
  sleep 1
  import -window root "$artifacts/$shot" 2> /dev/null || true
  xdotool windowfocus --sync "$dialog" 2>/dev/null || true
  xdotool key ctrl+l
  sleep 0.3
  xdotool type --delay 5 "$disc"
  sleep 0.3
  xdotool key Return
  wait_for 30 bash -c "! kill -0 $curl_pid" || fail "pick_iso never answered"
  grep -q '"game_id":"GTST01"' "$work/answer" || fail "pick_iso answered $(cat "$work/answer")"
  grep -q '"title":"Window Test Disc"' "$work/answer" || fail "pick_iso answered $(cat "$work/answer")"
}
pick_through_dialog "$port" "$token" window-file-dialog.png

kill -TERM "$pid"
wait "$pid" || fail "the launcher did not close cleanly"

# A served page on the same display: the window libraries are loaded only once a dialog is asked
# for, and the dialog then works as in the window.
unset win
"$launcher" --serve --port 0 > "$work/serve-out" 2>&1 &
pid=$!
wait_for 30 grep -q '#token=' "$work/serve-out" || fail "--serve printed no address: $(cat "$work/serve-out")"
url=$(grep -o 'http://127.0.0.1:[^ ]*' "$work/serve-out" | head -1)
port=$(echo "$url" | sed -E 's#http://127.0.0.1:([0-9]+)/.*#\1#')
token=${url##*token=}
if grep -Eq 'libgtk|libwebkit' "/proc/$pid/maps"; then fail "--serve loaded the window libraries before any dialog"; fi
pick_through_dialog "$port" "$token" serve-file-dialog.png
grep -q 'libgtk-3' "/proc/$pid/maps" || fail "the served page's dialog ran without GTK?"
kill -TERM "$pid"
wait "$pid" || fail "--serve did not stop cleanly"
echo "window test passed"
