#!/usr/bin/env bash
# Status page latency under load, on loopback in a private network namespace (the gateway speaks xAP):
# the demo as ./run sets it up (16 valves on two simulated modules, ENHANCED security with the demo's
# menus database), then wrk with 16 connections on /status, beside the 40-byte not-found answer of a
# missing style sheet in the same run (the 50 ms dispatch timer is the floor of both).
# Usage: tests/netns-run bench/pages/load.sh [BUILD_BIN_DIR] [DURATION]   (defaults: build/bin, 20s)
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=${1:-build/bin}
duration=${2:-20s}
command -v wrk >/dev/null || { echo "load.sh: wrk is missing (scripts/install-deps installs it)" >&2; exit 1; }
if ip -o link show | grep -qv ': lo:'; then
  echo "load.sh: run it in a private network namespace: tests/netns-run bench/pages/load.sh" >&2
  exit 1
fi

app=$(mktemp -d /tmp/zn-pages-load.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$app"
}
trap cleanup EXIT

cp -r demo-template/. "$app/"
mkdir -p "$app/HTML" && cp -r html/. "$app/HTML/"
python3 -c 'import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
for script in sys.argv[2:]:
    db.executescript(open(script).read())
db.commit()' "$app/Config/menus.db" scripts/menus-schema.sql demo-template/menus-demo.sql
"$bin/zonvel-sim" --modules 1,2 --pace --link "$app/line" >"$app/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "$app/line" ] && break; sleep 0.1; done
sed -i "s#^1=.*#1=$app/line\r#" "$app/Config/tvxXapZonvelNet.ini"
port=8016
"$bin/xaptvxZonvelNet" --app-dir "$app" --headless 2>"$app/gateway.log" &
pids+=($!)
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1',$port),timeout=1).close()" 2>/dev/null && break
  sleep 0.1
done
sleep 1
bytes=$(python3 -c "import urllib.request; print(len(urllib.request.urlopen('http://127.0.0.1:$port/status').read()))")
echo "status page: $bytes bytes, $(grep -c '^NET:' "$app/Config/tvxXapZonvelNet.ini") valves"

run_wrk() {  # path connections
  local threads=$(( $2 < 2 ? 1 : 2 ))
  echo "== wrk -t$threads -c$2 -d$duration --latency $1"
  wrk -t"$threads" -c"$2" -d"$duration" --timeout 5s --latency "http://127.0.0.1:$port$1" | sed 's/^/   /'
  sleep 1
}
run_wrk /missing.css 16
run_wrk /status 16
run_wrk /missing.css 1
run_wrk /status 1
