#!/usr/bin/env bash
# The help page over HTTP and over HTTPS from one gateway in the same run, with wrk at 1 and 16 connections.
# Every answer ends its connection, so each HTTPS request pays a whole TLS handshake (ECDHE with the P-256
# certificate the gateway makes). Runs in a private network namespace (tests/netns-run), on loopback only.
# Usage: bench/web/https.sh [BUILD_BIN_DIR] [DURATION]   (defaults: build/bin, 10s)
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ -z "${ZN_HTTPS_BENCH_NETNS:-}" ]; then
  exec tests/netns-run env ZN_HTTPS_BENCH_NETNS=1 "$0" "$@"
fi
bin=${1:-build/bin}
duration=${2:-10s}
command -v wrk >/dev/null || { echo "https.sh: wrk is missing (scripts/install-deps installs it)" >&2; exit 1; }

app=$(mktemp -d /tmp/zn-https-bench.XXXXXX)
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$app"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)
https=$(free_port)
mkdir -p "$app/Config" "$app/HTML"
cp -r html/. "$app/HTML/"
printf '[ZONVELNET]\r\nServerPort=%s\r\nHttpsPort=%s\r\n' "$port" "$https" > "$app/Config/tvxXapZonvelNet.ini"
printf '[Interface]\r\nBroadcastAddress=127.0.0.1\r\nInterfaceAddress=127.0.0.2\r\n' > "$app/Config/tvxXap.ini"

"$bin/xaptvxZonvelNet" --app-dir "$app" --headless 2>"$app/gateway.log" &
pid=$!
for _ in $(seq 150); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1',$https),timeout=1).close()" 2>/dev/null && break
  sleep 0.1
done
sleep 0.5
cert="$app/Config/https-certificate.pem"
curl -s --max-time 10 -o /dev/null --cacert "$cert" --resolve "localhost:$https:127.0.0.1" \
  "https://localhost:$https/help" || { echo "https.sh: no HTTPS answer" >&2; cat "$app/gateway.log" >&2; exit 1; }
bytes=$(curl -s --max-time 10 "http://127.0.0.1:$port/help" | wc -c)
echo "gateway pid $pid: HTTP on $port, HTTPS on $https; the help page is $bytes bytes; wrk for $duration per row"

declare -A rate p50 p99
measure() {  # scheme port connections
  local out
  out=$(wrk -t1 -c"$3" -d"$duration" --timeout 5s --latency "$1://127.0.0.1:$2/help")
  rate[$1$3]=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
  p50[$1$3]=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99[$1$3]=$(awk '$1 == "99%" {print $2}' <<<"$out")
  # The server ends every connection after its answer, which wrk counts as a read error: only
  # the other errors are worth a line.
  local errors
  errors=$(grep -E 'Socket errors: connect [1-9]|write [1-9]|timeout [1-9]|Non-2xx' <<<"$out" || true)
  [ -z "$errors" ] || echo "   $1 -c$3: $errors"
  sleep 1
}
for c in 1 16; do
  measure http "$port" "$c"
  measure https "$https" "$c"
done
before=$(awk '{print $14 + $15}' "/proc/$pid/stat")
echo
printf '%-12s %14s %10s %10s %14s %10s %10s\n' connections "HTTP req/s" p50 p99 "HTTPS req/s" p50 p99
for c in 1 16; do
  printf '%-12s %14s %10s %10s %14s %10s %10s\n' "$c" "${rate[http$c]}" "${p50[http$c]}" "${p99[http$c]}" \
    "${rate[https$c]}" "${p50[https$c]}" "${p99[https$c]}"
done
echo
kill -0 "$pid" && echo "gateway still running; CPU time over the whole run: $(ps -o cputime= -p "$pid")"
