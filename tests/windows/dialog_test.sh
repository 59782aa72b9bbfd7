#!/usr/bin/env bash
# The open-file dialog and the folder picker under Wine on a virtual display: a file in a non-ASCII
# folder (or that folder) is typed into the dialog's name field and must come back as the answer,
# byte for byte; Escape must come back as a cancel. Run inside xvfb-run.
#   dialog_test.sh WINE_RUN PREFIX DIALOG_PROBE_EXE WORK_DIR
set -euo pipefail
export LC_ALL=C.UTF-8  # the typing below takes the names apart character by character
wine_run=$1 prefix=$2 probe=$3 work=$4
rm -rf "$work"
mkdir -p "$work/Discs für Ärger ж"
disc="$work/Discs für Ärger ж/Velmora.iso"
head -c 4096 /dev/zero >"$disc"
windows_disc="Z:$(realpath "$disc" | tr / '\\')"
windows_folder="Z:$(realpath "$work/Discs für Ärger ж" | tr / '\\')"

# xdotool types a character the keyboard map lacks by remapping a key for it; Wine needs a moment
# to see each remapping, or it takes the key for the character typed before. A key remapped to one
# capital letter gives the small one unless Shift is down.
type_slowly() {
  local text=$1 c
  while [ -n "$text" ]; do
    c=${text:0:1} text=${text:1}
    if [[ "$c" == [[:ascii:]] ]]; then
      xdotool type --delay 30 -- "$c"
    else
      sleep 0.3
      if [ "${c,,}" != "$c" ]; then
        xdotool keydown Shift_L
        xdotool type --delay 200 -- "$c"
        xdotool keyup Shift_L
      else
        xdotool type --delay 200 -- "$c"
      fi
      sleep 0.3
    fi
  done
}

type_the_disc() {
  type_slowly "$windows_disc"
  sleep 0.3
  xdotool key Return
}

type_the_folder() {
  type_slowly "$windows_folder"
  sleep 0.3
  xdotool key Return
}

show() {  # show MODE TITLE COMMAND...: runs the dialog, lets COMMAND use it, prints the probe's answer
  local mode=$1 title=$2
  shift 2
  "$wine_run" "$prefix" "$probe" $mode >"$work/answer" 2>/dev/null &
  local pid=$! window=""
  for _ in $(seq 600); do
    window=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -1 || true)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "no dialog appeared"; kill "$pid"; return 1; }
  # There is no window manager to activate windows: give the dialog the keyboard directly.
  sleep 1
  xdotool windowfocus "$window"
  sleep 0.3
  "$@"
  for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "the dialog did not close"
    kill "$pid"
  fi
  wait "$pid" || true
  cat "$work/answer"
}

status=0
answer=$(show file '^Open' type_the_disc)
echo "typed: $answer"
[ "$answer" = "chosen $windows_disc" ] || status=1
answer=$(show file '^Open' xdotool key Escape)
echo "escape: $answer"
[ "$answer" = "cancelled" ] || status=1
answer=$(show folder '^Select Folder' type_the_folder)
echo "folder typed: $answer"
[ "$answer" = "chosen $windows_folder" ] || status=1
answer=$(show folder '^Select Folder' xdotool key Escape)
echo "folder escape: $answer"
[ "$answer" = "cancelled" ] || status=1
exit $status
