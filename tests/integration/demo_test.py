#!/usr/bin/env python3
"""What the README shows a new user, tried on a copy of demo-template/ as ./run sets it up (hub, two
simulated modules on a pseudo-terminal, the gateway), in a private network namespace: a query of every
valve prints all 16 answers and ends once they stop; the status page at the README's address lists the 16
named valves; the worked message-of-interest example lands in the
INI file; commands that do nothing say why on standard error; the tools refuse bad arguments."""

import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.request

from zntest import BIN, Proc, check, failures, start_hub, xap_handled

SOURCE = os.environ.get("ZN_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))


def run(*args, timeout=30):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=timeout)


def xap(*args, timeout=30):
    return run(os.path.join(BIN, "xap"), *args, timeout=timeout)


def point_comport_at(ini, line):
    text = open(ini, newline="", encoding="latin-1").read()
    text = re.sub(r"(?m)^1=.*$", "1=" + line, text, count=1)
    open(ini, "w", newline="", encoding="latin-1").write(text)


def case_tools():
    r = xap("listen", "--wait", "abc")
    check(r.returncode == 2 and "--wait needs a number of seconds" in r.stderr,
          f"xap listen --wait abc is refused ({r.returncode}: {r.stderr.strip()})")
    r = run(os.path.join(BIN, "xaptvxZonvelNet"), "--app-dir")
    check(r.returncode == 2 and "--app-dir needs a value" in r.stderr,
          f"gateway --app-dir without a value says so ({r.returncode}: {r.stderr.strip()})")
    r = xap("bsc-cmd", "tvx.ZonvelNet.*:>", "99", "onn")
    check("warning: 'onn' is not a BSC state" in r.stderr, f"xap bsc-cmd warns about 'onn' ({r.stderr.strip()})")
    r = xap("--help")
    check("off\n        for every other state, toggle included" in r.stdout, "xap --help says toggle means off")


def case_demo(d):
    shutil.copytree(os.path.join(SOURCE, "demo-template"), d, dirs_exist_ok=True)
    link = os.path.join(d, "zonvel-line")
    hub = start_hub("--address", "127.0.0.1")
    sim = Proc([os.path.join(BIN, "zonvel-sim"), "--modules", "1,2", "--pace", "--link", link])
    procs = [hub, sim]
    try:
        if not sim.wait_for("ready", 5):
            raise RuntimeError("simulator did not start: " + "\n".join(sim.texts()))
        point_comport_at(os.path.join(d, "Config", "tvxXapZonvelNet.ini"), link)
        # The users-and-menus database, as ./run builds it.
        db = sqlite3.connect(os.path.join(d, "Config", "menus.db"))
        for script in ("scripts/menus-schema.sql", "demo-template/menus-demo.sql"):
            with open(os.path.join(SOURCE, script)) as f:
                db.executescript(f.read())
        db.commit()
        db.close()
        gw = Proc([os.path.join(BIN, "xaptvxZonvelNet"), "--app-dir", d, "--headless"], "stderr")
        procs.insert(0, gw)
        if not gw.wait_for("Using xAP port", 20):
            raise RuntimeError("gateway did not bind: " + "\n".join(gw.texts()))
        sim.wait_for("cmd 40 02 F0", 5)

        # The README's query of every valve: all 16 answers, and the tool ends once they have stopped.
        t0 = time.monotonic()
        r = xap("bsc-query", "tvx.ZonvelNet.*:>", "--wait", "10")
        took = time.monotonic() - t0
        answers = r.stdout.count("class=xAPBSC.Info")
        check(answers == 16, f"bsc-query --wait 10 prints the answers of all 16 valves ({answers})")
        check(took < 8, f"bsc-query ends about a second after the last answer ({took:.1f} s)")

        # The README's status page shows every named valve with its switch.
        page = urllib.request.urlopen("http://127.0.0.1:8016/status", timeout=10).read().decode("latin-1")
        ini = open(os.path.join(d, "Config", "tvxXapZonvelNet.ini"), encoding="latin-1").read()
        tags = re.findall(r"(?m)^NET:\d+:\d+=(?:[^~]*~){5}([^~]*)~", ini)
        shown = [t for t in tags if f"value='{t}'" in page]
        check(len(tags) == 16 and shown == tags, f"the status page lists the demo's 16 named valves ({len(shown)})")
        check(page.count("value='ON'") == 16, f"each valve has its ON button ({page.count(chr(39) + 'ON' + chr(39))})")

        # Commands that do nothing say why, one line each on standard error.
        for valve in ("01", "02", "03", "04", "05"):
            xap("bsc-cmd", "tvx.ZonvelNet.*:>", valve, "on")
        check(gw.wait_for("Unable to Set 05 ON due to ON limit of 4 valves", 10),
              "the fifth valve of a module is refused, and the journal says so")
        xap("bsc-cmd", "tvx.ZonvelNet.*:>", "7Z", "on")
        check(gw.wait_for("no valve has the ID 7Z", 5), "an unknown ID is reported")
        xap("bsc-cmd", "tvx.ZonvelNet.*", "01", "off")
        check(gw.wait_for("has no sub-address", 5), "a command without a sub-address is reported")
        xap("bsc-cmd", "tvx.ZonvelNet.*:>", "*", "off")

        # The worked example of a message of interest: declared in [RECEIVED] with its tag in [DEVICES].
        r = xap("send", "--source", "acme.weather.roof", "--class", "weather.report", "--section", "weather",
                "Temp=20", "Wind=12")
        check(r.returncode == 0, "xap send of the weather report")
        check(xap_handled(hub), "the gateway has handled the weather report (its echo answer came after it)")
        rc = gw.stop()
        check(rc == 0, f"the gateway ends with 0 on SIGTERM ({rc})")
        ini = open(os.path.join(d, "Config", "tvxXapZonvelNet.ini"), encoding="latin-1").read()
        check(re.search(r"(?m)^Roof=[^;\r\n]+;weather\.Temp;weather\.Wind\r?$", ini) is not None,
              "[DEVICES] holds the tag with its last change and keys")
        check("Roof.weather.Temp=20" in ini and "Roof.weather.Wind=12" in ini,
              "[DEVICE MESSAGES] holds the values")
    finally:
        for p in procs:
            p.stop()


if __name__ == "__main__":
    try:
        case_tools()
        with tempfile.TemporaryDirectory() as d:
            case_demo(d)
    except Exception as e:
        check(False, f"exception: {e}")
    sys.exit(1 if failures else 0)
