#!/usr/bin/env bash
# The open-file dialog under Wine on a virtual display: a file in a non-ASCII folder is typed into
# the dialog's name field and must come back as the answer, byte for byte; Escape must come back as
# a cancel. Run inside xvfb-run.
#   dialog_test.sh WINE_RUN PREFIX DIALOG_PROBE_EXE WORK_DIR
set -euo pipefail
wine_run=$1 prefix=$2 probe=$3 work=$4
rm -rf "$work"
mkdir -p "$work/Discs für Ärger ж"
disc="$work/Discs für Ärger ж/Velmora.iso"
head -c 4096 /dev/zero >"$disc"
windows_disc="Z:$(realpath "$disc" | tr / '\\')"

type_the_disc() {
  xdotool type --delay 30 "$windows_disc"
  sleep 0.3
  xdotool key Return
}

show() {  # show COMMAND...: runs the dialog, lets COMMAND use it, prints the probe's answer
  "$wine_run" "$prefix" "$probe" >"$work/answer" 2>/dev/null &
  local pid=$! window=""
  for _ in $(seq 600); do
    window=$(xdotool search --onlyvisible --name '^Open' 2>/dev/null | head -1 || true)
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
answer=$(show type_the_disc)
echo "typed: $answer"
[ "$answer" = "chosen $windows_disc" ] || status=1
answer=$(show xdotool key Escape)
echo "escape: $answer"
[ "$answer" = "cancelled" ] || status=1
exit $status
