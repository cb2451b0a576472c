#!/usr/bin/env bash
# Load and robustness run of the web server, on loopback only, bounded in time (about a minute):
#   1. wrk baseline: 16 connections for DURATION on the 40-byte not-found answer;
#   2. wrk: one connection for 5 s on a 20 KB picture (each request alone);
#   3. wrk: 16 connections for DURATION on the same picture;
#   4. 200 slow clients (silent or half a request) while normal requests go on.
# After each step the gateway's open descriptors are compared with their idle count.
# Usage: bench/web/load.sh [BUILD_BIN_DIR] [DURATION]   (defaults: build/bin, 20s)
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=${1:-build/bin}
duration=${2:-20s}
command -v wrk >/dev/null || { echo "load.sh: wrk is missing (scripts/install-deps installs it)" >&2; exit 1; }

app=$(mktemp -d /tmp/zn-load.XXXXXX)
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$app"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$app/Config" "$app/HTML"
cp -r html/. "$app/HTML/"
head -c 20480 /dev/urandom > "$app/HTML/load.gif"
printf '[ZONVELNET]\r\nServerPort=%s\r\n' "$port" > "$app/Config/tvxXapZonvelNet.ini"
printf '[Interface]\r\nBroadcastAddress=127.0.0.1\r\n' > "$app/Config/tvxXap.ini"

"$bin/xaptvxZonvelNet" --app-dir "$app" --headless 2>"$app/gateway.log" &
pid=$!
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1',$port),timeout=1).close()" 2>/dev/null && break
  sleep 0.1
done
sleep 0.5
fds() { ls "/proc/$pid/fd" | wc -l; }
idle=$(fds)
echo "gateway pid $pid on 127.0.0.1:$port, idle descriptors: $idle"

run_wrk() {  # path connections threads duration
  echo "== wrk -t$3 -c$2 -d$4 --latency $1"
  wrk -t"$3" -c"$2" -d"$4" --timeout 5s --latency "http://127.0.0.1:$port$1" | sed 's/^/   /'
  sleep 1
  echo "   descriptors afterwards: $(fds) (idle $idle)"
}
run_wrk /missing.css 16 2 "$duration"
run_wrk /load.gif 1 1 5s
run_wrk /load.gif 16 2 "$duration"

echo "== 200 slow clients while normal requests go on"
python3 bench/web/slow_clients.py "$port" /load.gif | sed 's/^/   /'
sleep 1
echo "   descriptors afterwards: $(fds) (idle $idle)"
kill -0 "$pid" && echo "   gateway still running"
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
before=$(ticks); sleep 3; after=$(ticks)
echo "== idle for 3 s afterwards: $((after - before)) CPU ticks used (of $((3 * $(getconf CLK_TCK))))"
echo "== gateway CPU time over the whole run: $(ps -o cputime= -p "$pid")"
