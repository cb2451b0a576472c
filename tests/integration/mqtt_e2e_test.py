#!/usr/bin/env python3
"""The MQTT bridge against a real mosquitto broker, with zonvel-sim, xap-hub and the gateway as separate
processes in a private network namespace, and mosquitto_pub/mosquitto_sub as the peers. The broker is
started here with its own configuration on a free loopback port (never the system's service).

Checked: a wrong password is logged and retried with back-off; discovery configs for the valves in use
only (and a stale one removed); a command switches the simulated valve and the retained state follows;
a BSC command's change is published; bad payloads and unknown valves change nothing; the broker stopped
and restarted: the gateway reconnects and republishes while xAP commands keep working; the last will
says offline after SIGKILL; an idle connected gateway uses no CPU.

With --latency N it instead measures, over N commands each, MQTT command -> command bytes on the serial
line beside the BSC path and beside the broker's own relay, and state change -> retained state at a
subscriber."""

import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

from zntest import (BIN, Proc, check, failures, free_port, idle_cpu, joined, percentile, require_binaries, start_hub,
                    wait_for_port, wait_until)

PASSWORD = "s3cret pass"
# The discovery configs of the valves in use.
CONFIGS = ["homeassistant/switch/zonvelnet/valve_%s/config" % v for v in ("1_1", "1_2", "1_4", "1_5", "1_6", "2_1")]
UNITS = ("[ZONVELUNITS]\r\n"
         "NET:1:1=1~01~0~True~False~Front_Lawn~False~~~Garden\r\n"
         "NET:1:2=1~02~0~True~False~~False~~~Garden\r\n"
         "NET:1:3=1~03~0~False~False~~False~~~Garden\r\n"
         "NET:1:4=1~04~0~True~False~~False~~~Garden\r\n"
         "NET:1:5=1~05~0~True~False~~False~~~Garden\r\n"
         "NET:1:6=1~06~0~True~False~~False~~~Garden\r\n"
         "NET:2:1=2~09~0~True~False~Hedge~False~~~Front\r\n")


class Broker:
    """mosquitto on 127.0.0.1 only, with a password file and no persistence; restartable on its port."""

    def __init__(self, d, port):
        self.port = port
        self.conf = os.path.join(d, "mosquitto.conf")
        passwd = os.path.join(d, "passwd")
        subprocess.run(["mosquitto_passwd", "-c", "-b", passwd, "gateway", PASSWORD], check=True,
                       capture_output=True)
        subprocess.run(["mosquitto_passwd", "-b", passwd, "tester", "t"], check=True, capture_output=True)
        with open(self.conf, "w") as f:
            f.write(f"listener {port} 127.0.0.1\nallow_anonymous false\npassword_file {passwd}\n"
                    "persistence false\nlog_dest stderr\nlog_type all\n")
            if os.geteuid() == 0:
                f.write("user root\n")  # the files of this test belong to root
        self.proc = None
        self.start()

    def start(self):
        self.proc = Proc(["mosquitto", "-c", self.conf], "stderr")
        if not self.proc.wait_for(f"Opening ipv4 listen socket on port {self.port}", 5):
            raise RuntimeError("mosquitto did not start: " + "\n".join(self.proc.texts()))
        wait_for_port(self.port, self.proc.p)  # the line comes before the socket listens

    def stop(self):
        return self.proc.stop()

    def connections(self):
        return self.proc.count("New connection from")

    def subscribed(self, client_id, seconds=5):
        """True once the broker has acknowledged the subscription of a client (mosquitto_sub -i ID)."""
        return self.proc.wait_for(f"Sending SUBACK to {client_id}", seconds)

    def published(self, topics, seconds=10):
        """True once this run of the broker has received a publication on each of the topics."""
        def all_there():
            said = [t for t in self.proc.texts() if "Received PUBLISH from " in t]
            return all(any(f"'{topic}'" in t for t in said) for topic in topics)
        return wait_until(all_there, seconds)


def sub_args(port, *topics, extra=()):
    args = ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-u", "tester", "-P", "t", "-q", "1",
            "-F", "%r|%t|%p"] + list(extra)
    for t in topics:
        args += ["-t", t]
    return args


def snapshot(port, *topics):
    """What the broker holds retained below the topics: {topic: payload}."""
    out = subprocess.run(sub_args(port, *topics, extra=["-W", "1"]), capture_output=True, timeout=10)
    held = {}
    for line in out.stdout.decode("utf-8").splitlines():
        retained, topic, payload = line.split("|", 2)
        if retained == "1":
            held[topic] = payload
    return held


def pub(port, topic, payload, retain=False):
    args = ["mosquitto_pub", "-h", "127.0.0.1", "-p", str(port), "-u", "tester", "-P", "t", "-q", "1",
            "-t", topic, "-m", payload]
    subprocess.run(args + (["-r"] if retain else []), check=True, timeout=10)


def write_config(app, link, port, mqtt):
    cfg = os.path.join(app, "Config")
    os.makedirs(cfg, exist_ok=True)
    with open(os.path.join(cfg, "tvxXap.ini"), "w", newline="") as f:
        f.write("[INTERFACE]\r\nInterfaceAddress=127.0.0.2\r\nBroadcastAddress=127.0.0.1\r\n")
    with open(os.path.join(cfg, "tvxXapZonvelNet.ini"), "w", newline="") as f:
        f.write(f"[COMPORTS]\r\n1={link}\r\n[ZONVELNET]\r\nZonvelPort=1\r\n"
                f"[MQTT]\r\nHost=127.0.0.1\r\nPort={port}\r\nUser=gateway\r\n{mqtt}" + UNITS)


def gateway(app):
    return Proc([os.path.join(BIN, "xaptvxZonvelNet"), "--app-dir", app, "--headless"], "stderr")


def xap(*args):
    return subprocess.run([os.path.join(BIN, "xap")] + list(args), capture_output=True, timeout=30)


def start_line(d):
    link = os.path.join(d, "line")
    sim = Proc([os.path.join(BIN, "zonvel-sim"), "--modules", "1,2", "--timestamps", "--link", link])
    if not sim.wait_for("ready", 5):
        raise RuntimeError("simulator did not start: " + "\n".join(sim.texts()))
    return sim, link


def valve_commands(sim):
    return [t for t in sim.texts() if " valve " in t]


def case_wrong_password(d, broker, link):
    write_config(d, link, broker.port, "Password=Wr0ngPw!\r\n")
    before = broker.connections()
    gw = gateway(d)
    try:
        check(gw.wait_for("refused the connection", 20, n=3), "wrong password: refusals logged")
        lines = [(t, x) for t, x in gw.lines if "refused the connection" in x]
        print("     " + lines[0][1].split("] ", 1)[-1])
        check("check User and the password" in lines[0][1], "wrong password: the log says what to check")
        check("Wr0ngPw!" not in "".join(gw.texts()), "wrong password: no password in the log")
        gaps = [round(lines[i + 1][0] - lines[i][0], 2) for i in range(len(lines) - 1)]
        print(f"     seconds between attempts: {gaps}")
        check(len(gaps) >= 2 and gaps[0] > 0.7 and gaps[1] > gaps[0] * 1.5, "wrong password: attempts back off")
        attempts = broker.connections() - before
        check(attempts <= 5, f"wrong password: no tight loop ({attempts} connections)")
    finally:
        gw.stop()


def case_bridge(d, broker, hub, sim, link):
    port = broker.port
    # Left by an earlier run for a valve that is not in use: the gateway removes it.
    pub(port, "homeassistant/switch/zonvelnet/valve_1_3/config", '{"name":"old"}', retain=True)
    # A retained command would switch the valve at every reconnect: ignored.
    pub(port, "zonvelnet/valve/2/1/set", "ON", retain=True)
    write_config(d, link, port, "PasswordFile=mqtt-password\r\n")
    with open(os.path.join(d, "Config", "mqtt-password"), "w") as f:
        f.write(PASSWORD + "\n")
    gw = gateway(d)
    procs = [gw]
    try:
        check(gw.wait_for("MQTT connected to 127.0.0.1", 20), "gateway connects to the broker")
        sim.wait_for("cmd 40 02 F0", 5)  # the start-up status requests are through
        check(gw.wait_for("retained command for NET:2:1 ignored", 5), "a retained command is logged")
        pub(port, "zonvelnet/valve/2/1/set", "", retain=True)
        time.sleep(0.5)  # an absence: the ignored command would have reached the line within it
        check(sim.count("module 2 valve 1 on") == 0, "a retained command switches nothing")
        held = snapshot(port, "homeassistant/#", "zonvelnet/#")
        configs = sorted(t for t in held if t.startswith("homeassistant/") and held[t])
        check(configs == CONFIGS,
              f"discovery configs for the valves in use only, the stale one removed ({configs})")
        check(gw.count("MQTT withdraws the Home Assistant entity of NET:1:3") == 1, "the stale config's removal is logged")
        check(held.get("zonvelnet/status") == "online", "availability online, retained")
        check(held.get("zonvelnet/valve/1/1/state") == "OFF", "retained state of a valve")
        cfg = json.loads(held.get("homeassistant/switch/zonvelnet/valve_1_1/config", "{}"))
        check(cfg.get("name") == "Front Lawn" and cfg.get("command_topic") == "zonvelnet/valve/1/1/set",
              "config names the entity and its command topic")
        attrs = json.loads(held.get("zonvelnet/valve/2/1/attributes", "{}"))
        check(attrs.get("module") == 2 and attrs.get("tag") == "Hedge" and attrs.get("location") == "Front",
              f"attributes of a valve ({attrs})")
        print("     mosquitto_sub -v -t 'zonvelnet/valve/1/1/#':")
        for t in ("state", "attributes"):
            print(f"       zonvelnet/valve/1/1/{t} {held.get('zonvelnet/valve/1/1/' + t)}")

        watch = Proc(sub_args(port, "zonvelnet/#", extra=["-R", "-i", "zn-watch"]))
        procs.append(watch)
        if not broker.subscribed("zn-watch"):
            raise RuntimeError("mosquitto_sub did not subscribe")
        pub(port, "zonvelnet/valve/1/2/set", "ON")
        check(sim.wait_for("module 1 valve 2 on", 5), "MQTT command switches the simulated valve")
        check(watch.wait_for("0|zonvelnet/valve/1/2/state|ON", 5), "the new state is published")
        check(snapshot(port, "zonvelnet/valve/1/2/state").get("zonvelnet/valve/1/2/state") == "ON",
              "the retained state follows")

        # The ON limit of valve control holds: with four valves of module 1 on, a fifth is refused.
        for v in (1, 4, 5):
            pub(port, f"zonvelnet/valve/1/{v}/set", "ON")
            check(sim.wait_for(f"module 1 valve {v} on", 5), f"valve {v} of module 1 on")
        pub(port, "zonvelnet/valve/1/6/set", "ON")
        check(watch.wait_for("0|zonvelnet/valve/1/6/state|OFF", 5), "a fifth valve stays off and says so")
        check(sim.count("module 1 valve 6 on") == 0, "the fifth valve's command never reaches the line")
        for v in (1, 4, 5):
            pub(port, f"zonvelnet/valve/1/{v}/set", "OFF")
            check(sim.wait_for(f"module 1 valve {v} off", 5), f"valve {v} of module 1 off again")

        if not joined(hub, gw):
            raise RuntimeError("the hub did not take the gateway's heartbeat")
        xap("bsc-cmd", "tvx.ZonvelNet.*:>", "09", "on")
        check(sim.wait_for("module 2 valve 1 on", 5), "BSC command switches a valve")
        check(watch.wait_for("0|zonvelnet/valve/2/1/state|ON", 5), "a BSC command's change is published")

        before_cmds = len(valve_commands(sim))
        before_log = len(gw.texts())
        for topic, payload, retain in (("zonvelnet/valve/1/2/set", "toggle", False),
                                       ("zonvelnet/valve/1/2/set", "", False),
                                       ("zonvelnet/valve/9/1/set", "ON", False),
                                       ("zonvelnet/valve/1/3/set", "ON", False),
                                       ("zonvelnet/valve/1/9/set", "OFF", False)):
            pub(port, topic, payload, retain)
        said = ('payload "toggle" is neither ON nor OFF', "unknown valve ignored: zonvelnet/valve/9/1/set",
                "NET:1:3 ignored: the valve is not in use", "unknown valve ignored: zonvelnet/valve/1/9/set")
        wait_until(lambda: all(text in "\n".join(gw.texts()[before_log:]) for text in said), 5)
        # An absence: a command wrongly taken would reach the line within it; it also lets the gateway
        # settle before its idle CPU is measured.
        time.sleep(0.5)
        check(len(valve_commands(sim)) == before_cmds, "bad payloads and unknown valves switch nothing")
        new_log = "\n".join(gw.texts()[before_log:])
        for text in said:
            check(text in new_log, f"logged: {text}")

        used = idle_cpu(gw.p.pid, 3)
        print(f"     CPU of the connected, idle gateway over 3 s: {100 * used:.2f}%")
        check(used < 0.01, "idle connected gateway uses no CPU to speak of")

        # The broker goes away; xAP goes on; the broker comes back empty and gets everything again.
        broker.stop()
        check(gw.wait_for("MQTT connection to 127.0.0.1:%d lost" % port, 5), "lost connection logged")
        polls = sim.count("module 1 status")
        xap("bsc-cmd", "tvx.ZonvelNet.*:>", "02", "off")
        check(sim.wait_for("module 1 valve 2 off", 5), "xAP commands work while the broker is away")
        # The module's status after the command: the gateway has the new state before the broker is back.
        sim.wait_for("module 1 status", 5, n=polls + 1)
        broker.start()
        check(gw.wait_for("MQTT connected to 127.0.0.1", 15, n=2), "gateway reconnects to the restarted broker")
        broker.published(["zonvelnet/status", "zonvelnet/valve/1/2/state", "zonvelnet/valve/2/1/state"] + CONFIGS)
        held = snapshot(port, "homeassistant/#", "zonvelnet/#")
        check(held.get("zonvelnet/status") == "online", "availability online again")
        check(held.get("zonvelnet/valve/1/2/state") == "OFF", "state changed while away is republished")
        check(held.get("zonvelnet/valve/2/1/state") == "ON", "other states republished")
        check(len([t for t in held if t.startswith("homeassistant/")]) == 6, "discovery configs republished")

        gw.stop(signal.SIGKILL)
        deadline = time.time() + 5
        status = None
        while time.time() < deadline and status != "offline":
            status = snapshot(port, "zonvelnet/status").get("zonvelnet/status")
        check(status == "offline", "the last will says offline after SIGKILL")
    finally:
        for p in procs:
            p.stop()


def case_latency(d, broker, sim, link, n):
    port = broker.port
    write_config(d, link, port, "PasswordFile=mqtt-password\r\n")
    with open(os.path.join(d, "Config", "mqtt-password"), "w") as f:
        f.write(PASSWORD + "\n")
    gw = gateway(d)
    publisher = subprocess.Popen(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(port), "-u", "tester", "-P", "t",
                                  "-q", "1", "-l", "-t", "zonvelnet/valve/1/1/set"], stdin=subprocess.PIPE)
    states = Proc(sub_args(port, "zonvelnet/valve/1/1/state", extra=["-R", "-i", "zn-states"]))
    echo_pub = subprocess.Popen(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(port), "-u", "tester", "-P", "t",
                                 "-q", "1", "-l", "-t", "bench/echo"], stdin=subprocess.PIPE)
    echo_sub = Proc(sub_args(port, "bench/echo", extra=["-i", "zn-echo"]))
    try:
        if not gw.wait_for("MQTT connected to 127.0.0.1", 20):
            raise RuntimeError("gateway did not connect")
        sim.wait_for("cmd 40 02 F0", 5)
        xap_port = int([t for t in gw.texts() if "Using xAP port" in t][0].split("port")[1])
        if not (broker.subscribed("zn-states") and broker.subscribed("zn-echo")):
            raise RuntimeError("mosquitto_sub did not subscribe")
        time.sleep(1.0)  # measurement: the start-up publications die down before the first sample

        def stamp(line):
            return int(line.rsplit("t=", 1)[1])

        def run(send, label):
            cmd_lat, state_lat = [], []
            for i in range(n):
                state = "on" if i % 2 == 0 else "off"
                before_sim, before_states = len(sim.lines), len(states.lines)
                sent = time.monotonic_ns()
                send(state)
                deadline = time.time() + 3
                cmd = status = seen = None
                while time.time() < deadline and (cmd is None or status is None or seen is None):
                    new = [t for _, t in sim.lines[before_sim:]]
                    cmd = cmd or next((t for t in new if "valve 1 " + state in t), None)
                    status = status or next((t for t in new if "module 1 status" in t), None)
                    seen = seen or next((t for t, x in states.lines[before_states:] if x.endswith("|" + state.upper())),
                                        None)
                    time.sleep(0.001)
                if cmd:
                    cmd_lat.append((stamp(cmd) - sent) / 1e6)
                if status and seen:
                    state_lat.append((seen * 1e9 - stamp(status)) / 1e6)
                time.sleep(0.05)  # pacing: the status reply and the publication go through before the next sample
            cmd_lat.sort()
            state_lat.sort()
            print(f"     {label}: command to serial bytes over {len(cmd_lat)}: median {percentile(cmd_lat, 0.5):.2f} ms,"
                  f" p99 {percentile(cmd_lat, 0.99):.2f} ms, max {cmd_lat[-1]:.2f} ms")
            print(f"     {label}: status reply to state at a subscriber over {len(state_lat)}: median "
                  f"{percentile(state_lat, 0.5):.2f} ms, p99 {percentile(state_lat, 0.99):.2f} ms, "
                  f"max {state_lat[-1]:.2f} ms")
            return cmd_lat

        def mqtt_send(state):
            publisher.stdin.write((state.upper() + "\n").encode())
            publisher.stdin.flush()

        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)

        def bsc_send(state):
            msg = ("xap-header\n{\nv=12\nhop=1\nuid=FF999900\nclass=xAPBSC.cmd\nsource=acme.lat.test\n"
                   "target=tvx.ZonvelNet.*:>\n}\noutput.state.1\n{\nid=01\nstate=" + state + "\n}\n")
            sock.sendto(msg.encode(), ("127.0.0.1", xap_port))

        # The broker's own relay, publisher to subscriber, as the floor of the MQTT path.
        relay = []
        for i in range(n):
            before = len(echo_sub.lines)
            sent = time.monotonic()
            echo_pub.stdin.write(f"m{i}\n".encode())
            echo_pub.stdin.flush()
            deadline = time.time() + 3
            while time.time() < deadline and len(echo_sub.lines) == before:
                time.sleep(0.0005)
            if len(echo_sub.lines) > before:
                relay.append((echo_sub.lines[before][0] - sent) * 1000)
        relay.sort()
        print(f"     baseline, broker relay mosquitto_pub -> mosquitto_sub over {len(relay)}: median "
              f"{percentile(relay, 0.5):.2f} ms, p99 {percentile(relay, 0.99):.2f} ms")
        for _ in range(2):  # alternate, so that load from elsewhere falls on both
            m = run(mqtt_send, "MQTT")
            b = run(bsc_send, "BSC (50 ms receive timer)")
        check(len(m) == n and len(b) == n, "latency: every command reached the line")
        print(f"     CPU of the connected, idle gateway over 5 s: {100 * idle_cpu(gw.p.pid, 5):.2f}%")
    finally:
        for p in (publisher, echo_pub):
            p.stdin.close()
            p.wait(timeout=5)
        for p in (states, echo_sub, gw):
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
                if len(sys.argv) > 2 and sys.argv[1] == "--latency":
                    case_latency(d, broker, sim, link, int(sys.argv[2]))
                else:
                    case_wrong_password(d, broker, link)
                    case_bridge(d, broker, hub, sim, link)
            finally:
                sim.stop()
                hub.stop()
                broker.stop()
    except Exception as e:
        check(False, f"exception: {e!r}")
    print(f"     {time.monotonic() - t0:.1f} s")
    sys.exit(1 if failures else 0)
