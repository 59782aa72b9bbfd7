#!/usr/bin/env bash
# Opens the real launcher window under Xvfb: its title and size, a rendered page, no browser menu
# (text fields keep their editing one), the native file dialog answering pick_iso, one dialog at a
# time and modal to the window, and a stop answered while a dialog is open; then a served page whose
# first dialog starts the toolkit. Usage: window_test.sh LAUNCHER DISCGEN ARTIFACTS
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

# The windows on the screen; a popup menu is one more of them.
shown_windows() { xdotool search --onlyvisible --maxdepth 1 --name '' 2>/dev/null | sort; }
xdotool windowfocus --sync "$win" 2>/dev/null || true

# A right click on the page opens nothing: no Back, Forward, Stop or Reload in a desktop program.
shown_windows > "$work/windows-before"
xdotool mousemove --window "$win" 520 640 click 3
sleep 1
shown_windows > "$work/windows-after"
if ! diff -q "$work/windows-before" "$work/windows-after" > /dev/null; then
  import -window root "$artifacts/window-page-menu.png" 2> /dev/null || true
  fail "a right click on the page opened a menu"
fi
# A text field keeps the menu that edits its text: Settings, Files, the custom runtime field, with
# the keyboard's menu key.
xdotool mousemove --window "$win" 787 26 click 1
sleep 0.5
for _ in $(seq 11); do xdotool key Tab; done
xdotool key Return
sleep 0.3
for _ in $(seq 3); do xdotool key Tab; done
sleep 0.3
xdotool key Menu
menu_open() { ! diff -q "$work/windows-before" <(shown_windows) > /dev/null; }
wait_for 10 menu_open || fail "the custom runtime field has no editing menu"
sleep 0.5
import -window root "$artifacts/window-field-menu.png" 2> /dev/null || true
xdotool key Escape
wait_for 10 bash -c "! $(declare -f shown_windows); diff -q '$work/windows-before' <(shown_windows) > /dev/null" ||
  fail "the editing menu did not close"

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

# Two presses: one dialog, and the second is refused at once with a reason.
pick() {
  curl -s -X POST -H "X-Quarn-Token: $token" -H 'Content-Type: application/json' -d '{}' \
    "http://127.0.0.1:$port/invoke/pick_iso" > "$1"
}
find_dialogs() {
  for id in $(xdotool search --onlyvisible --name '.*' 2>/dev/null); do
    [ "$id" = "$win" ] && continue
    width=$(xdotool getwindowgeometry "$id" 2>/dev/null | awk '/Geometry/ {split($2, g, "x"); print g[1]}')
    if [ "${width:-0}" -gt 400 ] && [ "${width:-0}" -lt 1280 ]; then echo "$id"; fi
  done
}
has_dialog() { [ -n "$(find_dialogs)" ]; }
pick "$work/first" &
first_pid=$!
wait_for 30 has_dialog || fail "no file dialog appeared for the first press"
pick "$work/second" &
second_pid=$!
wait_for 10 bash -c "! kill -0 $second_pid" || fail "the second press waited behind the open dialog"
grep -qx '"Another dialog of the launcher is open. Finish with it first."' "$work/second" ||
  fail "the second press answered $(cat "$work/second")"
[ "$(find_dialogs | wc -l)" -eq 1 ] || fail "$(find_dialogs | wc -l) dialogs are open"
dialog=$(find_dialogs)
# Modal, and owned by the launcher's window.
xprop -id "$dialog" WM_TRANSIENT_FOR | grep -qi "$(printf '0x%x' "$win")" ||
  fail "the dialog does not belong to the window: $(xprop -id "$dialog" WM_TRANSIENT_FOR)"
xprop -id "$dialog" _NET_WM_STATE | grep -q _NET_WM_STATE_MODAL ||
  fail "the dialog is not modal: $(xprop -id "$dialog" _NET_WM_STATE)"
import -window root "$artifacts/window-one-dialog.png" 2> /dev/null || true

# A stop request while the dialog is open: the launcher ends at once and the dialog's call is
# answered as cancelled.
kill -TERM "$pid"
wait_for 10 bash -c "! kill -0 $pid" || fail "the launcher did not stop while a dialog was open"
wait "$pid" || fail "the launcher did not close cleanly"
wait_for 10 bash -c "! kill -0 $first_pid" || fail "the open dialog's call was never answered"
[ "$(cat "$work/first")" = "null" ] || [ ! -s "$work/first" ] || fail "the open dialog's call answered $(cat "$work/first")"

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
