#!/usr/bin/env bash
# The launcher is a windowed program, so a player never sees a console; its output still reaches
# the console of a command prompt that starts it (console_parent stands in for the prompt) and
# pipes handed to it. Run inside xvfb-run: Wine shows a made console in a window.
#   console_test.sh WINE_RUN PREFIX LAUNCHER_EXE CONSOLE_PARENT_EXE VERSION
set -euo pipefail
wine_run=$1 prefix=$2 launcher=$3 parent=$4 version=$5
fail() { echo "FAIL: $*"; exit 1; }
windows_path() { echo "Z:$(realpath "$1" | tr / '\\')"; }
export XDG_DATA_HOME=$(mktemp -d)
trap 'rm -rf "$XDG_DATA_HOME"' EXIT

subsystem=$(x86_64-w64-mingw32-objdump -p "$launcher" | grep '^Subsystem')
grep -q '(Windows GUI)' <<< "$subsystem" || fail "the launcher is not a windowed program: $subsystem"

# A prompt's console: the output, the error text and the exit status all reach it.
expect_console() {  # expected exit, expected line, arguments...
  local code=$1 line=$2
  shift 2
  local shown
  shown=$("$wine_run" "$prefix" "$parent" "$(windows_path "$launcher")" "$@" | tr -d '\r')
  grep -qx "exit $code" <<< "$shown" || fail "$* in a console: $shown"
  grep -qxF "$line" <<< "$shown" || fail "$* in a console shows no \"$line\": $shown"
}
expect_console 0 "$version" --version
expect_console 1 "Unknown command: no_such_command" call no_such_command
expect_console 0 "  call COMMAND [ARGS]  run one command without a window; ARGS is a JSON object." --help

# Pipes handed over stay as they are: the answer on standard output, the error on standard error.
out=$("$wine_run" "$prefix" "$launcher" call get_state 2> /dev/null | tr -d '\r')
grep -q '"runtime_embedded":false' <<< "$out" || fail "call get_state into a pipe gave: $out"
err=$("$wine_run" "$prefix" "$launcher" call set_frame_pacing '{}' 2>&1 > /dev/null | tr -d '\r' || true)
[ "$err" = "command set_frame_pacing missing required key enabled" ] || fail "the error into a pipe was: $err"
echo "console test passed"
