#!/usr/bin/env python3
"""A watering program on xAP and MQTT, end to end in a private network namespace: mosquitto, xap-hub,
zonvel-sim and the gateway as separate processes, with a program defined in Data/Programs.json before the
start. A BSC command runs the program (the simulator sees its valve go on) and its xapBSC.Event ON and OFF
are heard with `xap listen`; a query is answered for it; it is stopped over MQTT; the rain delay number
set over MQTT lands in the programs file. A second gateway whose programs file is gone offers no program
entity and withdraws what the first one left."""

import datetime
import json
import os
import subprocess
import sys
import tempfile
import time

from mqtt_e2e_test import PASSWORD, Broker, pub, snapshot, start_line, sub_args
from zntest import BIN, Proc, check, failures, free_port, joined, require_binaries, start_hub, wait_until

UNITS = ("[ZONVELUNITS]\r\n"
         "NET:1:1=1~01~0~True~False~Front_Lawn~False~~~Garden\r\n"
         "NET:1:2=1~02~0~True~False~~False~~~Garden\r\n")
PROGRAM = {"id": "p1", "name": "Front lawn", "enabled": True, "steps": [{"valve": "01", "seconds": 600}],
           "starts": [{"at": "03:00"}], "days": {"weekdays": [1, 2, 3, 4, 5, 6, 7]}, "months": [],
           "water_level": 100}
WATERING = {"water_level": 100, "rain_delay_until": None, "paused_until": None, "max_valves_on": 1}
PROGRAM_ENTITIES = ("homeassistant/switch/zonvelnet/program_p1/config",
                    "homeassistant/sensor/zonvelnet/program_p1_next_start/config",
                    "homeassistant/number/zonvelnet/rain_delay/config",
                    "homeassistant/number/zonvelnet/water_level/config")


def prepare(d, link, port, programs):
    cfg = os.path.join(d, "Config")
    os.makedirs(cfg, exist_ok=True)
    with open(os.path.join(cfg, "tvxXap.ini"), "w", newline="") as f:
        f.write("[INTERFACE]\r\nInterfaceAddress=127.0.0.2\r\nBroadcastAddress=127.0.0.1\r\n")
    with open(os.path.join(cfg, "tvxXapZonvelNet.ini"), "w", newline="") as f:
        f.write(f"[COMPORTS]\r\n1={link}\r\n[ZONVELNET]\r\nZonvelPort=1\r\n"
                f"[MQTT]\r\nHost=127.0.0.1\r\nPort={port}\r\nUser=gateway\r\nPasswordFile=mqtt-password\r\n" + UNITS)
    with open(os.path.join(cfg, "mqtt-password"), "w") as f:
        f.write(PASSWORD + "\n")
    data = os.path.join(d, "Data")
    os.makedirs(data, exist_ok=True)
    path = os.path.join(data, "Programs.json")
    if programs:
        with open(path, "w") as f:
            json.dump({"version": 1, "next_id": 2, "watering": WATERING, "programs": programs}, f)
    elif os.path.exists(path):
        os.remove(path)


def gateway(d):
    return Proc([os.path.join(BIN, "xaptvxZonvelNet"), "--app-dir", d, "--headless"], "stderr")


def xap(*args):
    return subprocess.run([os.path.join(BIN, "xap")] + list(args), capture_output=True, timeout=30)


def messages(listener, cls):
    """The messages a listener printed of class cls, each as its list of lines."""
    out, block = [], []
    for _, line in list(listener.lines):
        if line == "":
            if block and any(l.lower() == "class=" + cls.lower() for l in block):
                out.append(block)
            block = []
        else:
            block.append(line)
    return out


def program_events(listener, state):
    return [b for b in messages(listener, "xapBSC.Event")
            if any(l.endswith(":programs.Front_lawn.ZonvelNet") for l in b) and "State=" + state in b]


def case_program(d, broker, hub, sim, link):
    port = broker.port
    prepare(d, link, port, [PROGRAM])
    gw = gateway(d)
    listener = Proc([os.path.join(BIN, "xap"), "listen", "--wait", "90"])
    procs = [listener, gw]
    try:
        check(gw.wait_for("MQTT connected to 127.0.0.1", 20), "gateway connects to the broker")
        sim.wait_for("cmd 40 02 F0", 5)
        if not (joined(hub, gw) and joined(hub, listener)):
            raise RuntimeError("the hub did not take the heartbeats of the gateway and the listener")
        broker.published(["zonvelnet/program/p1/state"] + list(PROGRAM_ENTITIES))
        held = snapshot(port, "homeassistant/#", "zonvelnet/#")
        for topic in PROGRAM_ENTITIES:
            check(bool(held.get(topic)), f"discovery config {topic}")
        check(held.get("zonvelnet/program/p1/state") == "OFF", "program state OFF, retained")
        nxt = held.get("zonvelnet/program/p1/next_start", "")
        check(nxt.startswith(("20", "21")) and "T03:00:00" in nxt, f"next start as ISO 8601 ({nxt})")
        check(held.get("zonvelnet/watering/water_level/state") == "100", "water level number state")

        xap("bsc-cmd", "tvx.ZonvelNet.*:programs.front_lawn", "*", "on")
        check(sim.wait_for("module 1 valve 1 on", 10), "BSC command runs the program: its valve goes on")
        check(wait_until(lambda: program_events(listener, "ON"), 5), "xapBSC.Event ON for the program")
        ev = program_events(listener, "ON")
        if ev:
            check("uid=FF000301" in ev[0], f"the program's own UID ({[l for l in ev[0] if l.startswith('uid=')]})")
            check("DisplayText=Front lawn" in ev[0], "the event's display text names the program")
        check(wait_until(lambda: snapshot(port, "zonvelnet/program/p1/state").get("zonvelnet/program/p1/state") == "ON",
                         5), "the program's MQTT state follows: ON")

        xap("bsc-query", "tvx.ZonvelNet.*:programs.*")
        check(wait_until(lambda: any("state=ON" in b and any(l.endswith(":programs.front_lawn.zonvelnet") for l in b)
                                     for b in messages(listener, "xAPBSC.Info")), 5),
              "a query is answered with the running program's state")

        pub(port, "zonvelnet/program/p1/set", "OFF")
        check(sim.wait_for("module 1 valve 1 off", 10), "MQTT OFF stops the program: its valve goes off")
        check(wait_until(lambda: program_events(listener, "OFF"), 5), "xapBSC.Event OFF for the program")
        check(wait_until(lambda: snapshot(port, "zonvelnet/program/p1/state").get("zonvelnet/program/p1/state") == "OFF",
                         5), "the program's MQTT state follows: OFF")

        asked = time.time()
        pub(port, "zonvelnet/watering/rain_delay/set", "24")

        def stored_delay():
            try:
                with open(os.path.join(d, "Data", "Programs.json")) as f:
                    return json.load(f)["watering"].get("rain_delay_until")
            except (OSError, ValueError, KeyError):
                return None
        check(wait_until(lambda: stored_delay() is not None, 5), "the rain delay is written to the programs file")
        until = stored_delay()
        if until:
            t = datetime.datetime.fromisoformat(until).timestamp()
            check(abs(t - (asked + 24 * 3600)) < 60, f"the rain delay ends 24 hours from now ({until})")
        check(wait_until(lambda: snapshot(port, "zonvelnet/watering/rain_delay/state")
                         .get("zonvelnet/watering/rain_delay/state") == "24", 5), "the rain delay number reads 24")
        check(gw.stop() == 0, "gateway ends with 0")
    finally:
        for p in procs:
            p.stop()


def case_no_programs(d, broker, sim, link):
    port = broker.port
    prepare(d, link, port, None)
    watch = Proc(sub_args(port, "homeassistant/#", "zonvelnet/#", extra=["-R", "-i", "zn-watch"]))
    gw = None
    try:
        if not broker.subscribed("zn-watch"):
            raise RuntimeError("mosquitto_sub did not subscribe")
        gw = gateway(d)
        check(gw.wait_for("MQTT connected to 127.0.0.1", 20), "the gateway without programs connects")
        broker.published(["zonvelnet/valve/1/2/state"])
        time.sleep(1.0)  # an absence: a program entity would have come with the valves
        said = [line for _, line in list(watch.lines)]
        offered = [l for l in said if ("program" in l or "/number/" in l or "watering" in l) and not l.endswith("|")]
        check(not offered, f"no program entity offered ({offered})")
        for topic in PROGRAM_ENTITIES:
            check(f"0|{topic}|" in said, f"the first gateway's {topic} is withdrawn")
    finally:
        for p in (gw, watch):
            if p:
                p.stop()


if __name__ == "__main__":
    require_binaries("xaptvxZonvelNet", "xap", "xap-hub", "zonvel-sim")
    t0 = time.monotonic()
    try:
        with tempfile.TemporaryDirectory() as d:
            broker = Broker(d, free_port())
            hub = start_hub()
            sim, link = start_line(d)
            try:
                case_program(d, broker, hub, sim, link)
                case_no_programs(d, broker, sim, link)
            finally:
                sim.stop()
                hub.stop()
                broker.stop()
    except Exception as e:
        check(False, f"exception: {e!r}")
    print(f"     {time.monotonic() - t0:.1f} s")
    sys.exit(1 if failures else 0)
