#!/usr/bin/env python3
"""A whole module discovery at the line's own time-outs (500 ms, three writes per silent address): 256
addresses with two answering modules, about 6.4 minutes. Reports the gateway's CPU time during the scan
beside its idle CPU in the same run, and the latency of help-page requests and of xAP BSC queries while it
scans beside the same requests while it is idle. Starts xap-hub, zonvel-sim and scan_gateway (the gateway
with a scan started after an idle phase); run it in a private network namespace:

    ZN_BIN=build/bin tests/netns-run python3 bench/valves/full_scan.py [--idle SECONDS]
"""

import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "integration"))
from zntest import BIN, Proc, cpu_seconds  # noqa: E402

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def help_ms(port):
    t = time.monotonic()
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/help", timeout=5) as r:
        r.read()
    return (time.monotonic() - t) * 1000


def query_ms(listener, wait=2):
    """From sending a BSC query for one valve to its xAPBSC.Info reaching the listener."""
    before = len(listener.lines)
    t = time.monotonic()
    subprocess.run([os.path.join(BIN, "xap"), "bsc-query", "tvx.ZonvelNet.*:garden.zonvelnet___01_v01"],
                   capture_output=True, timeout=10)
    deadline = time.time() + wait
    while time.time() < deadline:
        for when, line in list(listener.lines)[before:]:
            if line.lower() == "class=xapbsc.info":
                return (when - t) * 1000
        time.sleep(0.005)
    return None


def summary(name, values):
    v = sorted(x for x in values if x is not None)
    if not v:
        return f"{name}: no answers"
    return (f"{name}: n={len(v)} (unanswered {len(values) - len(v)}), median {statistics.median(v):.1f} ms, "
            f"max {v[-1]:.1f} ms")


def main():
    idle = 40
    if "--idle" in sys.argv:
        idle = int(sys.argv[sys.argv.index("--idle") + 1])
    with tempfile.TemporaryDirectory() as d:
        link = os.path.join(d, "line")
        web = free_port()
        os.makedirs(os.path.join(d, "Config"))
        shutil.copytree(os.path.join(SOURCE, "html"), os.path.join(d, "HTML"))
        with open(os.path.join(d, "Config", "tvxXap.ini"), "w", newline="") as f:
            f.write("[INTERFACE]\r\nInterfaceAddress=127.0.0.2\r\nBroadcastAddress=127.0.0.1\r\n")
        with open(os.path.join(d, "Config", "tvxXapZonvelNet.ini"), "w", newline="") as f:
            f.write(f"[COMPORTS]\r\n1={link}\r\n[ZONVELNET]\r\nZonvelPort=1\r\nServerPort={web}\r\n[ZONVELUNITS]\r\n"
                    + "".join(f"NET:1:{v}=1~{v:02X}~0~True~False~~False~~~Garden\r\n" for v in range(1, 9)))
        hub = Proc([os.path.join(BIN, "xap-hub")])
        sim = Proc([os.path.join(BIN, "zonvel-sim"), "--modules", "1,2", "--link", link])
        procs = [hub, sim]
        try:
            if not sim.wait_for("ready", 5):
                raise SystemExit("zonvel-sim did not start")
            gw = Proc([os.path.join(BIN, "scan_gateway"), "--app-dir", d, "--delay", str(idle)])
            listener = Proc([os.path.join(BIN, "xap"), "listen", "--class", "xAPBSC.Info", "--wait", "900"])
            procs = [listener, gw] + procs
            if not gw.wait_for("gateway up", 20):
                raise SystemExit("the gateway did not start")
            # The listener's heartbeat has reached the hub once a query is answered.
            for _ in range(10):
                if query_ms(listener) is not None:
                    break
            idle_help, idle_query = [], []
            cpu0, t0 = cpu_seconds(gw.p.pid), time.monotonic()
            while not gw.count("scan started") and time.monotonic() - t0 < idle + 10:
                idle_help.append(help_ms(web))
                idle_query.append(query_ms(listener))
                time.sleep(0.5)
            idle_cpu = (cpu_seconds(gw.p.pid) - cpu0) / (time.monotonic() - t0)

            cpu1, t1 = cpu_seconds(gw.p.pid), time.monotonic()
            scan_help, scan_query = [], []
            last = 0
            while gw.p.poll() is None and gw.count("scan ended") == 0 and time.monotonic() - t1 < 900:
                scan_help.append(help_ms(web))
                scan_query.append(query_ms(listener))
                if time.monotonic() - last > 30:
                    last = time.monotonic()
                    addr = [t for t in gw.texts() if t.startswith("address ")]
                    print(f"  {time.monotonic() - t1:5.0f} s  {addr[-1] if addr else ''}", flush=True)
                time.sleep(2)
            gw.wait_for("found ", 10)
            wall = time.monotonic() - t1
            scan_cpu = cpu_seconds(gw.p.pid) - cpu1
            found = sorted({t.split()[1].rsplit(":", 1)[0] for t in gw.texts() if t.startswith("found ")})
            ended = [t for t in gw.texts() if t.startswith("scan ended")]
            silent = sim.count("absent -> no reply")
            print(f"scan: {ended[0] if ended else 'did not end'}; modules found {found}; "
                  f"{silent} unanswered writes to silent addresses")
            print(f"gateway CPU during the scan: {scan_cpu:.2f} s over {wall:.1f} s = {100 * scan_cpu / wall:.3f}% "
                  f"(baseline, the same gateway idle before it: {100 * idle_cpu:.3f}%)")
            print(summary("help page, idle    ", idle_help))
            print(summary("help page, scanning", scan_help))
            print(summary("BSC query to first info, idle    ", idle_query))
            print(summary("BSC query to first info, scanning", scan_query))
        finally:
            for p in procs:
                p.stop()


if __name__ == "__main__":
    main()
