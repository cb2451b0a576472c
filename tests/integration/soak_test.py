#!/usr/bin/env python3
"""Soak: the gateway under mixed load for a set time, as separate processes in a private network
namespace (run through tests/netns-run): xap-hub, zonvel-sim as a TCP bridge that answers wrongly 5% of
the time and drops the connection at a fixed period, and the gateway, fed BSC commands and queries at a
fixed rate, messages of interest and web requests. It samples the gateway's memory, open descriptors and
CPU time, prints the curve, and checks: no crash, memory and descriptors flat after the warm-up, CPU under
the limit on average, every command acted on or reported as failed, the last message of interest saved.

    soak_test.py [--minutes M] [--rate R] [--drop-every S] [--csv FILE]

./test runs 2 minutes; tests/integration/soak runs the 30-minute soak."""

import argparse
import os
import random
import re
import signal
import socket
import sys
import tempfile
import threading
import time

from zntest import BIN, Proc, check, cpu_seconds, exchange, failures, free_port, rss_kb, wait_for_port

MODULES = (1, 2, 3, 4)
LOCATIONS = {1: "Garden", 2: "Front", 3: "Back", 4: "Side"}
# Commands switch valves 1 to 4 of each module, so the ON limit of 4 never refuses one of them; valves 5
# to 8 are in use too and answer queries.
COMMANDED = tuple((m, v) for m in MODULES for v in range(1, 5))
TAGS = ("roof", "pool", "shed")


def prepare(app, bridge_port, web_port):
    cfg = os.path.join(app, "Config")
    os.makedirs(cfg, exist_ok=True)
    with open(os.path.join(cfg, "tvxXap.ini"), "w", newline="") as f:
        f.write("[INTERFACE]\r\nInterfaceAddress=127.0.0.2\r\nBroadcastAddress=127.0.0.1\r\n")
    units = "".join(f"NET:{m}:{v}={m}~{(m - 1) * 8 + v:02X}~0~True~False~~False~~~{LOCATIONS[m]}\r\n"
                    for m in MODULES for v in range(1, 9))
    received = "".join(f"acme.weather.{t}~Weather.Report={t};\r\n" for t in TAGS)
    devices = "".join(f"{t}=1/1/2020\r\n" for t in TAGS)
    with open(os.path.join(cfg, "tvxXapZonvelNet.ini"), "w", newline="") as f:
        f.write(f"[ZONVELNET]\r\nSerialIP=127.0.0.1\r\nZonvelPort={bridge_port}\r\nServerPort={web_port}\r\n"
                f"ZonvelStatusInterval=1\r\n[RECEIVED]\r\n{received}[DEVICES]\r\n{devices}"
                f"[ZONVELUNITS]\r\n{units}")
    html = os.path.join(app, "HTML")
    os.makedirs(html, exist_ok=True)
    with open(os.path.join(html, "StyleNoBody.css"), "w") as f:
        f.write("body { margin: 0 }\n")
    with open(os.path.join(html, "pic.gif"), "wb") as f:
        f.write(b"GIF89a" + bytes(range(256)) * 12)


def message(cls, target, body, source="acme.soak.driver", uid="FF123400"):
    head = f"xap-header\n{{\nv=12\nhop=1\nuid={uid}\nclass={cls}\nsource={source}\n"
    if target:
        head += f"target={target}\n"
    return (head + "}\n" + body).encode("latin-1")


def valve_name(m, v):
    return f"{LOCATIONS[m]}.zonvelnet___{m:02d}_v{v:02d}"


class Peer:
    """An xAP client of the hub: announces its port, sends, and keeps every message it hears."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.heard = []  # (monotonic, {key: value} of the header and first block, lower-case keys)
        self.running = True
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._beat, daemon=True).start()

    def send(self, data):
        self.sock.sendto(data, ("127.0.0.1", 3639))

    def _beat(self):
        while self.running:
            self.send(f"xap-hbeat\n{{\nv=12\nhop=1\nuid=FF123400\nclass=xap-hbeat.alive\n"
                      f"source=acme.soak.driver\ninterval=60\nport={self.port}\n}}\n".encode())
            time.sleep(20)

    def _read(self):
        while self.running:
            try:
                data = self.sock.recv(65536).decode("latin-1")
            except OSError:
                return
            fields = {}
            for line in data.split("\n"):
                if "=" in line:
                    k, v = line.split("=", 1)
                    fields.setdefault(k.strip().lower(), v.strip())
            self.heard.append((time.monotonic(), fields))


def count_fds(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return -1


def median(xs):
    s = sorted(xs)
    return s[len(s) // 2] if s else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--minutes", type=float, default=2.0)
    ap.add_argument("--rate", type=float, default=20.0, help="BSC commands and queries a second")
    ap.add_argument("--drop-every", type=int, default=0,
                    help="seconds between the bridge's dropped connections (default: 120, or 30 for runs "
                         "under 10 minutes, so a short run sees several)")
    ap.add_argument("--wrong-reply-rate", type=float, default=0.05)
    ap.add_argument("--cpu-limit", type=float, default=5.0, help="percent of one core, on average")
    ap.add_argument("--csv", help="write the samples (seconds, RSS kB, descriptors, CPU %%) here")
    ap.add_argument("--seed", type=int, default=17)
    args = ap.parse_args()
    duration = args.minutes * 60
    drop_every = args.drop_every or (120 if args.minutes >= 10 else 30)
    rng = random.Random(args.seed)

    with tempfile.TemporaryDirectory() as d:
        hub = Proc([os.path.join(BIN, "xap-hub")])
        sim = Proc([os.path.join(BIN, "zonvel-sim"), "--modules", ",".join(map(str, MODULES)), "--tcp", "0",
                    "--wrong-reply-rate", str(args.wrong_reply_rate), "--drop-every", str(drop_every),
                    "--seed", str(args.seed)])
        gw = None
        peer = Peer()
        try:
            if not sim.wait_for("ready", 5):
                raise RuntimeError("simulator did not start: " + "\n".join(sim.texts()))
            bridge = int([t for t in sim.texts() if t.startswith("tcp 127.0.0.1:")][0].split(":")[1])
            web_port = free_port()
            prepare(d, bridge, web_port)
            gw = Proc([os.path.join(BIN, "xaptvxZonvelNet"), "--app-dir", d, "--headless"], "stderr")
            if not gw.wait_for("Using xAP port", 20):
                raise RuntimeError("gateway did not start: " + "\n".join(gw.texts()))
            wait_for_port(web_port, gw.p)
            run(args, duration, drop_every, rng, d, peer, hub, sim, gw, web_port)
        finally:
            peer.running = False
            rc = gw.stop() if gw else None
            if gw:
                check(rc == 0, f"the gateway ends with 0 on SIGTERM after the soak (got {rc})")
            sim.stop()
            hub.stop()
        if gw:
            check_saved_interest(d)
    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


last_interest = {}


def run(args, duration, drop_every, rng, app, peer, hub, sim, gw, web_port):
    pid = gw.p.pid
    commands = []  # (monotonic, module, valve, on)
    web = {"sent": 0, "answered": 0, "bad": []}
    samples = []  # (seconds, rss kB, fds, cpu seconds)
    stop = threading.Event()

    def web_client():
        paths = ["/help", "/StyleNoBody.css", "/pic.gif", "/missing.gif", "/../Config/tvxXap.ini"]
        while not stop.is_set():
            path = rng.choice(paths)
            # A path outside the HTML folder has no route: the server leaves it unanswered (the client
            # gives up after 2 s); it must never hand out the file.
            outside = path.startswith("/..")
            data, _ = exchange(web_port, [f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode()],
                               timeout=2 if outside else 10)
            web["sent"] += 1
            if outside and not data:
                web["answered"] += 1
            elif data and data.startswith((b"HTTP/1.1 ", b"HTTP/1.0 ")) and b"InterfaceAddress" not in data:
                # text files go out as HTTP/1.0, everything else as 1.1
                web["answered"] += 1
            else:
                web["bad"].append((path, data[:60] if data else data))
            stop.wait(0.5)

    threading.Thread(target=web_client, daemon=True).start()
    t0 = time.monotonic()
    cpu0 = cpu_seconds(pid)
    next_sample = t0
    period = 1.0 / args.rate
    n = 0
    print(f"     soak: {args.minutes:g} min, {args.rate:g} BSC messages/s, bridge dropped every {drop_every} s, "
          f"{args.wrong_reply_rate * 100:g}% wrong replies", flush=True)
    print("     time_s  rss_kB  fds  cpu_%", flush=True)
    while True:
        now = time.monotonic()
        if now - t0 >= duration:
            break
        if gw.p.poll() is not None:
            check(False, f"the gateway died during the soak (exit {gw.p.returncode}) at {now - t0:.0f} s")
            stop.set()
            return
        if now >= next_sample:
            cpu = cpu_seconds(pid)
            samples.append((now - t0, rss_kb(pid), count_fds(pid), cpu - cpu0))
            if len(samples) % 6 == 1:
                s = samples[-1]
                prev = samples[-7] if len(samples) > 6 else (0, 0, 0, 0)
                pct = 100 * (s[3] - prev[3]) / max(s[0] - prev[0], 1e-9)
                print(f"     {s[0]:6.0f}  {s[1]:6d}  {s[2]:3d}  {pct:5.2f}", flush=True)
            next_sample += 5
        kind = rng.random()
        if kind < 0.7:
            m, v = rng.choice(COMMANDED)
            on = rng.random() < 0.5
            # By name (sub-address) or by ID (index as two hex digits) with any sub-address.
            if rng.random() < 0.5:
                target, ident = f"tvx.ZonvelNet.*:{valve_name(m, v)}", "*"
            else:
                target, ident = "tvx.ZonvelNet.*:>", f"{(m - 1) * 8 + v:02X}"
            commands.append((time.monotonic(), m, v, on))
            peer.send(message("xAPBSC.cmd", target,
                              f"output.state.1\n{{\nID={ident}\nState={'on' if on else 'off'}\n}}\n"))
        elif kind < 0.9:
            m = rng.choice(MODULES)
            target = rng.choice([f"tvx.ZonvelNet.*:{LOCATIONS[m]}.>", f"tvx.ZonvelNet.*:{valve_name(m, 5)}",
                                 "tvx.ZonvelNet.*:>"] if rng.random() < 0.1 else
                                [f"tvx.ZonvelNet.*:{valve_name(m, rng.randint(1, 8))}"])
            peer.send(message("xAPBSC.query", target, "request\n{\n}\n"))
        else:
            tag = rng.choice(TAGS)
            values = {"Temp": str(rng.randint(-10, 40)), "Wind": str(rng.randint(0, 99)), "Seq": str(n)}
            last_interest[tag] = values
            body = "weather\n{\n" + "".join(f"{k}={v}\n" for k, v in values.items()) + "}\n"
            peer.send(message("Weather.Report", "", body, source=f"acme.weather.{tag}"))
        n += 1
        time.sleep(max(0.0, t0 + n * period - time.monotonic()))
    load_end = time.monotonic()
    load_cpu = cpu_seconds(pid) - cpu0
    stop.set()

    # Let the line settle: no command on it for 3 s (at most 60 s).
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if not sim.lines or time.monotonic() - sim.lines[-1][0] > 3:
            break
        time.sleep(0.5)

    if args.csv:
        with open(args.csv, "w") as f:
            f.write("seconds,rss_kb,fds,cpu_seconds\n")
            for s in samples:
                f.write(f"{s[0]:.1f},{s[1]},{s[2]},{s[3]:.3f}\n")

    print(f"     {n} BSC and interest messages in {load_end - t0:.0f} s, {len(commands)} commands; "
          f"{web['sent']} web requests; {sum('dropped' in t for t in sim.texts())} bridge drops; "
          f"{sum('wrong reply' in t for t in sim.texts())} wrong replies", flush=True)
    check_flat(samples, duration)
    pct = 100 * load_cpu / (load_end - t0)
    check(pct < args.cpu_limit, f"CPU on average {pct:.2f}% of a core (limit {args.cpu_limit:g}%)")
    check(web["sent"] > 0 and not web["bad"],
          f"web: {web['answered']} of {web['sent']} requests answered {web['bad'][:3]}")
    check_commands(commands, sim, gw, peer)
    check(gw.p.poll() is None, "the gateway is still running after the soak")


def check_flat(samples, duration):
    """Memory and descriptors after the warm-up (the first quarter, at least 30 s): the last quarter's
    median may exceed the second quarter's by a little, never by a trend."""
    warm = max(30.0, duration / 4)
    after = [s for s in samples if s[0] >= warm]
    if len(after) < 4:
        check(False, f"too few samples after the warm-up ({len(after)})")
        return
    q = max(1, len(after) // 3)
    early, late = after[:q], after[-q:]
    rss_early, rss_late = median([s[1] for s in early]), median([s[1] for s in late])
    fd_early, fd_late = median([s[2] for s in early]), max(s[2] for s in late)
    grow = rss_late - rss_early
    print(f"     RSS after warm-up {rss_early} kB, at the end {rss_late} kB ({grow:+d} kB); peak "
          f"{max(s[1] for s in samples)} kB; descriptors {fd_early} -> {fd_late}", flush=True)
    check(grow <= max(1024, rss_early // 20), f"RSS flat after the warm-up ({grow:+d} kB)")
    check(fd_late <= fd_early + 2, f"open descriptors flat after the warm-up ({fd_early} -> {fd_late})")


def check_commands(commands, sim, gw, peer):
    """Every valve ends as its last command asked, unless the gateway reported a failure after it. Commands
    still queued behind a bridge reconnect or a status wait when the line first fell quiet get up to 30 s
    more; one that is truly lost fails after that."""
    deadline = time.monotonic() + 30
    while True:
        acted, failed, lost = command_outcomes(commands, sim, gw, peer)
        if not lost or time.monotonic() > deadline:
            break
        time.sleep(0.5)
    print(f"     last commands of {acted + failed + len(lost)} valves: {acted} acted on, {failed} reported as failed",
          flush=True)
    check(not lost, f"every command acted on or reported as failed (lost: {lost})")


def command_outcomes(commands, sim, gw, peer):
    """How the last command of each valve ended: (acted on, reported as failed, lost)."""
    status = {}  # module -> last status byte the simulator reported
    for t in sim.texts():
        m = re.search(r"module (\d+) .*status ([0-9A-F]{2})$", t)
        if m:
            status[int(m.group(1))] = int(m.group(2), 16)
        if "all off" in t:
            for k in status:
                status[k] = 0
    last = {}
    for t, m, v, on in commands:
        last[(m, v)] = (t, on)
    acted = failed = 0
    lost = []
    for (m, v), (t, on) in sorted(last.items()):
        bit = bool(status.get(m, 0) & (1 << (v - 1)))
        if bit == on:
            acted += 1
        elif reported_failure(m, v, t, gw, peer):
            failed += 1
        else:
            lost.append(f"module {m} valve {v} {'on' if on else 'off'}")
    return acted, failed, lost


def reported_failure(m, v, t, gw, peer):
    src = valve_name(m, v).lower()
    for when, f in list(peer.heard):
        if when >= t and f.get("class", "").lower() == "xapbsc.event" and src in f.get("source", "").lower():
            if f.get("state", "").upper() not in ("ON", "OFF"):
                return True
    for when, line in list(gw.lines):
        if when >= t and (f"Unit {m} responded" in line or "queue" in line.lower() or "ON limit" in line):
            return True
    return False


def check_saved_interest(app):
    with open(os.path.join(app, "Config", "tvxXapZonvelNet.ini"), encoding="latin-1") as f:
        text = f.read()
    missing = [f"{tag}.weather.{k}={v}" for tag, values in last_interest.items() for k, v in values.items()
               if not re.search(rf"^{re.escape(tag)}\.weather\.{k}={re.escape(v)}\r?$", text, re.M | re.I)]
    check(last_interest and not missing,
          f"the last message of interest of each tag is saved at the end (missing: {missing[:4]})")


if __name__ == "__main__":
    sys.exit(main())
