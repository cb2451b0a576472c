#!/usr/bin/env python3
"""The desktop shell as a user meets it, in a private network namespace: the real gateway on an Xvfb
display with a tray host (trayer), two zonvel-sim lines, xap-hub and tools/xap; xdotool clicks and
types, xclip reads what the windows show.

- The icon appears in the tray; a left and a right click each pop the menu up.
- Browser and Help hand the gateway's status page and help PDF to the desktop's opener (xdg-open); the
  PDF comes from the gateway's web server; System Config does nothing.
- GUI opens the setup dialog with the INI file's values; a new port typed there and the dialog closed
  moves the line (the second simulator is asked for the module's state) and rewrites the file, the old
  one kept as _bck.
- IO Window shows the echo lines of a valve switched over xAP.
- Exit ends the program with 0, the valve's state and the tags saved; the hub drops its port at once.
- Without a tray the gateway says so once and runs on; the icon appears when a tray starts.
- Under a stream of 1000 echo lines a second the open echo window keeps the gateway under 20% of a
  core and shows the newest line (--perf SECONDS also measures the closed window, for the figures).

ZN_SCREENSHOTS=DIR keeps the pictures of the menu, the dialog and the echo window there."""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

from zntest import (BIN, SANITIZED, Desktop, Proc, check, cpu_seconds, failures, free_port, joined, require_binaries,
                    start_hub, xap_handled)

SOURCE = os.environ.get("ZN_SOURCE", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
HELP_PDF = os.path.join(BIN, "..", "html", "Help", "xaptvxZonvelNet", "xaptvxZonvelNet.pdf")
GATEWAY = os.path.join(BIN, "xaptvxZonvelNet")

# Menu items, counted with the Down key from the top (the separator is skipped).
BROWSER, GUI, SYSTEM_CONFIG, IO_WINDOW, HELP, EXIT = 1, 2, 3, 5, 6, 7

UNITS = ("[ZONVELUNITS]\r\n"
         "NET:1:1=1~01~0~True~False~Rose~False~~~Garden\r\n"
         "NET:1:2=1~02~0~True~False~Hedge~False~~~Garden\r\n")


def prepare(app, zonvelnet, comports="", extra=""):
    cfg = os.path.join(app, "Config")
    os.makedirs(cfg, exist_ok=True)
    with open(os.path.join(cfg, "tvxXap.ini"), "w", newline="") as f:
        f.write("[INTERFACE]\r\nInterfaceAddress=127.0.0.2\r\nBroadcastAddress=127.0.0.1\r\n")
    with open(os.path.join(cfg, "tvxXapZonvelNet.ini"), "w", newline="") as f:
        f.write(comports + "[ZONVELNET]\r\n" + zonvelnet + extra + UNITS)
    shutil.copytree(os.path.join(SOURCE, "html"), os.path.join(app, "HTML"), dirs_exist_ok=True)
    if os.path.isfile(HELP_PDF):
        shutil.copy(HELP_PDF, os.path.join(app, "HTML", "Help", "xaptvxZonvelNet"))


def read_ini(app, name="tvxXapZonvelNet.ini"):
    with open(os.path.join(app, "Config", name), encoding="latin-1", newline="") as f:
        return f.read()


class World:
    """The display, the tray, the hub and a fake desktop opener that records what it is asked to open."""

    def __init__(self, d):
        self.d = d
        self.desk = Desktop(d)
        self.hub = start_hub("--address", "127.0.0.1")
        self.opener = os.path.join(d, "opener")
        os.makedirs(self.opener)
        self.opened = os.path.join(d, "opened.txt")
        with open(os.path.join(self.opener, "xdg-open"), "w") as f:
            f.write(f"#!/bin/sh\necho \"$@\" >> '{self.opened}'\n")
        os.chmod(os.path.join(self.opener, "xdg-open"), 0o755)

    def gateway(self, app):
        env = dict(self.desk.env)
        env["PATH"] = self.opener + os.pathsep + env.get("PATH", "/usr/bin:/bin")
        return Proc([GATEWAY, "--app-dir", app, "--echo"], "stderr", env=env)

    def opened_urls(self):
        if not os.path.exists(self.opened):
            return []
        with open(self.opened) as f:
            return f.read().split()

    def stop(self):
        self.hub.stop()
        self.desk.stop()


def icon_window(desk):
    """The gateway's tray icon: its small window inside the tray."""
    for w in desk.search("--classname", "xaptvxZonvelNet"):
        _, _, width, height = desk.geometry(w)
        if width <= 64 and height <= 64:
            return w
    return None


WINDOW_TITLES = ("Zonvel Net Setup", "UPB Data Monitor Window")


def menu_window(desk, icon):
    """The popup menu: a visible window of the gateway other than the icon, the dialog and the echo window."""
    for w in desk.search("--classname", "xaptvxZonvelNet"):
        if w != icon and desk.xdo("getwindowname", str(w)).strip() not in WINDOW_TITLES:
            return w
    return None


def named_window(desk, title):
    found = desk.search("--name", f"^{title}$")
    return found[0] if found else None


def pop_menu(desk, icon, button=1):
    desk.click(icon, button)
    return desk.wait(lambda: menu_window(desk, icon), 5)


def choose(desk, icon, item):
    """Pops the menu up with a left click and chooses the item with the keyboard."""
    menu = pop_menu(desk, icon)
    if not menu:
        return False
    desk.xdo("mousemove", "2", "700")  # off the menu: the keys choose, not the pointer
    desk.keys(*(["Down"] * item), "Return")
    return desk.wait(lambda: menu_window(desk, icon) is None, 5)


def shot(desk, name, box=None):
    folder = os.environ.get("ZN_SCREENSHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        time.sleep(0.3)  # the windows' last redraw: nothing tells when X has drawn them
        check(desk.screenshot(os.path.join(folder, name), box), f"screenshot {name}")


def around(desk, windows, margin=12):
    """The box holding the windows, with a margin, inside the screen."""
    boxes = [desk.geometry(w) for w in windows]
    x0 = max(0, min(b[0] for b in boxes) - margin)
    y0 = max(0, min(b[1] for b in boxes) - margin)
    x1 = min(1024, max(b[0] + b[2] for b in boxes) + margin)
    y1 = min(768, max(b[1] + b[3] for b in boxes) + margin)
    return x0, y0, x1 - x0, y1 - y0


def xap(*args):
    return subprocess.run([os.path.join(BIN, "xap")] + list(args), capture_output=True, timeout=30)


def echo_text(desk, window, ok, seconds=5):
    """The echo window's text once ok(text) holds (the gateway may still be adding lines), else its last text."""
    desk.focus(window)
    text = [""]

    def read():
        text[0] = desk.copy_focused_text()
        return ok(text[0])
    desk.wait(read, seconds)
    return text[0]


def case_menu_dialog_echo_exit(world):
    desk, d = world.desk, world.d
    app = os.path.join(d, "app")
    one, two = os.path.join(d, "line1"), os.path.join(d, "line2")
    sim1 = Proc([os.path.join(BIN, "zonvel-sim"), "--modules", "1", "--link", one])
    sim2 = Proc([os.path.join(BIN, "zonvel-sim"), "--modules", "1", "--link", two])
    web = free_port()
    try:
        check(sim1.wait_for("ready", 5) and sim2.wait_for("ready", 5), "simulators ready")
        prepare(app, f"ZonvelPort=1\r\nServerPort={web}\r\nDebugLog=True\r\nBackground=Navy\r\n"
                     "StyleSheet=Garden.css\r\nUID=FF00AA00\r\nShowSetup=false\r\nShowInputLinks=true\r\n"
                     "ShowEPROM=0\r\nShowOnlyUsed=True\r\n",
                f"[COMPORTS]\r\n1={one}\r\n2={two}\r\n",
                "[RECEIVED]\r\nacme.weather.roof~weather.report=Roof;\r\n[DEVICES]\r\nRoof=\r\n")
        desk.start_tray()
        gw = world.gateway(app)
        try:
            check(gw.wait_for("started in", 20) and gw.count("(desktop)") == 1, "gateway started on the desktop")
            check(gw.wait_for("Using xAP port", 10), "gateway bound its xAP port")
            icon = desk.wait(lambda: icon_window(desk), 10)
            if not check(icon is not None, "the icon appears in the tray"):
                return
            check(gw.count("No system tray") == 0, "with a tray nothing is said about a missing one")

            # A left and a right click each pop the menu up.
            menu = pop_menu(desk, icon, 1)
            check(menu is not None, "a left click pops the menu up")
            if menu:
                shot(desk, "desktop-menu.png", around(desk, [icon, menu]))
                desk.keys("Escape")
                check(desk.wait(lambda: menu_window(desk, icon) is None, 5), "Escape closes the menu")
            check(pop_menu(desk, icon, 3) is not None, "a right click pops the menu up")
            desk.keys("Escape")
            desk.wait(lambda: menu_window(desk, icon) is None, 5)

            # Browser and Help go to the desktop's opener; System Config does nothing.
            check(choose(desk, icon, BROWSER), "Browser chosen")
            check(desk.wait(lambda: world.opened_urls(), 5) == [f"http://localhost:{web}/status"],
                  f"Browser opens the status page on port {web} ({world.opened_urls()})")
            check(choose(desk, icon, SYSTEM_CONFIG), "System Config chosen")
            check(choose(desk, icon, HELP), "Help chosen")
            help_url = f"http://localhost:{web}/Help/xaptvxZonvelNet/xaptvxZonvelNet.pdf"
            urls = desk.wait(lambda: world.opened_urls()[1:], 5)
            check(urls == [help_url], f"Help opens the help PDF, System Config nothing ({urls})")
            with urllib.request.urlopen(help_url.replace("localhost", "127.0.0.1"), timeout=10) as r:
                body = r.read()
            with open(HELP_PDF, "rb") as f:
                check(body.startswith(b"%PDF-") and body == f.read(), "the gateway serves the built help PDF")

            # GUI: the dialog shows the file's values; a new port moves the line.
            check(choose(desk, icon, GUI), "GUI chosen")
            dialog = desk.wait(lambda: named_window(desk, "Zonvel Net Setup"), 5)
            if check(dialog is not None, "GUI opens the setup dialog"):
                desk.focus(dialog)
                shown = []
                for i in range(11):
                    shown.append(desk.copy_focused_text())
                    if i == 0:
                        desk.keys("ctrl+a", "2")
                    desk.keys("Tab")
                expected = ["1", "", str(web), "True", "Navy", "Garden.css", "FF00AA00", "false", "true", "0",
                            "True"]
                check(shown == expected, f"the boxes show the INI values ({shown})")
                shot(desk, "desktop-setup.png", around(desk, [dialog]))
                desk.keys("Escape")
                check(desk.wait(lambda: named_window(desk, "Zonvel Net Setup") is None, 5), "the dialog closes")
                check(sim2.wait_for("cmd 40 01 F0 module 1 status", 10),
                      "the line moved to port 2: the second simulator is asked for the module's state")
                ini = read_ini(app)
                check("ZonvelPort=2\r\n" in ini and "ZonvelPort=1\r\n" in read_ini(app, "tvxXapZonvelNet.ini_bck"),
                      "the file says port 2, its _bck copy port 1")

            # A valve switched over xAP: the command on the new line, its echo lines in the IO Window.
            check(joined(world.hub, gw), "the hub relays to the gateway")
            xap("bsc-cmd", "tvx.ZonvelNet.*:>", "01", "on")
            check(sim2.wait_for("cmd 40 01 31 module 1 valve 1 on", 10), "valve 1 switched on the new line")
            check(choose(desk, icon, IO_WINDOW), "IO Window chosen")
            echo = desk.wait(lambda: named_window(desk, "UPB Data Monitor Window"), 5)
            if check(echo is not None, "IO Window opens the echo window"):
                shot(desk, "desktop-echo.png", around(desk, [echo]))
                shown = ("<Sent to ZonvelNet> 40 01 31    <", "<Sent to ZonvelNet> 40 01 F0    <")
                text = echo_text(desk, echo, lambda t: all(s in t for s in shown))
                check(all(s in text for s in shown), "the echo window shows the valve's command and status request")

            # A message of interest, then Exit: code 0, the valve and the tag saved.
            xap("send", "--source", "acme.weather.roof", "--class", "weather.report", "--section", "weather",
                "Temp=20")
            check(xap_handled(world.hub), "the gateway has handled the weather report (its echo answer came after it)")
            gone = world.hub.count("left (tvx.ZonvelNet.")
            check(choose(desk, icon, EXIT), "Exit chosen")
            try:
                rc = gw.p.wait(timeout=15)
            except subprocess.TimeoutExpired:
                rc = None
            check(rc == 0, f"Exit ends the gateway with 0 (got {rc})")
            check(world.hub.wait_for("left (tvx.ZonvelNet.", 5, n=gone + 1),
                  "Exit: the hub drops the gateway's port at once, on its xap-hbeat.stop")
            ini = read_ini(app)
            check("Roof.weather.Temp=20\r\n" in ini, "the tag is saved")
            net11 = [l for l in ini.split("\r\n") if l.startswith("NET:1:1=")]
            check(bool(net11) and "SprinklerON.gif" in net11[0], f"the valve is saved on ({net11})")
        finally:
            gw.stop()
    finally:
        sim1.stop()
        sim2.stop()
        world.desk.stop_tray()


def case_no_tray(world):
    desk, d = world.desk, world.d
    app = os.path.join(d, "notray")
    prepare(app, f"ServerPort={free_port()}\r\n")
    gw = world.gateway(app)
    try:
        check(gw.wait_for("started in", 20), "no tray: gateway started")
        check(gw.wait_for("No system tray on this desktop", 5), "no tray: the debug log says so")
        check(icon_window(desk) is None, "no tray: no icon")
        desk.start_tray()
        check(desk.wait(lambda: icon_window(desk), 10) is not None, "the icon appears when a tray starts")
        check(gw.count("No system tray") == 1, "no tray: said once")
        check(gw.p.poll() is None, "no tray: the gateway runs on")
    finally:
        rc = gw.stop()
        desk.stop_tray()
    check(rc == 0, f"no tray: SIGTERM ends with 0 (got {rc})")


class StrayBridge:
    """A serial-to-IP bridge whose line only carries noise: once the gateway connects, `rate` stray
    bytes a second, each of which the gateway discards with one echo line."""

    def __init__(self, rate):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        self.port = self.server.getsockname()[1]
        self.rate = rate
        self.sent = 0
        self.conn = None
        self.streaming = threading.Event()
        self.stop_flag = threading.Event()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        self.conn, _ = self.server.accept()

    def stream(self, seconds):
        """Sends noise for the time, paced in 10 ms steps; the last bytes mark the newest line."""
        step = self.rate // 100
        start = time.monotonic()
        n = 0
        while time.monotonic() - start < seconds:
            n += 1
            self.conn.sendall(b"\x00" * step)
            self.sent += step
            delay = start + n * 0.01 - time.monotonic()
            if delay > 0:
                time.sleep(delay)  # pacing of the stream
        # A marker and two more bytes: the gateway discards a byte once three wait.
        self.conn.sendall(b"\x7e\x00\x00")

    def close(self):
        if self.conn:
            self.conn.close()
        self.server.close()


def case_echo_stream(world, seconds, closed_too):
    desk, d = world.desk, world.d
    app = os.path.join(d, "stream")
    bridge = StrayBridge(1000)
    prepare(app, f"SerialIP=127.0.0.1\r\nZonvelPort={bridge.port}\r\nServerPort={free_port()}\r\n")
    desk.start_tray()
    env = dict(desk.env)
    gw = Proc([GATEWAY, "--app-dir", app], "stderr", env=env)
    figures = {}
    try:
        check(gw.wait_for("started in", 20), "stream: gateway started")
        icon = desk.wait(lambda: icon_window(desk), 10)
        check(desk.wait(lambda: bridge.conn is not None, 10), "stream: the gateway connected to the bridge")

        def measure(label):
            before = cpu_seconds(gw.p.pid)
            t0 = time.monotonic()
            bridge.stream(seconds)
            used = cpu_seconds(gw.p.pid) - before
            share = 100 * used / (time.monotonic() - t0)
            figures[label] = share
            print(f"     1000 echo lines/s for {seconds} s, echo window {label}: gateway CPU {share:.1f}% of a core")
            return share

        if closed_too:
            measure("closed")
        if check(icon is not None and choose(desk, icon, IO_WINDOW), "stream: IO Window chosen"):
            echo = desk.wait(lambda: named_window(desk, "UPB Data Monitor Window"), 5)
            share = measure("open")
            if not SANITIZED:
                check(share < 20,
                      f"stream: with the window open the gateway stays under 20% of a core ({share:.1f}%)")
            shot(desk, "desktop-echo-stream.png", around(desk, [echo]))

            def newest_last(text):
                lines = [l for l in text.split("\n") if l.strip()]
                return bool(lines) and lines[-1].startswith("<Sent to ZonvelNet> Discarded Response 7E")
            text = echo_text(desk, echo, newest_last)
            lines = [l for l in text.split("\n") if l.strip()]
            check(newest_last(text),
                  f"stream: the newest line is the window's last line ({lines[-1] if lines else None})")
    finally:
        rc = gw.stop()
        bridge.close()
        desk.stop_tray()
    check(rc == 0, f"stream: SIGTERM ends with 0 (got {rc})")
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--perf", type=float, metavar="SECONDS",
                        help="only the echo stream, window closed then open, SECONDS each (the figures)")
    args = parser.parse_args()
    require_binaries("xaptvxZonvelNet", "xap", "xap-hub", "zonvel-sim", "x11-screenshot")
    with tempfile.TemporaryDirectory() as d:
        world = World(d)
        try:
            if args.perf:
                case_echo_stream(world, args.perf, closed_too=True)
            else:
                case_menu_dialog_echo_exit(world)
                case_no_tray(world)
                case_echo_stream(world, 5, closed_too=False)
        finally:
            world.stop()
    print(f"{len(failures)} failed: {failures}" if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
