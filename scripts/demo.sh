#!/usr/bin/env bash
# The main job: builds the project, publishes a small demo game in releases 1.0, 1.1 and 1.2 with
# the release publisher, serves it on loopback (telemetry included) and runs the launcher in a
# sandbox folder (demo-run/): a fresh install of 1.0, the patches to 1.2 and the game start; then,
# after a game file was damaged, a run with -repaire that repairs it.
#
# Arguments are handed to both launcher runs (e.g. bash scripts/demo.sh --headless).
# Everything stays inside demo-run/: registry, temporary folder, server tree and logs.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${DEMO_NO_BUILD:-0}" = 1 ] || bash scripts/build.sh
repo=$PWD
build=$repo/${BUILD_DIR:-build}
publisher=$build/tools/publisher
root=$repo/demo-run
rm -rf "$root"
mkdir -p "$root/releases" "$root/server" "$root/game/launcher" "$root/registry" "$root/tmp"

say() { printf '\n=== demo: %s\n' "$*"; }

# ---- The server first, on any free port: the launcher's settings name that port. -------------
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
trap stop_server EXIT
"$publisher" serve "$root/server" --port 0 --port-file "$root/port" \
  --telemetry-log "$root/telemetry.log" --quiet &
server_pid=$!
for _ in $(seq 100); do
  [ -s "$root/port" ] && break
  kill -0 "$server_pid" 2>/dev/null || { echo "demo: the server did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$root/port" ] || { echo "demo: the server gave no port" >&2; exit 1; }
port=$(cat "$root/port")
base="http://127.0.0.1:$port/ZORE/PC/OBT"
say "update server on 127.0.0.1:$port (tree in demo-run/server)"

# ---- Three releases of the demo game. The program itself is the same in each, with a release
# mark appended (the loader ignores it), so the patches carry a delta for it. -------------------
make_release() { # version
  local dir=$root/releases/$1
  mkdir -p "$dir/client" "$dir/data/levels"
  cp "$build/app/demo/vortanis.exe" "$dir/client/vortanis.exe"
  printf '\n# vortanis demo release %s\n' "$1" >> "$dir/client/vortanis.exe"
  printf 'Vortanis demo data, release %s\n' "$1" > "$dir/data/readme.txt"
  seq 1 20000 > "$dir/data/levels/level_1.dat"
}
make_release 1.0
echo "only in 1.0" > "$root/releases/1.0/data/old_notes.txt"
make_release 1.1
seq 5 3 60000 > "$root/releases/1.1/data/levels/level_2.dat"
make_release 1.2
seq 5 3 60000 > "$root/releases/1.2/data/levels/level_2.dat"
sed -i 's/^1999$/1999 changed in 1.2/' "$root/releases/1.2/data/levels/level_1.dat"

# ---- The launcher's folder, one level below the game root. ---------------------------------
launcher=$root/game/launcher
cp "$build/app/Launcher.exe" "$launcher/Launcher.exe"
cp "$build/app/demo/vcredist.exe" "$launcher/vcredist.exe"
cat > "$launcher/launcher.ini" <<INI
[launcher]
launcherUrl=$base
launcherback1Url=$base
launcherback2Url=$base
[update]
updateUrl=$base
[repaire]
repaireUrl=$base
[install]
installUrl=$base
[game]
gameUrl=$base
[analytics]
baseUrl=http://127.0.0.1:$port
appKey=4632815364412
enabled=1
INI

# ---- Publish: install pages of 1.0, patches 1.0 -> 1.1 -> 1.2, the file list of 1.2 for repairs,
# and the launcher's own folder for its self-update check. -----------------------------------
out=$root/server/ZORE/PC/OBT
say "publishing releases 1.0, 1.1, 1.2 and the launcher"
"$publisher" install --dir "$root/releases/1.0" --version 1.0 --out "$out" --page-size 64K --no-progress
"$publisher" patch --old "$root/releases/1.0" --old-version 1.0 --new "$root/releases/1.1" --new-version 1.1 \
  --out "$out" --verify --no-progress
"$publisher" patch --old "$root/releases/1.1" --old-version 1.1 --new "$root/releases/1.2" --new-version 1.2 \
  --out "$out" --verify --no-progress
"$publisher" game --dir "$root/releases/1.2" --version 1.2 --out "$out" --no-progress
"$publisher" launcher --dir "$launcher" --version 1.0.0 --out "$out" --no-progress

# The launcher's registry and private temporary folder stay in the sandbox. Backup servers are
# built-in placeholders: a proxy that does not exist keeps any request to them on this machine.
export KT_REGISTRY_ROOT=$root/registry KT_TEMP_DIR=$root/tmp
export http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 no_proxy=127.0.0.1,localhost
export VORTANIS_DEMO_REPORT=$root/game-started.txt

run_launcher() { # arguments for Launcher.exe
  local status=0
  (cd "$launcher" && timeout -k 10 600 ./Launcher.exe "$@") || status=$?
  echo "demo: Launcher.exe $* -> exit status $status"
  return $status
}

say "run 1: no game installed yet -> install 1.0, patch to 1.2, start the game"
run_launcher --headless --yes --start "$@"
# The launcher ends as soon as the game runs; the game reports a moment later.
for _ in $(seq 100); do [ -s "$VORTANIS_DEMO_REPORT" ] && break; sleep 0.1; done
[ -s "$VORTANIS_DEMO_REPORT" ] || { echo "demo: the game was not started" >&2; exit 1; }
echo "--- the game reported:"
cat "$VORTANIS_DEMO_REPORT"
diff -r --exclude=launcher "$root/game" "$out/GameVersion/Game_1.2" \
  && echo "demo: the game folder equals release 1.2 as published"

say "run 2: a damaged game file, the launcher started with -repaire"
echo "damaged" > "$root/game/data/levels/level_2.dat"
run_launcher --headless --yes -repaire "$@"
diff -r --exclude=launcher "$root/game" "$out/GameVersion/Game_1.2" \
  && echo "demo: repaired; the game folder equals release 1.2 again"

say "Launch.log of the last run (demo-run/game/launcher/Launch.log)"
sed -n '1,200p' "$launcher/Launch.log" | grep -v 'appkey=' || true
say "telemetry events received by the server"
tr -d '\r' < "$root/telemetry.log" | awk -F '\001' '{ printf "%s%s\n", $17, ($18 == "" ? "" : " \"" $18 "\"") }' \
  | sort | uniq -c | sort -rn
