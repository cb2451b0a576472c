#!/usr/bin/env python3
"""Watering programs in the real gateway, with xap-hub and zonvel-sim as separate processes in a private
network namespace, driven through the JSON API and xAP messages of interest:
- a program run now switches its valves one after another for their run times (scaled by the water levels);
- starts at the next whole minutes are skipped for rain, then for frost, as the weather messages say;
- a manual OFF ends a step and the program goes on; "stop everything" switches every valve off;
- a gateway killed while a program waters: the next start switches the valve off and does not resume.
The skip part waits for two minute boundaries (about two minutes in all)."""

import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
from datetime import datetime, timedelta

from zntest import BIN, Proc, check, failures, free_port, require_binaries, start_hub, wait_for_port, wait_until

UNITS = "".join(f"NET:1:{v}=1~0{v}~0~True~False~~False~~~Bed {v}\r\n" for v in range(1, 9))


class Api:
    def __init__(self, port, token):
        self.port, self.token = port, token

    def call(self, method, path, body=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=15)
        headers = {"Authorization": f"Bearer {self.token}"}
        data = json.dumps(body) if body is not None else None
        if data is not None:
            headers["Content-Type"] = "application/json"
        conn.request(method, path, body=data, headers=headers)
        r = conn.getresponse()
        text = r.read().decode("utf-8")
        conn.close()
        return r.status, json.loads(text) if text else None


def xap_message(source, cls, block, items):
    text = (f"xap-header\n{{\nv=12\nhop=1\nuid=FF777700\nclass={cls}\nsource={source}\n}}\n{block}\n{{\n" +
            "".join(f"{k}={v}\n" for k, v in items) + "}\n")
    return text.encode("latin-1")


def prepare(d, link, web):
    cfg = os.path.join(d, "Config")
    os.makedirs(cfg, exist_ok=True)
    with open(os.path.join(cfg, "tvxXap.ini"), "w", newline="") as f:
        f.write("[INTERFACE]\r\nInterfaceAddress=127.0.0.2\r\nBroadcastAddress=127.0.0.1\r\n")
    with open(os.path.join(cfg, "tvxXapZonvelNet.ini"), "w", newline="") as f:
        f.write(f"[COMPORTS]\r\n1={link}\r\n[ZONVELNET]\r\nZonvelPort=1\r\nServerPort={web}\r\n"
                "[RECEIVED]\r\nacme.rain.gauge~Rain.Report=gauge;\r\nacme.weather.station~Weather.Report=station;\r\n"
                "[DEVICES]\r\ngauge=\r\nstation=\r\n"
                "[ZONVELUNITS]\r\n" + UNITS)
    r = subprocess.run([os.path.join(BIN, "xaptvxZonvelNet"), "--app-dir", d, "--api-token", "test"],
                       capture_output=True, text=True, timeout=30)
    return r.stdout.strip()


def start_gateway(d):
    gw = Proc([os.path.join(BIN, "xaptvxZonvelNet"), "--app-dir", d, "--headless"], "stderr")
    if not gw.wait_for("Using xAP port", 20):
        raise RuntimeError("gateway did not bind: " + "\n".join(gw.texts()))
    return gw


def switched(sim):
    """The valve commands the simulator saw, as (monotonic time, "1 on")."""
    out = []
    for t, line in list(sim.lines):
        if line.startswith("cmd ") and " valve " in line:
            words = line.split()  # "cmd 40 01 31 module 1 valve 1 on -> reply ..."
            n = words.index("valve")
            out.append((t, f"{words[n + 1]} {words[n + 2]}"))
        elif line.startswith("cmd 20 55 55"):
            out.append((t, "all off"))
    return out


def program(name, steps, starts=(), level=100):
    return {"name": name, "steps": [{"valve": v, "seconds": s} for v, s in steps],
            "starts": [{"at": a} for a in starts], "water_level": level}


def main():
    require_binaries("xaptvxZonvelNet", "xap-hub", "zonvel-sim")
    with tempfile.TemporaryDirectory() as d:
        link = os.path.join(d, "line")
        web = free_port()
        token = prepare(d, link, web)
        check(len(token) >= 32, "a token was made")
        procs = []
        try:
            procs.append(start_hub())
            sim = Proc([os.path.join(BIN, "zonvel-sim"), "--modules", "1", "--link", link])
            procs.append(sim)
            if not sim.wait_for("ready", 5):
                raise RuntimeError("simulator did not start")
            gw = start_gateway(d)
            procs.insert(0, gw)
            wait_for_port(web, gw.p)
            api = Api(web, token)
            port = int([t for t in gw.texts() if "Using xAP port" in t][0].split("port")[1])
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            send = lambda data: sock.sendto(data, ("127.0.0.1", port))

            # Two starts at the next whole minutes (at least 20 s away), for the weather skips.
            first = (datetime.now() + timedelta(seconds=80)).replace(second=0, microsecond=0)
            second = first + timedelta(minutes=1)
            status, body = api.call("PUT", "/api/v1/watering", {
                "rain_tag": "gauge", "rain_item": "rain.mm", "rain_skip_mm": 3,
                "temp_tag": "station", "temp_item": "outside.temp", "frost_c": 2, "reading_max_age_h": 1})
            check(status == 200, f"watering settings saved ({status} {body})")
            status, body = api.call("POST", "/api/v1/programs",
                                    program("Weather", [("08", 30)], (first.strftime("%H:%M"), second.strftime("%H:%M"))))
            check(status == 201, f"the weather program is made ({status} {body})")
            send(xap_message("acme.rain.gauge", "Rain.Report", "rain", [("mm", "5.2")]))
            check(wait_until(lambda: (api.call("GET", "/api/v1/programs")[1] or [{}])[0].get("skip_reason") or "", 5)
                  .startswith("rain"), "the next start will be skipped for rain, the API says")

            # Steps in order for their scaled times: 2 s and 3 s at 200 % of 100 % ... halved by the global level.
            status, body = api.call("PUT", "/api/v1/watering", {"water_level": 50})
            check(status == 200 and body["water_level"] == 50, "global water level 50 %")
            status, body = api.call("POST", "/api/v1/programs", program("Beds", [("01", 2), ("02", 3)], level=200))
            beds = body["id"] if status == 201 else "p2"
            before = len(switched(sim))
            status, body = api.call("POST", f"/api/v1/programs/{beds}/run")
            check(status == 200 and body["running"] is True, f"run now ({status} {body})")
            check(wait_until(lambda: any(s == "2 off" for _, s in switched(sim)[before:]), 10), "the last step ended")
            seen = switched(sim)[before:]
            names = [s for _, s in seen]
            check(names == ["1 on", "1 off", "2 on", "2 off"], f"the steps in order ({names})")
            if len(seen) == 4:
                one, two = seen[1][0] - seen[0][0], seen[3][0] - seen[2][0]
                print(f"     step times on the line: {one:.2f} s and {two:.2f} s (asked: 2 s and 3 s)")
                check(1.5 < one < 3.0 and 2.5 < two < 4.0, "each step about its scaled time")
            check(wait_until(lambda: api.call("GET", f"/api/v1/programs/{beds}")[1]["running"] is False, 5),
                  "the program has ended")

            # A manual OFF ends the step; the program goes on with the next one.
            api.call("PUT", "/api/v1/watering", {"water_level": 100})
            status, body = api.call("POST", "/api/v1/programs", program("Long", [("03", 600), ("04", 600)]))
            long_id = body["id"] if status == 201 else "p3"
            before = len(switched(sim))
            api.call("POST", f"/api/v1/programs/{long_id}/run")
            check(wait_until(lambda: "3 on" in [s for _, s in switched(sim)[before:]], 5), "long program: valve 3 on")
            api.call("POST", "/api/v1/valves/03", {"state": "OFF"})
            check(wait_until(lambda: "4 on" in [s for _, s in switched(sim)[before:]], 5),
                  "a manual OFF of valve 3: the program goes on with valve 4")
            # Stop everything: every valve off, the program ended.
            status, body = api.call("POST", "/api/v1/stop-all")
            check(status == 200, f"stop everything ({status} {body})")
            check(wait_until(lambda: "all off" in [s for _, s in switched(sim)[before:]], 5), "the all-off command went out")
            check(api.call("GET", f"/api/v1/programs/{long_id}")[1]["running"] is False, "the long program ended")

            # The weather skips at the two starts.
            delay = (first - datetime.now()).total_seconds()
            check(gw.wait_for("Program Weather skipped: rain", delay + 20), "the first start is skipped for rain")
            send(xap_message("acme.rain.gauge", "Rain.Report", "rain", [("mm", "0")]))
            send(xap_message("acme.weather.station", "Weather.Report", "outside", [("temp", "-1.5")]))
            delay = (second - datetime.now()).total_seconds()
            check(gw.wait_for("Program Weather skipped: frost", delay + 20), "the second start is skipped for frost")
            check("8 on" not in [s for _, s in switched(sim)], "the weather program never watered")

            # Killed while a program waters: the next start switches the valve off and does not resume it.
            before = len(switched(sim))
            api.call("POST", f"/api/v1/programs/{long_id}/run")
            check(wait_until(lambda: "3 on" in [s for _, s in switched(sim)[before:]], 5), "valve 3 on before the kill")
            gw.p.send_signal(signal.SIGKILL)
            gw.p.wait(10)
            procs.remove(gw)
            before = len(switched(sim))
            gw = start_gateway(d)
            procs.insert(0, gw)
            check(wait_until(lambda: "3 off" in [s for _, s in switched(sim)[before:]], 10),
                  "the restart switches valve 3 off")
            check(gw.wait_for("does not resume", 5), "the log says the program does not resume")
            time.sleep(1.5)  # an absence: a resumed program would switch valve 3 or 4 on again
            check(not [s for _, s in switched(sim)[before:] if s.endswith(" on")], "nothing is switched on again")
            wait_for_port(web, gw.p)
            runs = api.call("GET", "/api/v1/history?from=2000-01-01&valve=03")[1]["runs"]
            by_program = [r for r in runs if r["started_by"] == "program"]
            check(by_program and by_program[-1]["started_detail"] == "Long",
                  f"the history names the program that started valve 3 ({by_program[-1:] })")
            check(gw.stop() == 0, "the gateway ends with 0")
        finally:
            for p in procs:
                p.stop()
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
