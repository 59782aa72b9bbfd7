#!/usr/bin/env bash
# One window per data folder, under Xvfb with real launcher processes: a second start brings the
# hidden first window back and exits 0, call and --serve are refused while the window is open, a
# killed launcher's leftovers block nothing, and two racing starts end with one window.
# Usage: single_window_test.sh LAUNCHER ARTIFACTS
set -euo pipefail
launcher=$1 artifacts=$2
mkdir -p "$artifacts"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export GSETTINGS_BACKEND=memory
unset QUARN_TEST_FILE_DIALOG QUARN_TEST_URL_FILE DESKTOP_STARTUP_ID XDG_ACTIVATION_TOKEN

fail() { echo "FAIL: $*"; exit 1; }
wait_for() {  # seconds, command...
  local limit=$1; shift
  for _ in $(seq $((limit * 5))); do "$@" > /dev/null 2>&1 && return 0; sleep 0.2; done
  return 1
}
title='^Velmora Launcher$'
visible_windows() { xdotool search --onlyvisible --name "$title" 2> /dev/null | wc -l; }
all_windows() { xdotool search --name "$title" 2> /dev/null | wc -l; }

export XDG_DATA_HOME="$work/data"
data="$XDG_DATA_HOME/io.quarn.launcher"
"$launcher" > "$work/first.out" 2>&1 &
first=$!
pids+=("$first")
wait_for 60 xdotool search --onlyvisible --name "$title" || fail "no first window: $(cat "$work/first.out")"
win=$(xdotool search --onlyvisible --name "$title" | head -1)

# The desktop matches the window to the installed entry by its class, and shows the window's icon.
xprop -id "$win" WM_CLASS | grep -q '"io.quarn.launcher"' || fail "window class: $(xprop -id "$win" WM_CLASS)"
icons=$(xprop -id "$win" -notype _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ')
for size in 16 32 48 64 128; do
  [[ "$icons" == *"Icon ($size x $size)"* ]] || fail "the window has no ${size}px icon: $icons"
done
[ "$(stat -c %a "$data/launcher.socket")" = 600 ] || fail "the channel is not the user's alone"
[ "$(stat -c %a "$data/launcher.lock")" = 600 ] || fail "the lock file is not the user's alone"

# Hidden away, then a second start: it brings the first window back and exits 0.
xdotool windowunmap --sync "$win"
[ "$(visible_windows)" = 0 ] || fail "the window did not hide"
status=0
timeout 30 "$launcher" > "$work/second.out" 2>&1 || status=$?
[ "$status" = 0 ] || fail "the second start exited $status: $(cat "$work/second.out")"
wait_for 10 xdotool search --onlyvisible --name "$title" || fail "the first window did not come back"
[ "$(all_windows)" = 1 ] || fail "$(all_windows) windows after the second start"
[ "$(xdotool search --onlyvisible --name "$title" | head -1)" = "$win" ] || fail "another window came up"
kill -0 "$first" || fail "the first launcher ended"
[ "$(xdotool getwindowfocus)" = "$win" ] || fail "the first window did not get the focus"
# The window that came back shows the page, not a blank sheet.
rendered=false
for _ in $(seq 150); do
  import -window "$win" "$artifacts/after-second-start.png" 2> /dev/null || true
  colours=$(convert "$artifacts/after-second-start.png" -format %k info: 2> /dev/null || echo 0)
  if [ "${colours:-0}" -gt 20 ]; then rendered=true; break; fi
  sleep 0.2
done
$rendered || fail "the window that came back shows no page"

# Headless starts do not hand over: they are refused while the window is open, and write nothing.
open_text="Velmora Launcher is already open for the data folder $data (process $first). Use its window, or close it first."
for args in "call get_state" "call set_camera_glide {\"enabled\":true,\"milliseconds\":350}" "--serve --port 0"; do
  status=0
  # shellcheck disable=SC2086
  timeout 30 "$launcher" $args > "$work/refused.out" 2> "$work/refused.err" || status=$?
  [ "$status" = 1 ] || fail "$args exited $status while the window was open"
  [ "$(cat "$work/refused.err")" = "$open_text" ] || fail "$args said: $(cat "$work/refused.err")"
  [ ! -s "$work/refused.out" ] || fail "$args printed: $(cat "$work/refused.out")"
done
[ ! -e "$data/settings.json" ] || fail "a refused call wrote the settings"

# Killed outright: its lock dies with it and the socket it left behind is replaced.
kill -KILL "$first"
wait "$first" 2> /dev/null || true
[ -S "$data/launcher.socket" ] || fail "the killed launcher left no socket; the next check proves nothing"
"$launcher" > "$work/third.out" 2>&1 &
third=$!
pids+=("$third")
wait_for 60 xdotool search --onlyvisible --name "$title" || fail "no window after a killed launcher: $(cat "$work/third.out")"
kill -0 "$third" || fail "the start after a killed launcher ended: $(cat "$work/third.out")"
status=0
timeout 30 "$launcher" > "$work/fourth.out" 2>&1 || status=$?
[ "$status" = 0 ] || fail "a start beside the new window exited $status: $(cat "$work/fourth.out")"
[ "$(all_windows)" = 1 ] || fail "$(all_windows) windows beside the new launcher"
kill -TERM "$third"
wait "$third" || fail "the launcher did not close cleanly"

# Two starts at once on a fresh data folder: one window, and the other start hands over to it.
export XDG_DATA_HOME="$work/race"
"$launcher" > "$work/race1.out" 2>&1 &
one=$!
"$launcher" > "$work/race2.out" 2>&1 &
two=$!
pids+=("$one" "$two")
wait_for 60 bash -c "! kill -0 $one || ! kill -0 $two" || fail "neither racing start handed over"
if kill -0 "$one" 2> /dev/null; then owner=$one other=$two; else owner=$two other=$one; fi
status=0
wait "$other" || status=$?
[ "$status" = 0 ] || fail "the racing start that lost exited $status: $(cat "$work/race1.out" "$work/race2.out")"
wait_for 60 xdotool search --onlyvisible --name "$title" || fail "no window after the race"
sleep 1
[ "$(all_windows)" = 1 ] || fail "$(all_windows) windows after the race"
kill -0 "$owner" || fail "the racing start that won ended"
kill -TERM "$owner"
wait "$owner" || fail "the launcher did not close cleanly"
echo "single window test passed"
