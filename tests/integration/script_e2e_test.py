#!/usr/bin/env python3
"""The main script end to end, as separate processes in a private network namespace: xap-hub, zonvel-sim on
a pseudo-terminal and the gateway. A message of interest with an event runs Main with its tag and the script
switches a valve by its tag (the simulator sees the command); two messages together run Main twice in
order; the periodic interval runs Main with ""; a script subscription hands a received message to the script.

--timeout: a script caught in an endless loop is stopped by the 90 s time-out and the gateway goes on
switching valves (about 100 s). --timeout-ms N: the same with the time-out shortened to N ms through the
test-only ZONVELNET_TEST_SCRIPT_TIMEOUT_MS.

--latency N: over N messages, the time from a message of interest's datagram to the Response command on the
serial line, beside the same path without a script (a BSC command) in the same run, alternating."""

import os
import socket
import statistics
import sys
import tempfile
import time

from zntest import BIN, Proc, check, failures, require_binaries

MAIN = r"""
Dim watched
watched = SelectXapMessage("", "Sensor.Report", "", "acme.sensor.*", "main.txt")

Sub Main(tag)
    WriteLog "script", "Main(" & tag & ")"
    Select Case tag
    Case "weather"
        If Request("weather")("outside.Sky") = "dry" Then
            Response "Lawn", "on"
        Else
            Response "Lawn", "off"
        End If
    Case "rain"
        WriteLog "script", "rain " & Request("rain")("gauge.mm")
    Case "loop"
        Do
        Loop
    Case ""
        Dim m
        Set m = GetXapMessage(watched)
        If Not m Is Nothing Then WriteLog "script", "sensor says " & m.GetItem("reading", "value")
    End Select
End Sub
"""

INI = ("[ZONVELNET]\r\nZonvelPort=1\r\nZonvelStatusInterval=1\r\nPeriodicScriptInterval={interval}\r\n"
       "[RECEIVED]\r\nacme.weather.station~Weather.Report=weather;water\r\n"
       "acme.rain.gauge~Rain.Report=rain;measure\r\n"
       "acme.test.loop~Loop.Now=loop;spin\r\n"
       "[DEVICES]\r\nweather=1/1/2020\r\nrain=1/1/2020\r\nloop=1/1/2020\r\n"
       "[ZONVELUNITS]\r\n"
       "NET:1:1=1~01~0~True~False~Roses~False~~~Garden\r\n"
       "NET:1:2=1~02~0~True~False~Lawn~False~~~Garden\r\n"
       "NET:1:3=1~03~0~True~False~Hedge~False~~~Garden\r\n")


def message(source, cls, block, items, target=None):
    text = f"xap-header\n{{\nv=12\nhop=1\nuid=FF777700\nclass={cls}\nsource={source}\n"
    if target:
        text += f"target={target}\n"
    text += f"}}\n{block}\n{{\n" + "".join(f"{k}={v}\n" for k, v in items) + "}\n"
    return text.encode("latin-1")


def start(d, interval="", env=None):
    link = os.path.join(d, "line")
    hub = Proc([os.path.join(BIN, "xap-hub")])
    sim = Proc([os.path.join(BIN, "zonvel-sim"), "--modules", "1", "--timestamps", "--link", link])
    if not sim.wait_for("ready", 5):
        raise RuntimeError("simulator did not start: " + "\n".join(sim.texts()))
    os.makedirs(os.path.join(d, "Config"), exist_ok=True)
    os.makedirs(os.path.join(d, "Scripts"), exist_ok=True)
    with open(os.path.join(d, "Config", "tvxXap.ini"), "w", newline="") as f:
        f.write("[INTERFACE]\r\nInterfaceAddress=127.0.0.2\r\nBroadcastAddress=127.0.0.1\r\n")
    with open(os.path.join(d, "Config", "tvxXapZonvelNet.ini"), "w", newline="") as f:
        f.write(f"[COMPORTS]\r\n1={link}\r\n" + INI.format(interval=interval))
    with open(os.path.join(d, "Scripts", "xaptvxZonvelNet.txt"), "w", newline="") as f:
        f.write(MAIN.replace("\n", "\r\n"))
    gw = Proc([os.path.join(BIN, "xaptvxZonvelNet"), "--app-dir", d, "--headless"], "stderr",
              env=dict(os.environ, **(env or {})))
    if not gw.wait_for("Using xAP port", 20):
        raise RuntimeError("gateway did not bind: " + "\n".join(gw.texts()))
    sim.wait_for("cmd 40 01 F0", 5)
    port = int([t for t in gw.texts() if "Using xAP port" in t][0].split("port")[1])
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    return hub, sim, gw, lambda data: sock.sendto(data, ("127.0.0.1", port))


def mains(gw):
    return [t.split("[script] ", 1)[1] for t in gw.texts() if "[script] Main(" in t]


def case_end_to_end(d):
    hub, sim, gw, send = start(d, interval="3")
    try:
        check(not [t for t in gw.texts() if "Error in script" in t], "the main script loads without errors")
        send(message("acme.weather.station", "Weather.Report", "outside", [("Sky", "dry"), ("Temp", "24")]))
        check(sim.wait_for("module 1 valve 2 on", 5), "weather says dry: the script switches Lawn on by its tag")
        check("Main(weather)" in mains(gw), "Main ran with the tag of the message")
        send(message("acme.weather.station", "Weather.Report", "outside", [("Sky", "rain")]))
        check(sim.wait_for("module 1 valve 2 off", 5), "weather says rain: Lawn off")

        # Two messages in one burst: Main runs twice, in their order, each with its own tag.
        before = len(mains(gw))
        send(message("acme.rain.gauge", "Rain.Report", "gauge", [("mm", "3")]))
        send(message("acme.weather.station", "Weather.Report", "outside", [("Sky", "dry")]))
        gw.wait_for("Main(weather)", 5, n=3)
        time.sleep(0.3)  # an absence: a third run would follow the second at once
        tagged = [m for m in mains(gw)[before:] if m != "Main()"]
        check(tagged == ["Main(rain)", "Main(weather)"], f"two messages together run Main twice in order ({tagged})")
        check(gw.count("[script] rain 3") == 1, "the script reads the rain tag's value")

        # The periodic call, every 3 s, reads what the subscription took.
        send(message("acme.sensor.soil", "Sensor.Report", "reading", [("value", "41")]))
        check(gw.wait_for("[script] Main()", 10, n=2), "the periodic interval runs Main with \"\" again and again")
        check(gw.wait_for("[script] sensor says 41", 8), "a subscribed message reaches the script through GetXapMessage")
        check(gw.count("sensor says") == 1, "the subscribed message is handed out once")
        rc = gw.stop()
        check(rc == 0, f"gateway ends with 0 ({rc})")
    finally:
        for p in (gw, sim, hub):
            p.stop()


def case_timeout(d, timeout_ms=None):
    env = {"ZONVELNET_TEST_SCRIPT_TIMEOUT_MS": str(timeout_ms)} if timeout_ms else None
    hub, sim, gw, send = start(d, env=env)
    try:
        if timeout_ms:
            check(gw.wait_for(f"Test hook ZONVELNET_TEST_SCRIPT_TIMEOUT_MS={timeout_ms} in effect", 5),
                  "the shortened time-out is announced")
        send(message("acme.test.loop", "Loop.Now", "go", [("x", "1")]))
        check(gw.wait_for("[script] Main(loop)", 5), "the looping script starts")
        looped = 0.5
        time.sleep(looped)  # the command below must come while the script loops, not as it starts
        # A BSC command while the script loops: handled once the time-out has stopped it.
        send(message("acme.some.sender", "xAPBSC.cmd", "output.state.1", [("ID", "03"), ("State", "on")],
                     target="tvx.ZonvelNet.*:>"))
        started = time.monotonic()
        stopped = gw.wait_for("Script timed out", 120)
        check(stopped, "the endless loop is stopped by the time-out")
        print(f"     stopped after {time.monotonic() - started + looped:.1f} s of looping")
        line = [t for t in gw.texts() if "Script timed out" in t]
        check(bool(line) and "Script Run Error  / -2147467260 - Script timed out@ Line " in line[0],
              f"the time-out is one Script Run Error line ({line[:1]})")
        check(sim.wait_for("module 1 valve 3 on", 10), "the command sent during the loop switches its valve afterwards")
        send(message("acme.weather.station", "Weather.Report", "outside", [("Sky", "dry")]))
        check(sim.wait_for("module 1 valve 2 on", 10), "scripts run again and switch valves after the time-out")
        check(gw.stop() == 0, "gateway ends with 0")
    finally:
        for p in (gw, sim, hub):
            p.stop()


def case_latency(d, n):
    hub, sim, gw, send = start(d)
    try:
        def wait_line(before, want, seconds=3):
            deadline = time.time() + seconds
            while time.time() < deadline:
                hits = [t for t in sim.texts()[before:] if want in t]
                if hits:
                    return int(hits[0].rsplit("t=", 1)[1])
                time.sleep(0.002)
            return None

        script, bsc = [], []
        for i in range(n):
            state = "on" if i % 2 == 0 else "off"
            for path in ("script", "bsc"):
                before = len(sim.texts())
                if path == "script":
                    data = message("acme.weather.station", "Weather.Report", "outside",
                                   [("Sky", "dry" if state == "on" else "rain")])
                    want = "valve 2 " + state
                else:
                    data = message("acme.lat.test", "xAPBSC.cmd", "output.state.1", [("id", "01"), ("state", state)],
                                   target="tvx.ZonvelNet.*:>")
                    want = "valve 1 " + state
                sent = time.monotonic_ns()
                send(data)
                t = wait_line(before, want)
                if t is not None:
                    (script if path == "script" else bsc).append((t - sent) / 1e6)
                time.sleep(0.1)  # pacing: the status reply and the event go through before the next sample
        for name, v in (("BSC command (no script)", bsc), ("message of interest -> script Response", script)):
            v.sort()
            if v:
                print(f"     {name}: median {statistics.median(v):.2f} ms, p90 {v[int(0.9 * (len(v) - 1))]:.2f} ms, "
                      f"max {v[-1]:.2f} ms over {len(v)}")
        if script and bsc:
            print(f"     script path minus BSC path at the median: "
                  f"{statistics.median(script) - statistics.median(bsc):.2f} ms")
        check(len(script) == n and len(bsc) == n, f"latency: every command reached the line ({len(script)}, {len(bsc)})")
    finally:
        for p in (gw, sim, hub):
            p.stop()


if __name__ == "__main__":
    require_binaries("xaptvxZonvelNet", "xap-hub", "zonvel-sim")
    try:
        with tempfile.TemporaryDirectory() as d:
            if len(sys.argv) > 2 and sys.argv[1] == "--latency":
                case_latency(d, int(sys.argv[2]))
            elif len(sys.argv) > 2 and sys.argv[1] == "--timeout-ms":
                case_timeout(d, int(sys.argv[2]))
            elif "--timeout" in sys.argv:
                case_timeout(d)
            else:
                case_end_to_end(d)
    except Exception as e:
        check(False, f"exception: {e}")
    sys.exit(1 if failures else 0)
