#!/usr/bin/env python3
"""--web-user and --remove-web-user against a folder that a gateway is running on: each is refused with
exit 3, a message naming the gateway's process and saying to stop it first, and the INI file untouched;
once the gateway has stopped both work, and a removed user stays removed through the next gateway's run
(a running gateway writes its own copy of the file back at its shutdown, so a change made beside it
would have been undone)."""

import os
import subprocess
import tempfile

from zntest import BIN, Proc, check, free_port, require_binaries, run_cases

PROGRAM = os.path.join(BIN, "xaptvxZonvelNet")


def prepare(app):
    cfg = os.path.join(app, "Config")
    os.makedirs(cfg, exist_ok=True)
    with open(os.path.join(cfg, "tvxXap.ini"), "w", newline="") as f:
        f.write("[INTERFACE]\r\nInterfaceAddress=127.0.0.2\r\nBroadcastAddress=127.0.0.1\r\n")
    # One valve, so the gateway's shutdown writes the file (its last-change data) from its own copy.
    with open(os.path.join(cfg, "tvxXapZonvelNet.ini"), "w", newline="") as f:
        f.write(f"[ZONVELNET]\r\nServerPort={free_port()}\r\n[SETTINGS]\r\nusesecurity=BASIC\r\n"
                "[ZONVELUNITS]\r\nNET:1:1=1~01~0~True~False~~False~~~Garden\r\n")


def command(app, *args, password="rain or shine"):
    return subprocess.run([PROGRAM, "--app-dir", app, *args], input=password + "\n", capture_output=True,
                          text=True, timeout=30)


def ini_bytes(app):
    with open(os.path.join(app, "Config", "tvxXapZonvelNet.ini"), "rb") as f:
        return f.read()


def users(app):
    """The users with a stored record: name (lower case) to record."""
    found, section = {}, ""
    for line in ini_bytes(app).decode("latin-1").splitlines():
        if line.startswith("["):
            section = line.strip("[]").upper()
        elif section == "WEBUSERS" and "=" in line:
            name, record = line.split("=", 1)
            if record:
                found[name.lower()] = record
    return found


def start(app):
    gw = Proc([PROGRAM, "--app-dir", app, "--headless"], "stderr")
    if not gw.wait_for("started in", 30):
        gw.stop()
        raise AssertionError("the gateway did not start: " + "\n".join(gw.texts()[-5:]))
    return gw


def case_refused_while_running_then_done_after_stop():
    with tempfile.TemporaryDirectory() as app:
        prepare(app)
        r = command(app, "--web-user", "bob", "--level", "5")
        check(r.returncode == 0 and "bob" in users(app), f"bob is added while no gateway runs ({r.stderr})")
        gw = start(app)
        try:
            pid = gw.p.pid
            for args in (("--web-user", "anna", "--level", "7"), ("--remove-web-user", "bob"),
                         ("--web-user", "bob", "--level", "1")):
                before = ini_bytes(app)
                r = command(app, *args)
                what = " ".join(args)
                check(r.returncode == 3, f"{what}: exit 3 while a gateway runs (got {r.returncode})")
                check(f"process {pid}" in r.stderr, f"{what}: the message names the gateway's process {pid} "
                                                    f"({r.stderr.strip()!r})")
                check("Stop the gateway first" in r.stderr and "changed nothing" in r.stderr,
                      f"{what}: the message says nothing changed and to stop the gateway first")
                check(ini_bytes(app) == before, f"{what}: the INI file is unchanged")
            check(gw.p.poll() is None, "the gateway goes on running")
        finally:
            rc = gw.stop()
        check(rc == 0, f"the gateway stops with 0 (got {rc})")
        stored = users(app)
        check(set(stored) == {"bob"} and stored["bob"].startswith("5;"),
              f"after the gateway's shutdown save the users are as before: bob with level 5 ({stored})")

        r = command(app, "--web-user", "anna", "--level", "7")
        check(r.returncode == 0 and "Saved the web user anna" in r.stdout,
              f"--web-user works once the gateway has stopped ({r.stderr})")
        r = command(app, "--remove-web-user", "bob")
        check(r.returncode == 0 and "Removed the web user bob" in r.stdout,
              f"--remove-web-user works once the gateway has stopped ({r.stderr})")
        check(set(users(app)) == {"anna"}, f"anna is stored and bob is gone ({sorted(users(app))})")

        gw = start(app)
        rc = gw.stop()
        check(rc == 0, f"the next gateway runs and stops with 0 (got {rc})")
        check(set(users(app)) == {"anna"}, f"bob stays removed through the next gateway's run ({sorted(users(app))})")


if __name__ == "__main__":
    require_binaries("xaptvxZonvelNet")
    run_cases([("web-user command", case_refused_while_running_then_done_after_stop)])
