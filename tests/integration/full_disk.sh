#!/bin/sh
# Runs COMMAND with the launcher's data folder on a small tmpfs of its own, in the private mount
# namespace this script is started in (unshare -rm): the folder's present content is copied in
# from SEED, the rest of the tmpfs is filled, so the command meets a full disk at its first new
# byte. What is left in the folder then (size and path of every file) goes to REPORT.
# Usage: full_disk.sh DATA SEED REPORT -- COMMAND...
set -eu
data=$1 seed=$2 report=$3
shift 4
mount -t tmpfs -o size=16m,mode=0700 tmpfs "$data"
cp -a "$seed/." "$data/"
cat /dev/zero > "$data/filler" 2> /dev/null || true
status=0
"$@" || status=$?
(cd "$data" && find . -type f ! -name filler -printf '%s %P\n') > "$report"
exit $status
