#!/usr/bin/env python3
"""Web server speed beside two reference servers, in one run, on loopback in a private network namespace.

Serves the same two answers from every server: the help page (the gateway builds it; the others serve the
gateway's answer as a static file) and a 20 KB picture. Every server closes each connection after its answer
(nginx with keep-alive off, python's http.server speaks HTTP/1.0), so every request costs a new connection.
Cases: wrk for DURATION seconds on the help page at 1 and 16 connections and on the picture at 1, 16 and 24.
Each cell gives the rate, the median latency and the server's own CPU time per answer (user and system, its
worker processes included), which other work on the machine sways less than the rate.

Servers, each named by its exact binary:
  gateway   --gateway BIN (default build/bin/xaptvxZonvelNet), headless on a fresh application folder
  baseline  --baseline BIN, an earlier build of the gateway measured in the same run (optional)
  python    --python BIN -m http.server (default /usr/bin/python3)
  nginx     --nginx BIN with one worker, keepalive_timeout 0 (default /usr/sbin/nginx, Debian's nginx-light)

The gateway's resident size (VmRSS, RssAnon, RssFile) two seconds after a headless start is printed too.

Usage: bench/web/compare.py [--gateway BIN] [--baseline BIN] [--duration S] [--only NAMES]
(it runs itself through tests/netns-run)
"""

import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
PICTURE = "/load.gif"
HELP = "/help"
CASES = [(HELP, 1), (HELP, 16), (PICTURE, 1), (PICTURE, 16), (PICTURE, 24)]


def die(message):
    print(f"compare.py: {message}", file=sys.stderr)
    sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, proc, seconds=10.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            die(f"a server exited at start (status {proc.returncode})")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return
        except OSError:
            time.sleep(0.05)
    die(f"nothing listens on port {port} after {seconds} s")


def fetch(port, path):
    """The body of one GET over a fresh connection (the server closes it after the answer)."""
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(f"GET {path} HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n".encode())
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    if not head.split(b" ")[1:2] == [b"200"]:
        die(f"GET {path} on port {port} answered {head[:60]!r}")
    return body


def rss(pid):
    fields = {}
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        key, _, value = line.partition(":")
        if key in ("VmRSS", "RssAnon", "RssFile"):
            fields[key] = int(value.split()[0]) / 1024
    return fields


def cpu_seconds(pid):
    """User and system CPU time of a process and its children (nginx's worker), in seconds."""
    total = 0.0
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        for task in Path(f"/proc/{pid}/task").iterdir():
            for child in (task / "children").read_text().split():
                total += cpu_seconds(int(child))
    except (FileNotFoundError, ProcessLookupError):
        pass
    return total


class Server:
    def __init__(self, name, binary):
        self.name, self.binary, self.proc, self.port = name, binary, None, free_port()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def start_gateway(name, binary, work, html):
    server = Server(name, binary)
    app = work / name
    (app / "Config").mkdir(parents=True)
    shutil.copytree(html, app / "HTML")
    (app / "Config" / "tvxXapZonvelNet.ini").write_bytes(f"[ZONVELNET]\r\nServerPort={server.port}\r\n".encode())
    (app / "Config" / "tvxXap.ini").write_bytes(b"[Interface]\r\nBroadcastAddress=127.0.0.1\r\n")
    log = open(work / f"{name}.log", "wb")
    server.proc = subprocess.Popen([binary, "--app-dir", str(app), "--headless"], stdout=log, stderr=log)
    wait_port(server.port, server.proc)
    time.sleep(2)
    server.memory = rss(server.proc.pid)
    return server


def start_python(binary, root, work):
    server = Server("python", binary)
    log = open(work / "python.log", "wb")
    server.proc = subprocess.Popen([binary, "-m", "http.server", "--bind", "127.0.0.1", "--directory", str(root),
                                    str(server.port)], stdout=log, stderr=log)
    wait_port(server.port, server.proc)
    return server


def start_nginx(binary, root, work):
    server = Server("nginx", binary)
    prefix = work / "nginx"
    (prefix / "tmp").mkdir(parents=True)
    config = prefix / "nginx.conf"
    config.write_text(f"""worker_processes 1;
daemon off;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    keepalive_timeout 0;
    client_body_temp_path {prefix}/tmp;
    proxy_temp_path {prefix}/tmp;
    fastcgi_temp_path {prefix}/tmp;
    uwsgi_temp_path {prefix}/tmp;
    scgi_temp_path {prefix}/tmp;
    include /etc/nginx/mime.types;
    server {{
        listen 127.0.0.1:{server.port};
        root {root};
    }}
}}
""")
    log = open(work / "nginx.log", "wb")
    server.proc = subprocess.Popen([binary, "-p", str(prefix), "-c", str(config)], stdout=log, stderr=log)
    wait_port(server.port, server.proc)
    return server


def run_wrk(port, path, connections, duration):
    threads = 1 if connections == 1 else 2
    out = subprocess.run(["wrk", f"-t{threads}", f"-c{connections}", f"-d{duration}s", "--timeout", "5s",
                          "--latency", f"http://127.0.0.1:{port}{path}"],
                         capture_output=True, text=True, timeout=duration + 30).stdout
    rate = re.search(r"Requests/sec:\s+([\d.]+)", out)
    p50 = re.search(r"50%\s+([\d.]+)(us|ms|s)\b", out)
    errors = re.search(r"Socket errors: (.*)", out)
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if not rate or not p50:
        die(f"wrk printed no figures:\n{out}")
    scale = {"us": 0.001, "ms": 1.0, "s": 1000.0}[p50.group(2)]
    notes = []
    if errors:
        counts = dict(re.findall(r"(\w+) (\d+)", errors.group(1)))
        # A server that closes every connection shows up as read errors in some wrk builds: only count the rest.
        bad = {k: v for k, v in counts.items() if k != "read" and v != "0"}
        if bad:
            notes.append("socket errors " + ", ".join(f"{k} {v}" for k, v in bad.items()))
    if non2xx:
        notes.append(f"{non2xx.group(1)} non-2xx")
    return float(rate.group(1)), float(p50.group(1)) * scale, "; ".join(notes)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    parser.add_argument("--gateway", default=str(ROOT / "build/bin/xaptvxZonvelNet"),
                        help="the gateway to measure (default build/bin/xaptvxZonvelNet)")
    parser.add_argument("--baseline", help="an earlier build of the gateway, measured in the same run")
    parser.add_argument("--python", default="/usr/bin/python3", help="the python whose http.server is measured")
    parser.add_argument("--nginx", default="/usr/sbin/nginx", help="the nginx binary (Debian's nginx-light)")
    parser.add_argument("--duration", type=int, default=5, help="seconds per case (default 5)")
    parser.add_argument("--only", help="comma-separated servers to run: gateway,baseline,python,nginx")
    args = parser.parse_args()

    links = subprocess.run(["ip", "-o", "link", "show"], capture_output=True, text=True).stdout.splitlines()
    if any(": lo:" not in line for line in links):
        # Only loopback inside: the run moves itself into a private network namespace first.
        if os.environ.get("ZN_COMPARE_NETNS"):
            die("still not in a private network namespace: is unshare allowed here?")
        os.environ["ZN_COMPARE_NETNS"] = "1"
        os.execv("/bin/bash", ["bash", str(ROOT / "tests/netns-run"), sys.executable, *sys.argv])
    if not shutil.which("wrk"):
        die("wrk is missing: scripts/install-deps installs it")
    wanted = ["baseline", "gateway", "python", "nginx"] if args.baseline else ["gateway", "python", "nginx"]
    if args.only:
        wanted = [n for n in wanted if n in args.only.split(",")]
    for name, binary in (("gateway", args.gateway), ("baseline", args.baseline), ("python", args.python),
                         ("nginx", args.nginx)):
        if name in wanted and not os.access(binary, os.X_OK):
            die(f"{name}: {binary} is not an executable (scripts/install-deps installs python3 and nginx-light)")

    work = Path(tempfile.mkdtemp(prefix="zn-web-compare."))
    work.chmod(0o755)  # nginx's worker reads the files under another user
    results, memory = {}, {}
    try:
        html = work / "html"
        shutil.copytree(ROOT / "html", html)
        rng = __import__("random").Random(20480)
        (html / PICTURE[1:]).write_bytes(bytes(rng.getrandbits(8) for _ in range(20480)))
        static = work / "static"
        shutil.copytree(html, static)

        # The help page the others serve is the gateway's own answer.
        probe = start_gateway("probe", args.gateway, work, html)
        try:
            help_body = fetch(probe.port, HELP)
        finally:
            probe.stop()
        (static / HELP[1:]).write_bytes(help_body)

        for name in wanted:
            print(f"== {name}", flush=True)
            if name in ("gateway", "baseline"):
                server = start_gateway(name, args.gateway if name == "gateway" else args.baseline, work, html)
                memory[name] = server.memory
            elif name == "python":
                server = start_python(args.python, static, work)
            else:
                server = start_nginx(args.nginx, static, work)
            try:
                for path in (HELP, PICTURE):
                    expected = help_body if path == HELP else (html / PICTURE[1:]).read_bytes()
                    if fetch(server.port, path) != expected:
                        die(f"{name} answers {path} with other bytes than the gateway")
                for path, connections in CASES:
                    cpu_before = cpu_seconds(server.proc.pid)
                    rate, p50, notes = run_wrk(server.port, path, connections, args.duration)
                    # The server's own CPU time per answer: less swayed than the rate by other work on
                    # the machine (wrk shares its cores).
                    cpu_us = (cpu_seconds(server.proc.pid) - cpu_before) / (rate * args.duration) * 1e6
                    results[(name, path, connections)] = (rate, p50, notes, cpu_us)
                    print(f"   {path} c{connections}: {rate:,.0f} req/s, p50 {p50:.2f} ms, "
                          f"{cpu_us:.0f} us CPU each {notes}", flush=True)
                    time.sleep(1)
            finally:
                server.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    binaries = {"gateway": args.gateway, "baseline": args.baseline, "python": f"{args.python} -m http.server",
                "nginx": f"{args.nginx} (1 worker, keepalive_timeout 0)"}
    print()
    print("| case | " + " | ".join(wanted) + " |")
    print("|---|" + "---|" * len(wanted))
    for path, connections in CASES:
        label = ("help page" if path == HELP else "20 KB gif") + f", {connections} connection" + \
            ("s" if connections > 1 else "")
        cells = []
        for name in wanted:
            rate, p50, notes, cpu_us = results[(name, path, connections)]
            cells.append(f"{rate:,.0f} req/s, p50 {p50:.2f} ms, {cpu_us:.0f} us CPU" +
                         (f" ({notes})" if notes else ""))
        print(f"| {label} | " + " | ".join(cells) + " |")
    print()
    for name in wanted:
        print(f"{name}: {binaries[name]}")
    for name, m in memory.items():
        print(f"{name} resident 2 s after a headless start: VmRSS {m['VmRSS']:.1f} MB "
              f"(anonymous {m['RssAnon']:.1f} MB, file {m['RssFile']:.1f} MB)")
    if "gateway" in wanted:
        for other in ("nginx", "python", "baseline"):
            if other not in wanted:
                continue
            ratios = [results[("gateway", p, c)][0] / results[(other, p, c)][0] for p, c in CASES]
            print(f"gateway / {other} rate: " + ", ".join(f"{r:.2f}" for r in ratios))


if __name__ == "__main__":
    main()
