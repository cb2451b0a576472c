#!/usr/bin/env python3
"""Figures of the gateway's robustness against floods, measured on the real processes. Run it inside a
private network namespace (the gateway speaks xAP), on loopback only:

  tests/netns-run python3 bench/robust/figures.py [--bin build/bin] [--only rss,silent]

  rss     resident memory of the gateway before and after --queries BSC queries (default 20000) for its
          16 valves in use, sent straight to its xAP port (each query asks for every valve);
  silent  how long a command for a healthy module waits behind --silent commands (default 30) for a
          module that never answers, from its datagram to its bytes on the line (zonvel-sim, pseudo-
          terminal); the gateway gives each command 1 s for its status reply and the line 1.5 s per
          unanswered transmission, so this takes a minute or more."""

import argparse
import os
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "integration"))
import zntest  # noqa: E402
from zntest import Proc  # noqa: E402

XAP_INI = "[INTERFACE]\r\nInterfaceAddress=127.0.0.2\r\nBroadcastAddress=127.0.0.1\r\n"


def config(app, zonvelnet, modules, comports=""):
    os.makedirs(os.path.join(app, "Config"), exist_ok=True)
    with open(os.path.join(app, "Config", "tvxXap.ini"), "w", newline="") as f:
        f.write(XAP_INI)
    lines = [comports + "[ZONVELNET]", zonvelnet + "[ZONVELUNITS]"]
    for m in modules:
        for v in range(1, 9):
            lines.append(f"NET:{m}:{v}={m}~{(m - 1) * 8 + v:02X}~0~True~False~~False~~~Garden")
    with open(os.path.join(app, "Config", "tvxXapZonvelNet.ini"), "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")


def start(bin_dir, app):
    gw = Proc([os.path.join(bin_dir, "xaptvxZonvelNet"), "--app-dir", app, "--headless"], "stderr")
    if not gw.wait_for("started in", 60):
        raise RuntimeError("gateway did not start:\n" + "\n".join(gw.texts()[-10:]))
    port = int([t for t in gw.texts() if "Using xAP port" in t][0].split("port")[1])
    return gw, port


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def header(cls, target):
    return (f"xap-header\n{{\nv=12\nhop=1\nuid=FF999900\nclass={cls}\nsource=acme.bench.robust\n"
            f"target={target}\n}}\n")


def measure_rss(bin_dir, queries):
    with tempfile.TemporaryDirectory() as app:
        config(app, "", (1, 2))
        gw, port = start(bin_dir, app)
        try:
            time.sleep(1.0)
            idle = rss_kb(gw.p.pid)
            msg = (header("xAPBSC.query", "tvx.ZonvelNet.*:>") + "request\n{\n}\n").encode()
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            t0 = time.monotonic()
            for i in range(queries):
                sock.sendto(msg, ("127.0.0.1", port))
                if i % 200 == 199:  # about 5,000 a second: the kernel's socket buffer never overflows
                    time.sleep(max(0.0, t0 + (i + 1) / 5000 - time.monotonic()))
            # Settled: the queue is built within a second of the last datagram.
            last, stable = -1, 0
            while stable < 3:
                time.sleep(0.5)
                now = rss_kb(gw.p.pid)
                stable = stable + 1 if now == last else 0
                last = now
            print(f"rss: {queries} queries for 16 valves: VmRSS {idle / 1024:.1f} MB idle, "
                  f"{last / 1024:.1f} MB after ({(last - idle) / 1024:+.1f} MB)", flush=True)
        finally:
            gw.stop()


def measure_silent(bin_dir, silent):
    with tempfile.TemporaryDirectory() as app:
        link = os.path.join(app, "line")
        sim = Proc([os.path.join(bin_dir, "zonvel-sim"), "--modules", "1", "--timestamps", "--link", link])
        gw = None
        try:
            if not sim.wait_for("ready", 5):
                raise RuntimeError("simulator did not start")
            config(app, "ZonvelPort=1\r\n", (1, 3), f"[COMPORTS]\r\n1={link}\r\n")
            gw, port = start(bin_dir, app)
            time.sleep(6)  # the start-up status request to the silent module 3 has given up
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)

            def command(vid, state):
                return (header("xAPBSC.cmd", "tvx.ZonvelNet.*:>") + f"output.state.1\n{{\nid={vid:02X}\n"
                        f"state={state}\n}}\n").encode()

            for i in range(silent):  # module 3: valves 17..24, alternately on and off
                sock.sendto(command(17 + i % 8, "on" if (i // 8) % 2 == 0 else "off"), ("127.0.0.1", port))
            before = len(sim.texts())
            sent = time.monotonic_ns()
            sock.sendto(command(1, "on"), ("127.0.0.1", port))
            deadline = time.time() + 600
            while time.time() < deadline:
                hits = [t for t in sim.texts()[before:] if "module 1 valve 1 on" in t]
                if hits:
                    waited = (int(hits[0].rsplit("t=", 1)[1]) - sent) / 1e9
                    print(f"silent: a healthy module's command behind {silent} commands to a silent module "
                          f"reached the line after {waited:.1f} s", flush=True)
                    return
                time.sleep(0.05)
            print(f"silent: the healthy module's command did not reach the line within 600 s", flush=True)
        finally:
            if gw:
                gw.stop()
            sim.stop()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default=os.environ.get("ZN_BIN", "build/bin"), help="folder of the programs")
    ap.add_argument("--queries", type=int, default=20000)
    ap.add_argument("--silent", type=int, default=30)
    ap.add_argument("--only", default="rss,silent")
    a = ap.parse_args()
    zntest.BIN = a.bin
    for name in a.only.split(","):
        {"rss": lambda: measure_rss(a.bin, a.queries), "silent": lambda: measure_silent(a.bin, a.silent)}[name]()


if __name__ == "__main__":
    main()
