#!/usr/bin/env python3
"""The real gateway against zonvel-sim: start-up status requests over a pseudo-terminal and over a TCP
bridge, the valves' state saved at shutdown, an idle gateway with a line uses no CPU, and a bridge that
never answers does not stop the start-up."""

import os
import sys
import tempfile
import time

from zntest import BIN, Proc, check, free_port, idle_cpu, run_cases


UNITS = ("[ZONVELUNITS]\r\n"
         "NET:1:1=1~01~0~True~False~Rose~False~~~Garden\r\n"
         "NET:2:1=2~09~0~True~False~Hedge~False~~~Front\r\n")


def write_ini(app, zonvelnet, comports="", units=UNITS):
    os.makedirs(os.path.join(app, "Config"), exist_ok=True)
    with open(os.path.join(app, "Config", "tvxXapZonvelNet.ini"), "w", newline="") as f:
        f.write(comports + "[ZONVELNET]\r\n" + zonvelnet + units)


def gateway(app, env=None):
    return Proc([os.path.join(BIN, "xaptvxZonvelNet"), "--app-dir", app, "--headless", "--echo"], "stderr",
                env=dict(os.environ, **(env or {})))


def saved_units(app):
    with open(os.path.join(app, "Config", "tvxXapZonvelNet.ini"), encoding="latin-1") as f:
        return {l.split("=", 1)[0]: l.split("=", 1)[1].strip() for l in f if l.startswith("NET:")}


def case_pty():
    with tempfile.TemporaryDirectory() as d:
        link = os.path.join(d, "line")
        sim = Proc([os.path.join(BIN, "zonvel-sim"), "--modules", "1,2", "--status", "2=01", "--link", link])
        try:
            check(sim.wait_for("ready", 5), "pty: simulator ready")
            write_ini(d, "DebugLog=True\r\nZonvelPort=1\r\n", f"[COMPORTS]\r\n1={link}\r\n")
            gw = gateway(d)
            try:
                check(gw.wait_for("started in", 20), "pty: gateway started")
                check(sim.wait_for("cmd 40 01 F0 module 1 status", 5), "pty: module 1 polled at start-up")
                check(sim.wait_for("cmd 40 02 F0 module 2 status", 5), "pty: module 2 polled at start-up")
                check(gw.wait_for("receive: 40, 02, 01", 5), "pty: --echo shows the received reply")
                check(gw.count("ZonvelNet Comm Port 1 Opened") == 1, "pty: open logged")
                order = [l for l in gw.texts() if "Internal Timer Started" in l or "Comm Port 1 Opened" in l]
                check(len(order) == 2 and "Internal Timer Started" in order[0],
                      "pty: with DebugLog the timer form announces itself once, before the serial open")
                check(gw.count("Timeout") == 0, "pty: no time-out at start-up")
                time.sleep(0.5)  # measurement: the start-up traffic dies down first
                used = idle_cpu(gw.p.pid, 3)
                print(f"     idle CPU with an open line over 3 s: {100 * used:.2f}%")
                check(used < 0.01, "pty: idle gateway uses under 1% CPU")
            finally:
                rc = gw.stop()
            check(rc == 0, f"pty: SIGTERM exits with 0 (got {rc})")
            units = saved_units(d)
            check("SprinklerON.gif" in units.get("NET:2:1", ""), "pty: valve 2:1 saved as on")
            check("SprinklerOFF.gif" in units.get("NET:1:1", ""), "pty: valve 1:1 saved as off")
            check(units.get("NET:1:1", "").endswith("~Garden"), "pty: location kept")
        finally:
            sim.stop()


def case_tcp():
    with tempfile.TemporaryDirectory() as d:
        sim = Proc([os.path.join(BIN, "zonvel-sim"), "--modules", "1,2", "--tcp", "0"])
        try:
            check(sim.wait_for("ready", 5), "tcp: simulator ready")
            port = [l for l in sim.texts() if l.startswith("tcp 127.0.0.1:")][0].split(":")[1]
            write_ini(d, f"SerialIP=127.0.0.1\r\nZonvelPort={port}\r\n")
            gw = gateway(d)
            try:
                check(gw.wait_for("started in", 20), "tcp: gateway started")
                check(gw.count("status: Port Open / 0 tries") >= 1, "tcp: label Port Open / 0 tries")
                check(sim.wait_for("cmd 40 02 F0 module 2 status", 5), "tcp: modules polled over the bridge")
            finally:
                rc = gw.stop()
            check(rc == 0, f"tcp: SIGTERM exits with 0 (got {rc})")
            check(sim.wait_for("disconnected", 5), "tcp: connection closed at exit")
        finally:
            sim.stop()


def case_bridge_never_answers():
    with tempfile.TemporaryDirectory() as d:
        port = free_port()  # nobody listens there
        # No valves: each status request would wait for the bridge as well.
        write_ini(d, f"SerialIP=127.0.0.1\r\nZonvelPort={port}\r\n", units="")
        # 200 ms between attempts instead of the real 2 s, unless ZN_REAL_TIMES asks for them (./test --full).
        real = bool(os.environ.get("ZN_REAL_TIMES"))
        gw = gateway(d, None if real else {"ZONVELNET_TEST_CONNECT_RETRY_MS": "200"})
        try:
            check(gw.wait_for("started in", 60), "no bridge: gateway still starts")
            check(real or gw.count("Test hook ZONVELNET_TEST_CONNECT_RETRY_MS=200 in effect") == 1,
                  "no bridge: the shortened retry time is announced")
            check(gw.count("UPB PIM Winsock1_Error at State") == 3 * 6, "no bridge: six connect attempts per open")
            check(gw.count(f"Unable to connect to ZonvelNet via TCP {port}") == 3,
                  "no bridge: two start-up opens and the network's own open each give up")
            check(gw.count(f"Error Opening ZonvelNet Comm Port number  {port}") == 2, "no bridge: both attempts logged")
            check(gw.count("status: Port Not Connected") == 3, "no bridge: label Port Not Connected")
        finally:
            rc = gw.stop()
        check(rc == 0, f"no bridge: SIGTERM exits with 0 (got {rc})")


def main():
    cases = (case_pty, case_tcp, case_bridge_never_answers)
    if "--bridge-only" in sys.argv:
        cases = (case_bridge_never_answers,)
    run_cases((c.__name__, c) for c in cases)


if __name__ == "__main__":
    main()
