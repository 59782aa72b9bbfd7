#!/usr/bin/env bash
# The layer check passes on the tree, and fails on a copy given each kind of upward dependency.
set -euo pipefail
root=$1
check="$root/scripts/check-layers.py"
python3 "$check" --root "$root"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fresh_copy() {
  rm -rf "$scratch/tree"
  mkdir -p "$scratch/tree"
  cp "$root/CMakeLists.txt" "$scratch/tree/"
  cp -r "$root/src" "$scratch/tree/"
}
expect_refused() {
  local what=$1 pattern=$2
  if python3 "$check" --root "$scratch/tree" 2>"$scratch/err"; then
    echo "FAIL: $what passed the layer check" >&2
    exit 1
  fi
  grep -q -- "$pattern" "$scratch/err" || { echo "FAIL: $what: unexpected report:" >&2; cat "$scratch/err" >&2; exit 1; }
  echo "refused as expected: $what"
}

fresh_copy
sed -i '0,/^#include "/s//#include "launch\/launch.h"\n#include "/' "$scratch/tree/src/settings/settings.cpp"
expect_refused "settings including the launch" "quarn_settings includes launch/launch.h of quarn_launch"

fresh_copy
sed -i '0,/^#include "/s//#include "app\/app_state.h"\n#include "/' "$scratch/tree/src/disc/prepare/prepare.h"
expect_refused "a subsystem including app/" "includes the application layer"

fresh_copy
sed -i 's/target_link_libraries(quarn_output PUBLIC/target_link_libraries(quarn_output PUBLIC quarn_launch/' \
  "$scratch/tree/src/output/CMakeLists.txt"
expect_refused "a link upwards (a cycle)" "quarn_output links quarn_launch"

fresh_copy
sed -i '0,/^#include <\(.*\)>/s//#include <unistd.h>\n#include <\1>/' "$scratch/tree/src/archive/archive.cpp"
expect_refused "a POSIX header outside the platform folder" "operating-system header <unistd.h>"

# Two libraries on different layers in one folder: each library still runs one way, but the folder
# includes from folders that include from it.
fresh_copy
mv "$scratch/tree/src/disc/prepare/prepare.h" "$scratch/tree/src/disc/prepare/prepare.cpp" "$scratch/tree/src/disc/releases/"
sed -i 's#STATIC prepare.cpp#STATIC ../releases/prepare.cpp#' "$scratch/tree/src/disc/prepare/CMakeLists.txt"
grep -rl 'disc/prepare/prepare.h' "$scratch/tree/src" | xargs sed -i 's#disc/prepare/prepare.h#disc/releases/prepare.h#'
expect_refused "a low and a high library in one folder" "folder cycle: .*src/disc/releases"

echo "layers: 5 kinds of upward dependency refused"
