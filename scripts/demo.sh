#!/usr/bin/env bash
# The main job: builds the launcher and runs it in a sandbox folder (demo-run/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
root=$PWD/demo-run
rm -rf "$root"
mkdir -p "$root/launcher"
cp build/app/Launcher.exe "$root/launcher/Launcher.exe"
cd "$root/launcher"
echo "demo: running ./Launcher.exe in $root/launcher"
status=0
./Launcher.exe "$@" || status=$?
echo "demo: exit status $status"
for f in Launch.log.bak Launch.log; do
  [ -f "$f" ] && { echo "--- $f"; cat "$f"; }
done
ls -l "$root/launcher"
exit $status
