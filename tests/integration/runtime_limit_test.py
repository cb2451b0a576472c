#!/usr/bin/env python3
"""The valve run-time limit in the real gateway, in a private network namespace with xap-hub and zonvel-sim:
a valve stored as on long ago is switched off at start-up, a valve switched on over xAP is switched off
after its limit with the usual BSC event, and without a limit nothing is switched. The test hook
ZONVELNET_TEST_MINUTE_MS=1000 makes a minute of the limit one second; everything else is the production
path."""

import os
import subprocess
import sys
import tempfile
import time

from zntest import BIN, Proc, check, failures, joined, start_hub

UNITS = ("[ZONVELUNITS]\r\n"
         "NET:1:1=1~01~1~True~False~~False~~1/1/2020 10:00:00 AM~Garden\r\n"
         "NET:1:2=1~02~0~True~False~~False~~~Garden\r\n"
         "NET:1:3=1~03~0~True~False~~False~~~Garden\r\n")


def prepare(app, link, limit):
    cfg = os.path.join(app, "Config")
    os.makedirs(cfg, exist_ok=True)
    with open(os.path.join(cfg, "tvxXap.ini"), "w", newline="") as f:
        f.write("[INTERFACE]\r\nInterfaceAddress=127.0.0.2\r\nBroadcastAddress=127.0.0.1\r\n")
    with open(os.path.join(cfg, "tvxXapZonvelNet.ini"), "w", newline="") as f:
        f.write(f"[COMPORTS]\r\n1={link}\r\n[ZONVELNET]\r\nZonvelPort=1\r\nMaxOnMinutes={limit}\r\n" + UNITS)


def xap(*args):
    return subprocess.run([os.path.join(BIN, "xap")] + list(args), capture_output=True, timeout=30)


def valve_commands(sim):
    return [t.split("cmd ")[1][:8] for t in sim.texts() if t.startswith("cmd ") and " valve " in t]


def run(limit, body):
    with tempfile.TemporaryDirectory() as d:
        link = os.path.join(d, "line")
        procs = []
        try:
            hub = start_hub()
            procs.append(hub)
            sim = Proc([os.path.join(BIN, "zonvel-sim"), "--modules", "1", "--status", "1=01", "--link", link])
            procs.append(sim)
            if not sim.wait_for("ready", 5):
                raise RuntimeError("simulator did not start")
            prepare(d, link, limit)
            gw = Proc([os.path.join(BIN, "xaptvxZonvelNet"), "--app-dir", d, "--headless"], "stderr",
                      env=dict(os.environ, ZONVELNET_TEST_MINUTE_MS="1000"))
            procs.insert(0, gw)
            if not gw.wait_for("Using xAP port", 20):
                raise RuntimeError("gateway did not bind: " + "\n".join(gw.texts()))
            listener = Proc([os.path.join(BIN, "xap"), "listen", "--class", "xapBSC.Event", "--wait", "30"])
            procs.insert(0, listener)
            if not (joined(hub, gw) and joined(hub, listener)):
                raise RuntimeError("the hub did not take the heartbeats of the gateway and the listener")
            body(gw, sim, listener)
        finally:
            for p in procs:
                p.stop()


def case_limit(gw, sim, listener):
    check(gw.count("Test hook ZONVELNET_TEST_MINUTE_MS=1000 in effect") == 1, "limit: the test hook is announced")
    check(sim.wait_for("cmd 40 01 41 module 1 valve 1 off", 5),
          "limit: valve 1, on since 2020, is switched off at start-up")
    check(gw.count("Valve 01 (NET:1:1) has been on for") == 1 and gw.count("its limit is 1: switching it off") == 1,
          "limit: one debug line names the valve and the minutes")

    xap("bsc-cmd", "tvx.ZonvelNet.*:>", "02", "on")
    check(sim.wait_for("module 1 valve 2 on", 5), "limit: valve 2 switched on over xAP")
    t_on = [t for t, l in sim.lines if "module 1 valve 2 on" in l][0]
    check(sim.wait_for("module 1 valve 2 off", 5), "limit: valve 2 switched off by the limit")
    offs = [t for t, l in sim.lines if "module 1 valve 2 off" in l]
    if offs:
        gap = offs[0] - t_on
        print(f"     on to off: {gap:.2f} s for a limit of 1 (test) minute of 1 s")
        check(0.9 < gap < 4, "limit: off after about its limit")
    deadline = time.time() + 5
    off_event = False
    while time.time() < deadline and not off_event:
        block = []
        for _, line in list(listener.lines):
            if line == "":
                if any("ZonvelNet___01_V02" in l for l in block) and "State=OFF" in block:
                    off_event = True
                block = []
            else:
                block.append(line)
        time.sleep(0.05)
    check(off_event, "limit: the usual xapBSC.Event State=OFF follows")
    check(valve_commands(sim).count("40 01 42") == 1, "limit: one off command")


def case_no_limit(gw, sim, listener):
    xap("bsc-cmd", "tvx.ZonvelNet.*:>", "02", "on")
    check(sim.wait_for("module 1 valve 2 on", 5), "no limit: valve 2 switched on over xAP")
    time.sleep(3)  # an absence: three test minutes, in which a limit of one or two would switch it off
    check(valve_commands(sim) == ["40 01 32"], f"no limit: nothing is switched off ({valve_commands(sim)})")
    check(gw.count("has been on for") == 0, "no limit: no limit line in the debug log")


def main():
    for cmd in ("xaptvxZonvelNet", "xap", "xap-hub", "zonvel-sim"):
        if not os.path.exists(os.path.join(BIN, cmd)):
            print(f"missing {cmd} in {BIN}; build first")
            sys.exit(1)
    for limit, body in (("1", case_limit), ("", case_no_limit)):
        try:
            run(limit, body)
        except Exception as e:  # a broken case is a failure, the others still run
            check(False, f"{body.__name__}: {e!r}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
