#!/usr/bin/env python3
"""The run history and the JSON API in the real gateway, with xap-hub, zonvel-sim and mosquitto as separate
processes in a private network namespace: a valve run started and ended by each source (the status page, an
xAP BSC command, MQTT, a script, the API, the run-time limit, the module itself) appears in the API's
history with that source and about its duration; a gateway killed during a run closes it at the next start
with its end unknown. Every answer of the API is checked against docs/api/openapi.json (python3-jsonschema),
and its status, content type and errors against what the description promises."""

import http.client
import json
import os
import re
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

from jsonschema import Draft202012Validator, RefResolver

from zntest import BIN, Proc, check, failures, free_port, require_binaries, start_hub, wait_for_port, wait_until

SOURCE = os.environ.get("ZN_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
with open(os.path.join(SOURCE, "docs", "api", "openapi.json")) as f:
    OPENAPI = json.load(f)
RESOLVER = RefResolver.from_schema(OPENAPI)
API_DOC = os.path.join(SOURCE, "docs", "api.md")
# The curl examples of docs/api.md: a fenced block right below <!-- api_test: NAME -->.
EXAMPLE = re.compile(r"^<!-- api_test: ([\w-]+) -->\n```[^\n]*\n(.*?)^```$", re.M | re.S)

MAIN = r"""
Sub Main(tag)
    If tag = "weather" Then
        If Request("weather")("outside.Sky") = "dry" Then
            Response "Lawn", "on"
        Else
            Response "Lawn", "off"
        End If
    End If
End Sub
"""

UNITS = "".join(f"NET:1:{v}=1~0{v}~0~True~False~{'Lawn' if v == 5 else ''}~False~~~Bed {v}\r\n" for v in range(1, 9))
ON_SECONDS = 1.5


def path_item(path):
    """The OpenAPI path item of a request path ("/api/v1/valves/0A"), or None."""
    for template, item in OPENAPI["paths"].items():
        pattern = template.split("/")
        parts = path.split("?")[0].rstrip("/").split("/")
        if len(pattern) == len(parts) and all(p.startswith("{") or p.lower() == q.lower() for p, q in zip(pattern, parts)):
            return item
    return None


def validate(method, path, status, body):
    """The answer's status is one the description lists for the operation, and its body fits the schema; a
    path the description lacks is 404, a method it lacks on a path 405, both with an error body."""
    item = path_item(path)
    op = item.get(method.lower()) if item else None
    if op is None:
        expected = 405 if item else 404
        error = OPENAPI["components"]["schemas"]["Error"]
        fits = not list(Draft202012Validator(error).iter_errors(json.loads(body)))
        return status == expected and fits, f"{method} {path}: not described, so {expected} with an error ({status})"
    response = op["responses"].get(str(status))
    if response is None:
        return False, f"{method} {path}: status {status} is not described"
    if "$ref" in response:
        response = RESOLVER.resolve(response["$ref"])[1]
    schema = response["content"]["application/json"]["schema"]
    errors = list(Draft202012Validator(schema, resolver=RESOLVER).iter_errors(json.loads(body)))
    return not errors, f"{method} {path} {status}: fits the description ({[e.message for e in errors][:2]})"


class Api:
    def __init__(self, port, token):
        self.port, self.token = port, token
        self.answers = 0

    def call(self, method, path, body=None, token=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        h = {"Authorization": f"Bearer {token or self.token}"}
        h.update(headers or {})
        data = json.dumps(body) if isinstance(body, dict) else body
        if data is not None:
            h["Content-Type"] = "application/json"
        conn.request(method, path, body=data, headers=h)
        r = conn.getresponse()
        text = r.read().decode("utf-8")
        conn.close()
        ok, what = validate(method, path, r.status, text)
        check(ok, what)
        check(r.getheader("Content-Type") == "application/json", f"{method} {path}: Content-Type application/json")
        check(r.getheader("Set-Cookie") is None, f"{method} {path}: no cookie")
        self.answers += 1
        return r.status, json.loads(text)


def post_page(port, fields):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    conn.request("POST", "/status", body=urllib.parse.urlencode(fields),
                 headers={"Content-Type": "application/x-www-form-urlencoded"})
    status = conn.getresponse().status
    conn.close()
    return status


def xap_message(source, cls, block, items, target=None):
    text = f"xap-header\n{{\nv=12\nhop=1\nuid=FF777700\nclass={cls}\nsource={source}\n"
    if target:
        text += f"target={target}\n"
    text += f"}}\n{block}\n{{\n" + "".join(f"{k}={v}\n" for k, v in items) + "}\n"
    return text.encode("latin-1")


def prepare(d, link, web, mqtt_port):
    cfg = os.path.join(d, "Config")
    os.makedirs(cfg, exist_ok=True)
    os.makedirs(os.path.join(d, "Scripts"), exist_ok=True)
    with open(os.path.join(cfg, "tvxXap.ini"), "w", newline="") as f:
        f.write("[INTERFACE]\r\nInterfaceAddress=127.0.0.2\r\nBroadcastAddress=127.0.0.1\r\n")
    with open(os.path.join(cfg, "tvxXapZonvelNet.ini"), "w", newline="") as f:
        f.write(f"[COMPORTS]\r\n1={link}\r\n[ZONVELNET]\r\nZonvelPort=1\r\nServerPort={web}\r\n"
                "[MaxOnMinutes]\r\n06=1\r\n[FlowRates]\r\n01=12\r\n"
                f"[MQTT]\r\nHost=127.0.0.1\r\nPort={mqtt_port}\r\n"
                "[RECEIVED]\r\nacme.weather.station~Weather.Report=weather;water\r\n"
                "[DEVICES]\r\nweather=1/1/2020\r\n[ZONVELUNITS]\r\n" + UNITS)
    with open(os.path.join(d, "Scripts", "xaptvxZonvelNet.txt"), "w", newline="") as f:
        f.write(MAIN.replace("\n", "\r\n"))


def make_token(d, name, *extra):
    r = subprocess.run([os.path.join(BIN, "xaptvxZonvelNet"), "--app-dir", d, "--api-token", name, *extra],
                       capture_output=True, text=True, timeout=30)
    check(r.returncode == 0, f"--api-token {name} exits 0 ({r.returncode}: {r.stderr.strip()})")
    lines = r.stdout.splitlines()
    check(len(lines) == 1 and len(lines[0]) >= 32, "the token is alone on one line of standard output")
    return lines[0].strip()


def start_gateway(d):
    gw = Proc([os.path.join(BIN, "xaptvxZonvelNet"), "--app-dir", d, "--headless"], "stderr",
              env=dict(os.environ, ZONVELNET_TEST_MINUTE_MS="1000"))
    if not gw.wait_for("Using xAP port", 20):
        raise RuntimeError("gateway did not bind: " + "\n".join(gw.texts()))
    return gw


def runs_of(api, valve):
    status, body = api.call("GET", f"/api/v1/history?from=2000-01-01&valve={valve}")
    check(status == 200, f"history of {valve}: 200 ({status})")
    return body.get("runs", []) if isinstance(body, dict) else []


def run_doc_examples(web, token):
    """Runs every curl line of the marked examples of docs/api.md against this gateway (its port for 8016) and
    checks that each answer fits the OpenAPI description of the request it makes."""
    with open(API_DOC, encoding="utf-8") as f:
        blocks = EXAMPLE.findall(f.read())
    check({name for name, _ in blocks} >= {"valves", "valve", "switch", "history", "status"},
          f"docs/api.md marks its curl examples ({[n for n, _ in blocks]})")
    ran = 0
    for name, text in blocks:
        for line in text.splitlines():
            if not line.startswith("curl "):
                continue
            args = shlex.split(line.replace("$TOKEN", token).replace("localhost:8016", f"127.0.0.1:{web}"))
            url = next(a for a in args if a.startswith("http://"))
            method = args[args.index("-X") + 1] if "-X" in args else "GET"
            path = url.split(f"127.0.0.1:{web}", 1)[1]
            r = subprocess.run(args + ["-w", "\n%{http_code}"], capture_output=True, text=True, timeout=20)
            body, _, code = r.stdout.rpartition("\n")
            ok, what = validate(method, path, int(code or 0), body or "null")
            check(r.returncode == 0 and code in ("200", "201") and ok, f"docs/api.md {name}: {what}")
            ran += 1
    check(ran >= 6, f"the curl examples of docs/api.md ran ({ran})")


def main():
    require_binaries("xaptvxZonvelNet", "xap", "xap-hub", "zonvel-sim")
    with tempfile.TemporaryDirectory() as d:
        link = os.path.join(d, "line")
        web, mqtt_port = free_port(), free_port()
        prepare(d, link, web, mqtt_port)
        token = make_token(d, "tester")
        reader = make_token(d, "dashboard", "--read-only")
        procs = []
        try:
            hub = start_hub()
            procs.append(hub)
            broker = Proc(["mosquitto", "-p", str(mqtt_port)], "stderr")
            procs.append(broker)
            wait_for_port(mqtt_port, broker.p)
            # Valve 3 is on at the module, though the gateway stored it off: the module did that itself.
            sim = Proc([os.path.join(BIN, "zonvel-sim"), "--modules", "1", "--status", "1=04", "--link", link])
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

            status, body = api.call("GET", "/api/v1/status")
            check(status == 200 and body["line_open"] is True and body["modules"] == [1],
                  f"status: the line is open and module 1 is known ({body})")
            check(wait_until(lambda: api.call("GET", "/api/v1/valves/03")[1].get("state") == "ON", 5),
                  "valve 3 shows on after the start-up status")

            def run(valve, on, off):
                on()
                check(sim.wait_for(f"module 1 valve {valve} on", 5), f"valve {valve} on")
                time.sleep(ON_SECONDS)
                off()
                check(sim.wait_for(f"module 1 valve {valve} off", 5), f"valve {valve} off")

            run(1, lambda: post_page(web, {"clientinput": "Z01", "clientvalue": "ON"}),
                lambda: post_page(web, {"clientinput": "Z01", "clientvalue": "OFF"}))
            bsc = lambda state: send(xap_message("acme.panel.kitchen", "xAPBSC.cmd", "output.state.1",
                                                 [("ID", "02"), ("State", state)], target="tvx.ZonvelNet.*:>"))
            run(2, lambda: bsc("on"), lambda: bsc("off"))
            run(4, lambda: api.call("POST", "/api/v1/valves/04", {"state": "ON"}),
                lambda: api.call("POST", "/api/v1/valves/04", {"state": "OFF"}))
            weather = lambda sky: send(xap_message("acme.weather.station", "Weather.Report", "outside", [("Sky", sky)]))
            run(5, lambda: weather("dry"), lambda: weather("rain"))
            mqtt = lambda state: subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(mqtt_port), "-q", "1",
                                                 "-t", "zonvelnet/valve/1/7/set", "-m", state], timeout=10)
            check(gw.wait_for("MQTT connected to", 10), "the MQTT bridge is connected")
            time.sleep(0.5)  # its subscription follows the connection
            run(7, lambda: mqtt("ON"), lambda: mqtt("OFF"))
            # The run-time limit of valve 6 is one (test) minute of 1 s.
            api.call("POST", "/api/v1/valves/06", {"state": "ON"})
            check(sim.wait_for("module 1 valve 6 off", 6), "valve 6 is switched off by its run-time limit")
            status, body = api.call("POST", "/api/v1/valves/03", {"state": "OFF"})
            check(status == 200 and body["state"] == "OFF", f"valve 3 off through the API ({status} {body})")

            expected = {"01": ("page", "page"), "02": ("xap", "xap"), "03": ("module", "api"), "04": ("api", "api"),
                        "05": ("script", "script"), "06": ("api", "limit"), "07": ("mqtt", "mqtt")}
            for valve, (started, ended) in expected.items():
                runs = runs_of(api, valve)
                check(len(runs) == 1, f"valve {valve}: one run ({runs})")
                if not runs:
                    continue
                r = runs[0]
                check((r["started_by"], r["ended_by"]) == (started, ended),
                      f"valve {valve}: started by {started}, ended by {ended} ({r['started_by']}, {r['ended_by']})")
                if valve not in ("03", "06"):
                    check(ON_SECONDS - 0.5 <= r["seconds"] <= ON_SECONDS + 2.5, f"valve {valve}: about {ON_SECONDS} s ({r['seconds']})")
            check(runs_of(api, "01")[0]["litres"] is not None and runs_of(api, "02")[0]["litres"] is None,
                  "litres only for the valve with a flow rate")
            check(runs_of(api, "02")[0]["started_detail"] == "acme.panel.kitchen", "the xAP sender is the detail")
            check(runs_of(api, "04")[0]["started_detail"] == "tester", "the token's name is the API's detail")

            # A read-only token reads, and may not switch; errors have their codes and fit the description.
            check(api.call("GET", "/api/v1/valves", token=reader)[0] == 200, "a read-only token reads")
            check(api.call("POST", "/api/v1/valves/04", {"state": "ON"}, token=reader)[0] == 403, "a read-only token may not switch")
            check(api.call("GET", "/api/v1/valves", token="x" * 43)[0] == 401, "a wrong token: 401")
            check(api.call("POST", "/api/v1/valves/04", "{\"state\": \"maybe\"}")[0] == 400, "a bad body: 400")
            check(api.call("POST", "/api/v1/valves/04", "x" * 20000)[0] == 413, "a body too large: 413")
            check(api.call("DELETE", "/api/v1/valves/04")[0] == 405, "a wrong method: 405")
            check(api.call("GET", "/api/v1/valves/0F")[0] == 404, "a valve not in use: 404")
            check(api.call("GET", "/api/v1/history?from=soon")[0] == 400, "a bad time: 400")
            # The ON limit: with four valves of the module on, a fifth is refused.
            for v in ("01", "02", "04", "05"):
                api.call("POST", f"/api/v1/valves/{v}", {"state": "ON"})
            status, body = api.call("POST", "/api/v1/valves/07", {"state": "ON"})
            check(status == 409, f"the ON limit refuses a fifth valve: 409 ({status} {body})")
            for v in ("01", "02", "04", "05"):
                api.call("POST", f"/api/v1/valves/{v}", {"state": "OFF"})

            run_doc_examples(web, token)

            # A gateway killed during a run: the next start closes it, its end unknown, and the valve, still on
            # at the module, runs on as "unknown".
            api.call("POST", "/api/v1/valves/08", {"state": "ON"})
            check(sim.wait_for("module 1 valve 8 on", 5), "valve 8 on before the kill")
            gw.p.send_signal(signal.SIGKILL)
            gw.p.wait(10)
            procs.remove(gw)
            gw = start_gateway(d)
            procs.insert(0, gw)
            wait_for_port(web, gw.p)
            # (A FAIL report, when the status reply came late, is a row of its own and left out here.)
            runs_of_8 = lambda: [r for r in runs_of(api, "08") if r["ended_by"] != "fail"]
            check(wait_until(lambda: len(runs_of_8()) == 2, 5), f"valve 8: the killed run and a new one ({runs_of(api, '08')})")
            runs = runs_of_8()
            if len(runs) == 2:
                check(runs[0]["started_by"] == "api" and runs[0]["end_unknown"] is True and runs[0]["ended_by"] == "unknown"
                      and runs[0]["end"] is not None,
                      f"the killed run is closed with its end unknown ({runs[0]})")
                check(runs[1]["started_by"] == "unknown" and runs[1]["end"] is None,
                      f"the valve still on runs on as unknown ({runs[1]})")
            print(f"     {api.answers} API answers checked against docs/api/openapi.json")
            check(gw.stop() == 0, "the gateway ends with 0")
        finally:
            for p in procs:
                p.stop()
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
