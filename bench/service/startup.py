#!/usr/bin/env python3
"""Start-up to ready and shutdown of the gateway, as systemd sees them, with 16 and with 2040 valves.

Start-up: from spawning the program to READY=1 on a notify socket (the moment systemd counts the service
as started), with the simulator on a pseudo-terminal playing every module. Shutdown: from SIGTERM to the
process's exit, then the INI file is checked for every valve's record. The same-run baseline is the
program's own process start: spawning `xaptvxZonvelNet --version` to its exit (loading Qt included).
Runs alternately, N rounds; prints medians and ranges.

    tests/netns-run python3 bench/service/startup.py [BIN_DIR] [--rounds N]"""

import argparse
import os
import re
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "integration"))
from zntest import Proc  # noqa: E402


def dc(index):
    """The device code field: the index as two hex digits, "00" beyond 255."""
    return f"{index:02X}" if index <= 255 else "00"


def prepare(app, link, valves):
    modules = (valves + 7) // 8
    cfg = os.path.join(app, "Config")
    os.makedirs(cfg, exist_ok=True)
    with open(os.path.join(cfg, "tvxXap.ini"), "w", newline="") as f:
        f.write("[INTERFACE]\r\nInterfaceAddress=127.0.0.2\r\nBroadcastAddress=127.0.0.1\r\n")
    units = "".join(f"NET:{m}:{v}={m}~{dc((m - 1) * 8 + v)}~0~True~False~~False~~~Loc{m % 7}\r\n"
                    for m in range(1, modules + 1) for v in range(1, 9) if (m - 1) * 8 + v <= valves)
    with open(os.path.join(cfg, "tvxXapZonvelNet.ini"), "w", newline="") as f:
        f.write(f"[COMPORTS]\r\n1={link}\r\n[ZONVELNET]\r\nZonvelPort=1\r\nServerPort=0\r\n[ZONVELUNITS]\r\n{units}")
    return modules


def once(bin_dir, valves, tmp, n):
    app = os.path.join(tmp, f"app{valves}-{n}")
    link = os.path.join(tmp, f"line{valves}-{n}")
    modules = prepare(app, link, valves)
    sim = Proc([os.path.join(bin_dir, "zonvel-sim"), "--modules", ",".join(str(m) for m in range(1, modules + 1)),
                "--link", link])
    sim.wait_for("ready", 10)
    path = os.path.join(tmp, f"notify{valves}-{n}")
    ns = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    ns.bind(path)
    ns.settimeout(30)
    env = dict(os.environ, NOTIFY_SOCKET=path)
    t0 = time.monotonic()
    p = subprocess.Popen([os.path.join(bin_dir, "xaptvxZonvelNet"), "--headless", "--app-dir", app],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    while True:
        msg = ns.recv(4096).decode()
        if msg.startswith("READY=1"):
            ready = time.monotonic() - t0
            break
    # Let the start-up status requests go through the line before stopping.
    sim.wait_for(f"cmd 40 {modules:02X} F0", 30)
    time.sleep(0.5)
    t1 = time.monotonic()
    p.send_signal(signal.SIGTERM)
    rc = p.wait(timeout=30)
    stop = time.monotonic() - t1
    sim.stop()
    ns.close()
    with open(os.path.join(app, "Config", "tvxXapZonvelNet.ini"), encoding="latin-1") as f:
        saved = len(re.findall(r"^NET:\d+:\d+=", f.read(), re.M))
    return ready, stop, rc, saved


def baseline(bin_dir):
    t0 = time.monotonic()
    subprocess.run([os.path.join(bin_dir, "xaptvxZonvelNet"), "--version"], stdout=subprocess.DEVNULL, check=True)
    return time.monotonic() - t0


def fmt(xs):
    return f"median {1000 * statistics.median(xs):.0f} ms (range {1000 * min(xs):.0f}-{1000 * max(xs):.0f})"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("bin_dir", nargs="?", default="build/bin")
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    results = {16: ([], []), 2040: ([], [])}
    base = []
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        for n in range(args.rounds):
            base.append(baseline(args.bin_dir))
            for valves in (16, 2040):
                ready, stop, rc, saved = once(args.bin_dir, valves, tmp, n)
                results[valves][0].append(ready)
                results[valves][1].append(stop)
                if rc != 0 or saved != valves:
                    ok = False
                    print(f"round {n}, {valves} valves: exit {rc}, {saved} valve records saved")
            print(f"round {n + 1}/{args.rounds} done", file=sys.stderr, flush=True)
    print(f"baseline: process start to exit of --version: {fmt(base)}")
    for valves, (ready, stop) in results.items():
        print(f"{valves:5d} valves: start-up to READY=1 {fmt(ready)}; SIGTERM to exit {fmt(stop)}")
    print("every shutdown exited 0 and saved every valve's record" if ok else "SOME SHUTDOWNS FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
