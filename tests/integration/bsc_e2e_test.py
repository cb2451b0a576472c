#!/usr/bin/env python3
"""The gateway end to end on xAP, as separate processes in a private network namespace: xap-hub,
zonvel-sim on a pseudo-terminal, the gateway, driven by the xap tool. BSC commands switch simulated
valves and come back as events, a location command switches exactly its valves, a query is answered
with one status request and paced info messages, and a message of interest survives a restart.

With --latency N [--bridge] it instead measures, over N commands, the time from a command datagram's
arrival to the command's bytes on the serial line (the 50 ms receive timer is part of it by design), over
the pseudo-terminal or, with --bridge, over the simulator's TCP bridge, beside a bare 50 ms sleep."""

import os
import select
import socket
import subprocess
import sys
import tempfile
import time

from zntest import (BIN, Proc, check, failures, joined, percentile, require_binaries, start_hub, wait_until,
                    xap_handled)


UNITS = ("[ZONVELUNITS]\r\n"
         "NET:1:1=1~01~0~True~False~~False~~~Garden\r\n"
         "NET:1:2=1~02~0~True~False~~False~~~Garden\r\n"
         "NET:1:3=1~03~0~True~False~~False~~~garden\r\n"
         "NET:2:1=2~09~0~True~False~~False~~~Front\r\n"
         "NET:2:2=2~0A~0~False~False~~False~~~GARDEN\r\n")


def prepare(app, link, bridge_port=None):
    """Config for the gateway: the line is the pseudo-terminal link, or the simulator's TCP bridge."""
    line = f"SerialIP=127.0.0.1\r\nZonvelPort={bridge_port}\r\n" if bridge_port else "ZonvelPort=1\r\n"
    cfg = os.path.join(app, "Config")
    os.makedirs(cfg, exist_ok=True)
    with open(os.path.join(cfg, "tvxXap.ini"), "w", newline="") as f:
        f.write("[INTERFACE]\r\nInterfaceAddress=127.0.0.2\r\nBroadcastAddress=127.0.0.1\r\n")
    with open(os.path.join(cfg, "tvxXapZonvelNet.ini"), "w", newline="") as f:
        f.write(f"[COMPORTS]\r\n1={link}\r\n[ZONVELNET]\r\n{line}ZonvelStatusInterval=1\r\n"
                "[RECEIVED]\r\nacme.weather.station~Weather.Report=weather;\r\n"
                "[DEVICES]\r\nweather=1/1/2020\r\n" + UNITS)


def xap(*args):
    return subprocess.run([os.path.join(BIN, "xap")] + list(args), capture_output=True, timeout=30)


def events(listener, cls):
    """The messages a listener printed, as (time, {line, ...}) per message of class cls."""
    out, block, t0 = [], [], None
    for t, line in list(listener.lines):
        if line == "":
            if block and any(l.lower() == "class=" + cls.lower() for l in block):
                out.append((t0, block))
            block, t0 = [], None
        else:
            if not block:
                t0 = t
            block.append(line)
    return out


def start_world(d, bridge=False):
    link = os.path.join(d, "line")
    hub = start_hub()
    where = ["--tcp", "0"] if bridge else ["--link", link]
    sim = Proc([os.path.join(BIN, "zonvel-sim"), "--modules", "1,2", "--timestamps"] + where)
    if not sim.wait_for("ready", 5):
        raise RuntimeError("simulator did not start: " + "\n".join(sim.texts()))
    bridge_port = None
    if bridge:
        bridge_port = int([t for t in sim.texts() if t.startswith("tcp 127.0.0.1:")][0].split(":")[1])
    prepare(d, link, bridge_port)
    gw = Proc([os.path.join(BIN, "xaptvxZonvelNet"), "--app-dir", d, "--headless"], "stderr")
    if not gw.wait_for("Using xAP port", 20):
        raise RuntimeError("gateway did not bind: " + "\n".join(gw.texts()))
    sim.wait_for("cmd 40 02 F0", 5)  # start-up status requests are through
    return hub, sim, gw


def case_end_to_end(d):
    hub, sim, gw = start_world(d)
    listener = Proc([os.path.join(BIN, "xap"), "listen", "--wait", "60"])
    procs = [listener, gw, sim, hub]
    try:
        if not (joined(hub, gw) and joined(hub, listener)):
            raise RuntimeError("the hub did not take the heartbeats of the gateway and the listener")
        xap("bsc-cmd", "tvx.ZonvelNet.*:>", "02", "on")
        check(sim.wait_for("module 1 valve 2 on", 5), "command: valve 2 of module 1 switched on")
        deadline = time.time() + 5
        ev = []
        while time.time() < deadline and not ev:
            ev = [b for _, b in events(listener, "xapBSC.Event")
                  if any("ZonvelNet___01_V02" in l for l in b) and "State=ON" in b]
            time.sleep(0.05)
        check(bool(ev), "command: an xapBSC.Event with State=ON comes back")
        if ev:
            check(any(l.startswith("source=tvx.ZonvelNet.") and l.endswith(":Garden.ZonvelNet___01_V02.ZonvelNet")
                      for l in ev[0]), "event: source sub-address names location and valve")
            check("uid=FF000202" in ev[0], "event: the valve's UID")

        before = len(sim.texts())
        xap("bsc-cmd", "tvx.ZonvelNet.*:garden.*", "*", "off")

        def switched():
            return [t for t in sim.texts()[before:] if " valve " in t]
        wait_until(lambda: len(switched()) >= 4, 5)
        time.sleep(0.5)  # an absence: a fifth valve's command would follow the fourth's reply within it
        got = sorted(t.split("cmd ")[1].split(" module")[0] for t in switched())
        check(got == ["40 01 41", "40 01 42", "40 01 43", "40 02 42"],
              f"location command switches exactly the Garden valves, in use or not ({got})")

        before_sim = len(sim.texts())
        t_query = time.monotonic()
        xap("bsc-query", "tvx.ZonvelNet.*:garden.>")

        def replies():
            return [(t, b) for t, b in events(listener, "xAPBSC.Info") if t >= t_query]
        wait_until(lambda: len(replies()) >= 3, 5)
        time.sleep(0.4)  # an absence: a fourth reply would come 200 ms after the third
        polls = [t for t in sim.texts()[before_sim:] if " status" in t]
        check(len(polls) == 1 and "cmd 40 01 F0" in polls[0], f"query: one status request ({polls})")
        infos = replies()
        check(len(infos) == 3, f"query: three info messages ({len(infos)})")
        if len(infos) == 3:
            gaps = [infos[i + 1][0] - infos[i][0] for i in range(2)]
            print(f"     info message gaps: {[round(g * 1000) for g in gaps]} ms")
            check(all(0.15 < g < 0.40 for g in gaps), "query: replies about 200 ms apart")

        xap("send", "--source", "acme.weather.station", "--class", "Weather.Report", "--section", "Outside",
            "Temp=21", "Sky=clear sky")
        check(xap_handled(hub), "the gateway has handled the weather report (its echo answer came after it)")
        rc = gw.stop()
        check(rc == 0, f"gateway ends with 0 on SIGTERM ({rc})")
        ini = open(os.path.join(d, "Config", "tvxXapZonvelNet.ini"), encoding="latin-1").read()
        check("weather=" in ini and ";outside.Temp;outside.Sky" in ini, "tag keys saved at shutdown")
        check("weather.outside.Temp=21" in ini and "weather.outside.Sky=clear sky" in ini,
              "tag values saved at shutdown")

        gw2 = Proc([os.path.join(BIN, "xaptvxZonvelNet"), "--app-dir", d, "--headless"], "stderr")
        procs.append(gw2)
        check(gw2.wait_for("Using xAP port", 20), "gateway restarts")
        gw2.stop()
        ini2 = open(os.path.join(d, "Config", "tvxXapZonvelNet.ini"), encoding="latin-1").read()
        check(";outside.temp;outside.sky" in ini2 and "weather.outside.temp=21" in ini2.lower(),
              "tags read back after a restart and saved again")
    finally:
        for p in procs:
            p.stop()


def case_latency(d, n, bridge):
    hub, sim, gw = start_world(d, bridge)
    try:
        # Straight to the gateway's own port: the hub's relay is not part of what is measured.
        port = int([t for t in gw.texts() if "Using xAP port" in t][0].split("port")[1])
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        lat = []
        for i in range(n):
            state = "on" if i % 2 == 0 else "off"
            msg = ("xap-header\n{\nv=12\nhop=1\nuid=FF999900\nclass=xAPBSC.cmd\nsource=acme.lat.test\n"
                   "target=tvx.ZonvelNet.*:>\n}\noutput.state.1\n{\nid=01\nstate=" + state + "\n}\n")
            before = len(sim.texts())
            sent = time.monotonic_ns()
            sock.sendto(msg.encode(), ("127.0.0.1", port))
            want = "valve 1 " + state
            deadline = time.time() + 3
            while time.time() < deadline:
                hits = [t for t in sim.texts()[before:] if want in t]
                if hits:
                    lat.append((int(hits[0].rsplit("t=", 1)[1]) - sent) / 1e6)
                    break
                time.sleep(0.002)
            time.sleep(0.08)  # pacing: the status reply and the event go through before the next sample
        lat.sort()
        # Baseline in the same run: how late this machine wakes a process from a bare 50 ms sleep.
        base = []
        for _ in range(n):
            t = time.monotonic_ns()
            select.select([], [], [], 0.050)
            base.append((time.monotonic_ns() - t) / 1e6)
        base.sort()
        pct = percentile
        if lat:
            print(f"     datagram to serial bytes over {len(lat)} commands: median {pct(lat, 0.5):.2f} ms, "
                  f"p99 {pct(lat, 0.99):.2f} ms, max {lat[-1]:.2f} ms (50 ms of it is the receive timer)")
            print(f"     baseline, a bare 50 ms sleep: median {pct(base, 0.5):.2f} ms, p99 {pct(base, 0.99):.2f} ms, "
                  f"max {base[-1]:.2f} ms")
        check(len(lat) == n, f"latency: every command reached the line ({len(lat)}/{n})")
    finally:
        for p in (gw, sim, hub):
            p.stop()


if __name__ == "__main__":
    require_binaries("xaptvxZonvelNet", "xap", "xap-hub", "zonvel-sim")
    try:
        with tempfile.TemporaryDirectory() as d:
            if len(sys.argv) > 2 and sys.argv[1] == "--latency":
                case_latency(d, int(sys.argv[2]), "--bridge" in sys.argv)
            else:
                case_end_to_end(d)
    except Exception as e:
        check(False, f"exception: {e}")
    sys.exit(1 if failures else 0)
