#!/usr/bin/env bash
# Resident memory of a headless gateway a few seconds after its start, with default settings on an app
# folder like the web load run's: VmRSS, RssAnon and RssFile from /proc/PID/status, then the mappings
# that hold the most (Rss per file, from /proc/PID/smaps). The gateway runs in a private network
# namespace (tests/netns-run), so its default broadcast stays inside it.
# Usage: bench/service/memory.sh [BUILD_BIN_DIR] [SECONDS]   (defaults: build/bin, 3)
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=${1:-build/bin}
wait=${2:-3}
if [ "${ZN_IN_NETNS:-}" != 1 ]; then
  exec env ZN_IN_NETNS=1 tests/netns-run "$0" "$bin" "$wait"
fi

app=$(mktemp -d /tmp/zn-memory.XXXXXX)
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$app"
}
trap cleanup EXIT
mkdir -p "$app/Config" "$app/HTML"
cp -r html/. "$app/HTML/"
printf '[ZONVELNET]\r\nServerPort=8016\r\n' > "$app/Config/tvxXapZonvelNet.ini"
printf '[Interface]\r\nBroadcastAddress=127.0.0.1\r\n' > "$app/Config/tvxXap.ini"

"$bin/xaptvxZonvelNet" --app-dir "$app" --headless 2>"$app/gateway.log" &
pid=$!
sleep "$wait"
kill -0 "$pid" 2>/dev/null || { echo "memory.sh: the gateway ended early:" >&2; cat "$app/gateway.log" >&2; exit 1; }
echo "headless gateway $bin/xaptvxZonvelNet, ${wait}s after its start:"
grep -E '^(VmRSS|RssAnon|RssFile):' "/proc/$pid/status" | sed 's/^/   /'
echo "largest mappings (Rss kB):"
awk '/^[0-9a-f]+-[0-9a-f]+ / { name = NF >= 6 ? $6 : "[anonymous]"; sub(".*/", "", name) }
     /^Rss:/ { rss[name] += $2 }
     END { for (n in rss) printf "%8d %s\n", rss[n], n }' "/proc/$pid/smaps" | sort -rn | head -12
