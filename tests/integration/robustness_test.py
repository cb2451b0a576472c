#!/usr/bin/env python3
"""Data safety and control of the real gateway process, each with the input that once lost data or time:
kills in the middle of a save, a damaged INI file beside a good backup, a message of interest right before
SIGTERM, a second gateway on the same folder, SIGTERM while the serial bridge is gone, while start-up waits
for it or while the main script is caught in an endless loop. Runs in a private network namespace (the gateway speaks xAP).

The counts are small for ./test; tests/integration/robust-soak runs the same cases with larger ones:
  robustness_test.py [--kills N] [--rounds N] [--seed S] [--only CASE[,CASE...]]"""

import argparse
import os
import random
import signal
import socket
import subprocess
import tempfile
import time

from zntest import BIN, Proc, check, free_port, run_cases

GATEWAY = os.path.join(BIN, "xaptvxZonvelNet")
XAP_INI = "[INTERFACE]\r\nInterfaceAddress=127.0.0.2\r\nBroadcastAddress=127.0.0.1\r\n"
WEATHER_FILTER = "[RECEIVED]\r\nacme.weather.station~Weather.Report=weather;\r\n[DEVICES]\r\nweather=1/1/2020\r\n"


def units(modules):
    """Valve records of modules 1..modules, every valve in use."""
    lines = ["[ZONVELUNITS]"]
    for m in range(1, modules + 1):
        for v in range(1, 9):
            uid = (m - 1) * 8 + v
            code = "%02X" % uid if uid < 256 else "00"
            lines.append(f"NET:{m}:{v}={m}~{code}~0~True~False~~False~~~Garden")
    return "\r\n".join(lines) + "\r\n"


def write_config(app, zonvelnet="", extra=""):
    cfg = os.path.join(app, "Config")
    os.makedirs(cfg, exist_ok=True)
    with open(os.path.join(cfg, "tvxXap.ini"), "w", newline="") as f:
        f.write(XAP_INI)
    with open(os.path.join(cfg, "tvxXapZonvelNet.ini"), "w", newline="") as f:
        f.write("[ZONVELNET]\r\n" + zonvelnet + extra)


def gateway(app, *extra):
    return Proc([GATEWAY, "--app-dir", app, "--headless"] + list(extra), "stderr")


def started(gw, seconds=20):
    if not gw.wait_for("started in", seconds):
        raise RuntimeError("gateway did not start: " + "\n".join(gw.texts()[-20:]))


def xap_port(gw):
    if not gw.wait_for("Using xAP port", 20):
        raise RuntimeError("gateway did not bind xAP")
    return int([t for t in gw.texts() if "Using xAP port" in t][0].split("port")[1])


def timed_stop(gw, sig=signal.SIGTERM, limit=10):
    """Sends sig and waits; returns (exit code or None when it had to be killed, seconds)."""
    t0 = time.monotonic()
    gw.p.send_signal(sig)
    try:
        rc = gw.p.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        gw.p.kill()
        gw.p.wait()
        rc = None
    return rc, time.monotonic() - t0


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def ini_path(app):
    return os.path.join(app, "Config", "tvxXapZonvelNet.ini")


def whole(data, valves, filler):
    """A saved settings file holds every valve record and every filler key, and its last line is complete."""
    if not data or not data.endswith(b"\r\n"):
        return False
    return data.count(b"\r\nNET:") == valves and data.count(b"\r\nK") == filler


def case_kill_during_save(kills, rng):
    """SIGKILL at random moments of the shutdown save: the file and its _bck are each always whole."""
    modules, filler = 32, 20000
    with tempfile.TemporaryDirectory() as app:
        fill = "[FILLER]\r\n" + "".join(f"K{i:05d}={'x' * 80}\r\n" for i in range(filler))
        write_config(app, extra=units(modules) + fill)
        path = ini_path(app)
        # Clean stops first: they save both files whole, and show when the save runs (from the first change
        # in Config to the file's replacement); the kills land in that stretch of time.
        cfg = os.path.dirname(path)

        def state():
            names = sorted(os.listdir(cfg))
            return names, [(st.st_ino, st.st_size, st.st_mtime_ns) for st in (os.stat(os.path.join(cfg, n)) for n in names)]

        begins, ends = [], []
        for _ in range(3):
            gw = gateway(app)
            started(gw)
            inode = os.stat(path).st_ino
            before = state()
            t0 = time.monotonic()
            gw.p.send_signal(signal.SIGTERM)
            begin = None
            while gw.p.poll() is None:
                try:
                    if begin is None and state() != before:
                        begin = time.monotonic() - t0
                    if os.stat(path).st_ino != inode:
                        break
                except FileNotFoundError:  # a rename in progress
                    pass
            ends.append(time.monotonic() - t0)
            begins.append(begin if begin is not None else 0.0)
            rc = gw.p.wait(timeout=10)
        check(rc == 0 and whole(read(path), modules * 8, filler) and whole(read(path + "_bck"), modules * 8, filler),
              f"kill loop: a clean stop saves both files whole (save from {min(begins) * 1000:.1f} to "
              f"{max(ends) * 1000:.1f} ms after SIGTERM)")
        first, last = max(0.0, min(begins) - 0.002), max(ends) + 0.002
        broken_main = broken_bck = 0
        for i in range(kills):
            gw = gateway(app)
            started(gw)
            bck = os.stat(path + "_bck")
            gw.p.send_signal(signal.SIGTERM)
            if i % 2:
                time.sleep(rng.uniform(first, last))  # a random moment of the save: nothing marks one
            else:
                # The other half kill the moment the backup starts to change.
                while gw.p.poll() is None:
                    try:
                        now = os.stat(path + "_bck")
                        if (now.st_ino, now.st_size, now.st_mtime_ns) != (bck.st_ino, bck.st_size, bck.st_mtime_ns):
                            break
                    except FileNotFoundError:
                        break
            gw.p.kill()
            gw.p.wait()
            broken_main += not whole(read(path), modules * 8, filler)
            broken_bck += not whole(read(path + "_bck"), modules * 8, filler)
        print(f"     {kills} kills, half {first * 1000:.1f} to {last * 1000:.1f} ms after SIGTERM, half as the _bck "
              f"changes: main file broken {broken_main} times, _bck broken {broken_bck} times")
        check(broken_main == 0 and broken_bck == 0, "kill loop: neither file is ever empty or cut short")
        gw = gateway(app)
        started(gw)
        timed_stop(gw)
        left = [n for n in os.listdir(os.path.join(app, "Config")) if n.endswith(".tmp")]
        check(not left, f"kill loop: left-over temporary files are removed by the next save ({left})")


def case_damaged_main_file():
    """A main file that is missing or empty while its _bck holds records: the _bck is loaded and survives."""
    for damage in ("empty", "missing"):
        with tempfile.TemporaryDirectory() as app:
            write_config(app, "DebugLog=True\r\n", units(2))
            path = ini_path(app)
            good = read(path)
            os.rename(path, path + "_bck")
            if damage == "empty":
                open(path, "wb").close()
            gw = gateway(app)
            started(gw)
            rc, _ = timed_stop(gw)
            said = [t for t in gw.texts() if "_bck" in t and "tvxXapZonvelNet.ini" in t]
            check(rc == 0 and bool(said), f"{damage} main file: the debug log says the _bck was loaded ({said[:1]})")
            check(whole(read(path), 16, 0), f"{damage} main file: the valves are saved back into it")
            check(read(path + "_bck") == good, f"{damage} main file: the good _bck is kept as it was")


def send_weather(port, value):
    msg = ("xap-header\n{\nv=12\nhop=1\nuid=FF123400\nclass=Weather.Report\nsource=acme.weather.station\n}\n"
           f"Outside\n{{\nTemp={value}\n}}\n")
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.sendto(msg.encode(), ("127.0.0.1", port))


def case_message_right_before_sigterm(rounds, rng):
    """A message of interest that arrives just before SIGTERM is in the file after it."""
    for delay in (0.0, 0.02):
        saved = 0
        with tempfile.TemporaryDirectory() as app:
            write_config(app, extra=WEATHER_FILTER)
            for r in range(rounds):
                gw = gateway(app)
                port = xap_port(gw)
                started(gw)
                value = f"{rng.randrange(10 ** 9)}"
                send_weather(port, value)
                if delay:
                    time.sleep(delay)  # the case's gap between the message and SIGTERM
                rc, _ = timed_stop(gw)
                saved += rc == 0 and f"weather.outside.Temp={value}\r\n".encode() in (read(ini_path(app)) or b"")
        check(saved == rounds, f"message {delay * 1000:.0f} ms before SIGTERM: saved {saved} of {rounds}")


def listing(app):
    out = {}
    for root, dirs, files in os.walk(app):
        for n in dirs + files:
            p = os.path.join(root, n)
            st = os.lstat(p)
            out[p] = (st.st_size, st.st_mtime_ns)
    return out


def case_second_instance():
    """A second gateway on the same folder names the running one, exits non-zero and touches nothing."""
    with tempfile.TemporaryDirectory() as app:
        write_config(app, extra=units(1))
        first = gateway(app)
        started(first)
        time.sleep(0.2)  # the first gateway's last start-up writes land (nothing says when they have)
        before = listing(app)
        second = subprocess.run([GATEWAY, "--app-dir", app, "--headless"], capture_output=True, timeout=20)
        err = second.stderr.decode("latin-1")
        check(second.returncode != 0, f"second instance: exits with a non-zero code ({second.returncode})")
        check(str(first.p.pid) in err, f"second instance: names the process that holds the folder ({err.strip()})")
        check(listing(app) == before, "second instance: the application folder is left untouched")
        check(first.p.poll() is None, "second instance: the first gateway runs on")
        rc, _ = timed_stop(first)
        check(rc == 0, "second instance: the first gateway ends normally")
        again = gateway(app)
        started(again)
        rc, _ = timed_stop(again)
        check(rc == 0, "second instance: the folder is free again once the first has ended")


def case_sigterm_while_bridge_is_gone():
    """SIGTERM ends the gateway in under 2 s while it reconnects a lost bridge, with the usual saves."""
    with tempfile.TemporaryDirectory() as app:
        sim = Proc([os.path.join(BIN, "zonvel-sim"), "--modules", "1", "--tcp", "0"])
        try:
            if not sim.wait_for("ready", 5):
                raise RuntimeError("simulator did not start")
            port = [t for t in sim.texts() if t.startswith("tcp 127.0.0.1:")][0].split(":")[1]
            write_config(app, f"SerialIP=127.0.0.1\r\nZonvelPort={port}\r\n", units(1))
            gw = gateway(app)
            started(gw)
            check(sim.wait_for("cmd 40 01 F0", 5), "bridge gone: the module was polled through the bridge")
        finally:
            sim.stop()
        check(gw.wait_for("UPB PIM IP Connection Closed", 5), "bridge gone: the gateway saw the bridge close")
        # Its first attempt to connect again has failed: it waits the 2 s until the next one now.
        check(gw.wait_for("UPB PIM Winsock1_Error", 5), "bridge gone: the gateway tries to connect again")
        rc, took = timed_stop(gw, limit=20)
        check(rc == 0 and took < 2.0, f"bridge gone: SIGTERM ends it with 0 in under 2 s (rc {rc}, {took:.2f} s)")
        check(b"\r\nNET:1:1=" in (read(ini_path(app)) or b""), "bridge gone: the valves were saved")


def case_sigterm_during_startup():
    """A SIGTERM while start-up waits for a bridge that is not there is not lost."""
    with tempfile.TemporaryDirectory() as app:
        write_config(app, f"SerialIP=127.0.0.1\r\nZonvelPort={free_port()}\r\n", units(1) + WEATHER_FILTER)
        gw = gateway(app)
        check(gw.wait_for("UPB PIM Winsock1_Error", 20), "start-up: waiting for the bridge")
        rc, took = timed_stop(gw, limit=60)
        check(rc == 0 and took < 2.0, f"start-up: SIGTERM ends it with 0 in under 2 s (rc {rc}, {took:.2f} s)")
        data = read(ini_path(app)) or b""
        check(b"[ZONVELUNITS]\r\nNET:1:1=" in data and b"weather=" in data, "start-up: valves and tags were saved")


LOOP_SCRIPT = ('Sub Main(tag)\r\nWriteLog "script", "Main(" & tag & ")"\r\nIf tag = "loop" Then\r\nDo\r\nLoop\r\n'
               'End If\r\nEnd Sub\r\n')


def case_sigterm_while_a_script_loops(rng):
    """SIGTERM while the main script loops ends the gateway at once (not after the script's 90 s time-out),
    with the usual saves, the message that started the script included."""
    with tempfile.TemporaryDirectory() as app:
        write_config(app, extra=units(1) + "[RECEIVED]\r\nacme.test.loop~Loop.Now=loop;spin\r\n"
                                           "[DEVICES]\r\nloop=1/1/2020\r\n")
        os.makedirs(os.path.join(app, "Scripts"))
        with open(os.path.join(app, "Scripts", "xaptvxZonvelNet.txt"), "w", newline="") as f:
            f.write(LOOP_SCRIPT)
        gw = gateway(app)
        port = xap_port(gw)
        started(gw)
        value = str(rng.randrange(10 ** 9))
        msg = ("xap-header\n{\nv=12\nhop=1\nuid=FF123500\nclass=Loop.Now\nsource=acme.test.loop\n}\n"
               f"go\n{{\nx={value}\n}}\n")
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(msg.encode(), ("127.0.0.1", port))
        check(gw.wait_for("[script] Main(loop)", 10), "script loop: the main script is looping")
        time.sleep(0.2)  # deep in the loop: SIGTERM must not wait for the script's time-out
        rc, took = timed_stop(gw, limit=120)
        check(rc == 0 and took < 2.0, f"script loop: SIGTERM ends it with 0 in under 2 s (rc {rc}, {took:.2f} s)")
        data = read(ini_path(app)) or b""
        check(f"loop.go.x={value}\r\n".encode() in data and b"\r\nNET:1:1=" in data,
              "script loop: the message and the valves were saved")


CASES = {
    "kill": lambda a, rng: case_kill_during_save(a.kills, rng),
    "damaged": lambda a, rng: case_damaged_main_file(),
    "message": lambda a, rng: case_message_right_before_sigterm(a.rounds, rng),
    "second": lambda a, rng: case_second_instance(),
    "bridge": lambda a, rng: case_sigterm_while_bridge_is_gone(),
    "startup": lambda a, rng: case_sigterm_during_startup(),
    "script": lambda a, rng: case_sigterm_while_a_script_loops(rng),
}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--kills", type=int, default=12, help="kills during a save (default 12)")
    ap.add_argument("--rounds", type=int, default=4, help="messages per delay before SIGTERM (default 4)")
    ap.add_argument("--seed", type=int, default=None, help="seed of the random delays (default: random, printed)")
    ap.add_argument("--only", default="", help="comma-separated cases: " + ",".join(CASES))
    a = ap.parse_args()
    seed = a.seed if a.seed is not None else random.randrange(1 << 30)
    print(f"seed {seed}")
    rng = random.Random(seed)
    run_cases((name, lambda name=name: CASES[name](a, rng)) for name in (a.only.split(",") if a.only else CASES))


if __name__ == "__main__":
    main()
