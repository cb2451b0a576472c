#!/usr/bin/env python3
"""--api-token and --remove-api-token: a token is printed alone on standard output, only its SHA-256 is
stored, a second --api-token of the name replaces it, and a removed one is gone from the file. While a
gateway runs on the folder both are refused with exit 3 and the INI file untouched (a running gateway
writes its own copy of the file back at its shutdown, which would undo the change)."""

import hashlib
import os
import re
import subprocess
import tempfile

from zntest import BIN, Proc, check, free_port, require_binaries, run_cases

PROGRAM = os.path.join(BIN, "xaptvxZonvelNet")
TOKEN = re.compile(r"[A-Za-z0-9_-]{43}")


def prepare(app):
    cfg = os.path.join(app, "Config")
    os.makedirs(cfg, exist_ok=True)
    with open(os.path.join(cfg, "tvxXap.ini"), "w", newline="") as f:
        f.write("[INTERFACE]\r\nInterfaceAddress=127.0.0.2\r\nBroadcastAddress=127.0.0.1\r\n")
    # One valve, so the gateway's shutdown writes the file (its last-change data) from its own copy.
    with open(os.path.join(cfg, "tvxXapZonvelNet.ini"), "w", newline="") as f:
        f.write(f"[ZONVELNET]\r\nServerPort={free_port()}\r\n"
                "[ZONVELUNITS]\r\nNET:1:1=1~01~0~True~False~~False~~~Garden\r\n")


def command(app, *args):
    return subprocess.run([PROGRAM, "--app-dir", app, *args], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=30)


def ini_bytes(app):
    with open(os.path.join(app, "Config", "tvxXapZonvelNet.ini"), "rb") as f:
        return f.read()


def tokens(app):
    """The stored token lines: name (lower case) to record."""
    found, section = {}, ""
    for line in ini_bytes(app).decode("latin-1").splitlines():
        if line.startswith("["):
            section = line.strip("[]").upper()
        elif section == "APITOKENS" and "=" in line:
            name, record = line.split("=", 1)
            found[name.lower()] = record
    return found


def sha256(token):
    return hashlib.sha256(token.encode("ascii")).hexdigest()


def made(app, *args):
    """Runs --api-token; the token it printed, after checking that it printed nothing else."""
    r = command(app, *args)
    what = " ".join(args)
    check(r.returncode == 0, f"{what}: exit 0 (got {r.returncode}: {r.stderr.strip()!r})")
    lines = r.stdout.split("\n")
    check(len(lines) == 2 and lines[1] == "" and TOKEN.fullmatch(lines[0]),
          f"{what}: standard output is the token alone on one line ({r.stdout!r})")
    for text in ("shown this once", "SHA-256", "Authorization: Bearer <token>"):
        check(text in r.stderr, f"{what}: standard error says {text!r} ({r.stderr!r})")
    check(lines[0] not in r.stderr, f"{what}: the token is not repeated on standard error")
    return lines[0]


def start(app):
    gw = Proc([PROGRAM, "--app-dir", app, "--headless"], "stderr")
    if not gw.wait_for("started in", 30):
        gw.stop()
        raise AssertionError("the gateway did not start: " + "\n".join(gw.texts()[-5:]))
    return gw


def case_made_replaced_and_removed():
    with tempfile.TemporaryDirectory() as app:
        prepare(app)
        panel = made(app, "--api-token", "panel")
        reader = made(app, "--api-token", "grafana.reader", "--read-only")
        check(panel != reader, "two tokens differ")
        stored = tokens(app)
        check(stored == {"panel": "rw;sha256;" + sha256(panel), "grafana.reader": "ro;sha256;" + sha256(reader)},
              f"the file holds each token's access and SHA-256 ({stored})")
        text = ini_bytes(app).decode("latin-1")
        check(panel not in text and reader not in text, "the file holds no token itself")
        check("Garden" in text, "the rest of the file is kept")

        again = made(app, "--api-token", "panel", "--read-only")
        check(again != panel, "a second --api-token of the name makes a new token")
        check(tokens(app)["panel"] == "ro;sha256;" + sha256(again), "it replaces the first one, read-only now")

        r = command(app, "--remove-api-token", "panel")
        check(r.returncode == 0 and r.stdout == "" and "Removed the API token panel" in r.stderr,
              f"--remove-api-token removes it ({r.returncode}, {r.stdout!r}, {r.stderr!r})")
        check(set(tokens(app)) == {"grafana.reader"}, f"only the other token is left ({tokens(app)})")

        before = ini_bytes(app)
        for args, rc, text in ((("--remove-api-token", "panel"), 1, "there is no API token 'panel'"),
                               (("--api-token", "two words"), 2, "1 to 64 letters"),
                               (("--read-only",), 2, "--read-only goes with --api-token NAME"),
                               (("--api-token", "x", "--remove-api-token", "y"), 2, "one at a time")):
            r = command(app, *args)
            what = " ".join(args)
            check(r.returncode == rc, f"{what}: exit {rc} (got {r.returncode})")
            check(text in r.stderr and r.stdout == "", f"{what}: says {text!r} on standard error only "
                                                        f"({r.stdout!r}, {r.stderr!r})")
            check(ini_bytes(app) == before, f"{what}: the INI file is unchanged")


def case_refused_while_running():
    with tempfile.TemporaryDirectory() as app:
        prepare(app)
        kept = made(app, "--api-token", "panel")
        gw = start(app)
        try:
            pid = gw.p.pid
            for args in (("--api-token", "phone"), ("--api-token", "panel", "--read-only"),
                         ("--remove-api-token", "panel")):
                before = ini_bytes(app)
                r = command(app, *args)
                what = " ".join(args)
                check(r.returncode == 3, f"{what}: exit 3 while a gateway runs (got {r.returncode})")
                check(r.stdout == "", f"{what}: no token is printed ({r.stdout!r})")
                check(f"process {pid}" in r.stderr and "Stop the gateway first" in r.stderr
                      and "changed nothing" in r.stderr,
                      f"{what}: the message names process {pid}, says nothing changed and to stop the gateway "
                      f"first ({r.stderr.strip()!r})")
                check(ini_bytes(app) == before, f"{what}: the INI file is unchanged")
            check(gw.p.poll() is None, "the gateway goes on running")
        finally:
            rc = gw.stop()
        check(rc == 0, f"the gateway stops with 0 (got {rc})")
        check(tokens(app) == {"panel": "rw;sha256;" + sha256(kept)},
              f"after the gateway's shutdown save the tokens are as before ({tokens(app)})")
        r = command(app, "--remove-api-token", "panel")
        check(r.returncode == 0 and tokens(app) == {}, f"once it has stopped the token can be removed ({r.stderr})")


if __name__ == "__main__":
    require_binaries("xaptvxZonvelNet")
    run_cases([("made, replaced and removed", case_made_replaced_and_removed),
               ("refused while a gateway runs", case_refused_while_running)])
