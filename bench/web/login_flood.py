#!/usr/bin/env python3
"""What a flood of wrong Basic passwords costs the valves: the time from a BSC command datagram to the
command's bytes on the serial line (zonvel-sim on a pseudo-terminal, its own timestamps), median and p90,
without and then with clients sending GET /status with a different wrong password each, at a set rate,
from one address. The clients each wait for their answer, so a gateway that hashes every password serves
fewer than asked: the rate it reached is printed. The gateway runs with usesecurity=BASIC and one user.
Run it inside a private network namespace (the gateway speaks xAP), on loopback only:

  tests/netns-run python3 bench/web/login_flood.py [--bin build/bin] [--before OTHER/bin] [--commands N]
                                                   [--rate R] [--clients C]

--before names the folder of another build's xaptvxZonvelNet (for example the one before a change); it is
measured first, in the same run and with the same tools. The figures include the 50 ms receive timer."""

import argparse
import base64
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "integration"))
from zntest import Proc, cpu_seconds, free_port, percentile, wait_for_port  # noqa: E402


def config(app, link, web_port):
    cfg = os.path.join(app, "Config")
    os.makedirs(cfg, exist_ok=True)
    with open(os.path.join(cfg, "tvxXap.ini"), "w", newline="") as f:
        f.write("[INTERFACE]\r\nInterfaceAddress=127.0.0.2\r\nBroadcastAddress=127.0.0.1\r\n")
    units = "".join(f"NET:1:{v}=1~{v:02X}~0~True~False~~False~~~Garden\r\n" for v in range(1, 9))
    with open(os.path.join(cfg, "tvxXapZonvelNet.ini"), "w", newline="") as f:
        f.write(f"[COMPORTS]\r\n1={link}\r\n[ZONVELNET]\r\nZonvelPort=1\r\nServerPort={web_port}\r\n"
                f"[SETTINGS]\r\nusesecurity=BASIC\r\n[ZONVELUNITS]\r\n{units}")


class Flood:
    """Clients that ask for the status page with a new wrong password each time, rate requests a second in
    all, each request on its own connection; counts the answers by status code."""

    def __init__(self, port, rate, clients):
        self.port, self.rate, self.clients = port, rate, clients
        self.stop_flag = threading.Event()
        self.codes = {}
        self.sent = 0
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self._client, args=(i,), daemon=True) for i in range(clients)]

    def start(self):
        self.t0 = time.monotonic()
        for t in self.threads:
            t.start()

    def stop(self):
        if self.stop_flag.is_set():
            return
        self.stop_flag.set()
        for t in self.threads:
            t.join(timeout=5)
        self.seconds = time.monotonic() - self.t0

    def _client(self, k):
        period = self.clients / self.rate
        n = 0
        start = time.monotonic() + k * period / self.clients
        while not self.stop_flag.is_set():
            login = base64.b64encode(f"anna:guess-{k}-{n}".encode()).decode()
            req = f"GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic {login}\r\n\r\n".encode()
            code = "none"
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=2) as s:
                    s.sendall(req)
                    data = s.recv(64)
                    code = data[9:12].decode("latin-1") if data.startswith(b"HTTP/") else "empty"
            except OSError:
                code = "error"
            with self.lock:
                self.sent += 1
                self.codes[code] = self.codes.get(code, 0) + 1
            n += 1
            self.stop_flag.wait(max(0.0, start + n * period - time.monotonic()))


def latencies(sim, port, n):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    lat = []
    for i in range(n):
        state = "on" if i % 2 == 0 else "off"
        msg = ("xap-header\n{\nv=12\nhop=1\nuid=FF999900\nclass=xAPBSC.cmd\nsource=acme.bench.flood\n"
               "target=tvx.ZonvelNet.*:>\n}\noutput.state.1\n{\nid=01\nstate=" + state + "\n}\n")
        before = len(sim.lines)
        sent = time.monotonic_ns()
        sock.sendto(msg.encode(), ("127.0.0.1", port))
        want = "module 1 valve 1 " + state
        deadline = time.time() + 5
        while time.time() < deadline:
            hits = [t for _, t in sim.lines[before:] if want in t]
            if hits:
                lat.append((int(hits[0].rsplit("t=", 1)[1]) - sent) / 1e6)
                break
            time.sleep(0.002)
        time.sleep(0.1)  # the status reply and the event go through before the next command
    return sorted(lat)


def figures(lat):
    if not lat:
        return "no command reached the line"
    return f"median {percentile(lat, 0.5):6.1f} ms, p90 {percentile(lat, 0.9):6.1f} ms ({len(lat)} commands)"


def measure(label, bin_dir, tools, args):
    program = os.path.join(bin_dir, "xaptvxZonvelNet")
    with tempfile.TemporaryDirectory() as app:
        link = os.path.join(app, "line")
        sim = Proc([os.path.join(tools, "zonvel-sim"), "--modules", "1", "--timestamps", "--link", link])
        gw = flood = None
        try:
            if not sim.wait_for("ready", 5):
                raise RuntimeError("simulator did not start")
            web_port = free_port()
            config(app, link, web_port)
            added = subprocess.run([program, "--app-dir", app, "--web-user", "anna"], input="rain or shine\n",
                                   capture_output=True, text=True, timeout=30)
            if added.returncode != 0:
                raise RuntimeError("--web-user failed: " + added.stderr)
            gw = Proc([program, "--app-dir", app, "--headless"], "stderr")
            if not gw.wait_for("started in", 30):
                raise RuntimeError("gateway did not start:\n" + "\n".join(gw.texts()[-10:]))
            port = int([t for t in gw.texts() if "Using xAP port" in t][0].split("port")[1])
            wait_for_port(web_port, gw.p)
            sim.wait_for("cmd 40 01 F0", 5)
            time.sleep(1.0)

            cpu0, t0 = cpu_seconds(gw.p.pid), time.monotonic()
            quiet = latencies(sim, port, args.commands)
            quiet_cpu = (cpu_seconds(gw.p.pid) - cpu0) / (time.monotonic() - t0)

            flood = Flood(web_port, args.rate, args.clients)
            flood.start()
            time.sleep(2.0)  # past the first failures: what a lasting flood does
            cpu0, t0 = cpu_seconds(gw.p.pid), time.monotonic()
            loud = latencies(sim, port, args.commands)
            loud_cpu = (cpu_seconds(gw.p.pid) - cpu0) / (time.monotonic() - t0)
            flood.stop()
            lockouts = sum("are refused unchecked" in t for t in gw.texts())
            print(f"{label}:", flush=True)
            print(f"  no flood:   {figures(quiet)}; gateway CPU {100 * quiet_cpu:5.1f}% of a core", flush=True)
            print(f"  with flood: {figures(loud)}; gateway CPU {100 * loud_cpu:5.1f}% of a core", flush=True)
            print(f"  flood: {flood.sent} requests in {flood.seconds:.1f} s ({flood.sent / flood.seconds:.0f}/s), "
                  f"answers {dict(sorted(flood.codes.items()))}, lock-out log lines {lockouts}", flush=True)
        finally:
            if flood:
                flood.stop()
            if gw:
                gw.stop()
            sim.stop()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default=os.environ.get("ZN_BIN", "build/bin"), help="folder of the programs")
    ap.add_argument("--before", help="folder of another build's xaptvxZonvelNet, measured first")
    ap.add_argument("--commands", type=int, default=150, help="BSC commands in each phase")
    ap.add_argument("--rate", type=float, default=300, help="wrong-password requests a second")
    ap.add_argument("--clients", type=int, default=20,
                    help="clients sending them, each waiting for its answer (the web server holds 24 connections)")
    a = ap.parse_args()
    if a.before:
        measure(f"before ({a.before})", a.before, a.bin, a)
    measure(f"after ({a.bin})", a.bin, a.bin, a)


if __name__ == "__main__":
    main()
