#!/usr/bin/env python3
"""The gateway as an installed service: `cmake --install` into a temporary prefix (files in place, the
README with docs/, the systemd units pass `systemd-analyze verify`), the unit's own command line started
against a fake notify socket (READY, keep-alives also while start-up waits for the serial bridge, STOPPING,
exit 0, journal lines with priorities), the application folder's HTML filled from the shared copy without
overwriting a user's change, and the Debian package's content list, dependencies and maintainer scripts.
Runs inside tests/netns-run: the gateway speaks xAP."""

import glob
import os
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import time

from zntest import BIN, check, failures, free_port

BUILD = os.path.dirname(os.path.abspath(BIN))
SOURCE = os.environ.get("ZN_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
PROGRAMS = ("xaptvxZonvelNet", "xap-hub", "xap", "zonvel-sim", "vbsrun")
UNITS = ("xaptvxzonvelnet.service", "xap-hub.service")
# The modules the gateway loads at run time, in its private library folder.
MODULES = ("xaptvxZonvelNet-desktop.so", "xaptvxZonvelNet-mqtt.so", "xaptvxZonvelNet-tls.so")


def install(prefix):
    r = subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], capture_output=True, text=True)
    check(r.returncode == 0, "cmake --install into a temporary prefix" + ("" if r.returncode == 0 else ": " + r.stderr))


def html_files():
    """The HTML folder's files: those of html/ and the help PDF that the build writes beside the help page."""
    root = os.path.join(SOURCE, "html")
    return sorted([os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs
                   if "__pycache__" not in d] + ["Help/xaptvxZonvelNet/xaptvxZonvelNet.pdf"])


def doc_files():
    """The documentation beside the README: the pages and pictures of docs/."""
    root = os.path.join(SOURCE, "docs")
    return sorted(f for f in os.listdir(root) if f.endswith((".md", ".png")))


def case_install_tree(prefix):
    for p in PROGRAMS:
        path = os.path.join(prefix, "bin", p)
        check(os.path.isfile(path) and os.access(path, os.X_OK), f"installed: bin/{p}")
    for m in MODULES:
        check(os.path.isfile(os.path.join(prefix, "lib", "xaptvxzonvelnet", m)), f"installed: lib/xaptvxzonvelnet/{m}")
    shared = os.path.join(prefix, "share", "xaptvxzonvelnet", "html")
    missing = [f for f in html_files() if not os.path.isfile(os.path.join(shared, f))]
    check(not missing and html_files(), f"installed: every file of html/ in share/xaptvxzonvelnet/html {missing[:3]}")
    check(not os.path.exists(os.path.join(prefix, "bin", "HTML")), "no HTML folder among the programs")
    doc = os.path.join(prefix, "share", "doc", "xaptvxzonvelnet")
    wanted = ["README.md"] + ["docs/" + f for f in doc_files()]
    missing = [f for f in wanted if not os.path.isfile(os.path.join(doc, f))]
    check(not missing and doc_files(), f"installed: the README and every page and picture of docs/ {missing[:3]}")
    check(os.path.isfile(os.path.join(prefix, "lib", "sysusers.d", "xaptvxzonvelnet.conf")),
          "installed: the gateway's user for systemd-sysusers")
    unit = read(os.path.join(prefix, "lib", "systemd", "system", "xaptvxzonvelnet.service"))
    check(f"ExecStart={prefix}/bin/xaptvxZonvelNet --headless --app-dir /var/lib/xaptvxzonvelnet" in unit,
          "the unit starts the program of its own prefix on /var/lib/xaptvxzonvelnet")
    for want in ("Type=notify", "Restart=on-failure", "User=xaptvxzonvelnet", "SupplementaryGroups=dialout",
                 "ProtectSystem=strict", "StateDirectory=xaptvxzonvelnet", "NoNewPrivileges=true",
                 "PrivateTmp=true", "WatchdogSec=", "StandardError=journal"):
        check(want in unit, f"unit: {want}")
    sysusers = read(os.path.join(prefix, "lib", "sysusers.d", "xaptvxzonvelnet.conf"))
    check("m xaptvxzonvelnet dialout" in sysusers, "the gateway's user is in dialout")
    for name in UNITS:
        path = os.path.join(prefix, "lib", "systemd", "system", name)
        r = subprocess.run(["systemd-analyze", "verify", path], capture_output=True, text=True)
        ours = [l for l in (r.stdout + r.stderr).splitlines() if name in l or prefix in l]
        check(r.returncode == 0 and not ours, f"systemd-analyze verify {name} {ours}")


def read(path):
    with open(path, encoding="latin-1") as f:
        return f.read()


def exec_start(prefix, app):
    """The unit's ExecStart, with the application folder replaced by a temporary one."""
    unit = read(os.path.join(prefix, "lib", "systemd", "system", "xaptvxzonvelnet.service"))
    line = [l for l in unit.splitlines() if l.startswith("ExecStart=")][0][len("ExecStart="):]
    args = [a for a in shlex.split(line) if a != "$ZONVELNET_OPTIONS"]
    return [app if a == "/var/lib/xaptvxzonvelnet" else a for a in args]


class NotifySocket:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(path)
        self.sock.settimeout(0.1)
        self.got = []  # (monotonic, text)

    def collect(self, seconds, until=None):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                self.got.append((time.monotonic(), self.sock.recv(4096).decode()))
            except socket.timeout:
                pass
            if until and any(until in t for _, t in self.got):
                return True
        return False

    def texts(self):
        return [t for _, t in self.got]


def start_service(prefix, app, notify_path, watchdog_usec, journal):
    env = dict(os.environ, NOTIFY_SOCKET=notify_path, WATCHDOG_USEC=str(watchdog_usec))
    env.pop("DISPLAY", None)
    if journal:
        # The journal's stream is known by the device and inode of standard error, as systemd sets it.
        r, w = os.pipe()
        st = os.fstat(w)
        env["JOURNAL_STREAM"] = f"{st.st_dev}:{st.st_ino}"
        p = subprocess.Popen(exec_start(prefix, app), stdout=subprocess.DEVNULL, stderr=w, env=env)
        os.close(w)
        return p, os.fdopen(r, "rb")
    p = subprocess.Popen(exec_start(prefix, app), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    return p, p.stderr


def write_config(app, extra=""):
    cfg = os.path.join(app, "Config")
    os.makedirs(cfg, exist_ok=True)
    with open(os.path.join(cfg, "tvxXap.ini"), "w", newline="") as f:
        f.write("[INTERFACE]\r\nInterfaceAddress=127.0.0.2\r\nBroadcastAddress=127.0.0.1\r\n")
    with open(os.path.join(cfg, "tvxXapZonvelNet.ini"), "w", newline="") as f:
        f.write("[ZONVELNET]\r\nServerPort=0\r\n" + extra)


def case_service_start(prefix, tmp):
    app = os.path.join(tmp, "var-lib")
    write_config(app)
    notify = NotifySocket(os.path.join(tmp, "notify"))
    p, err = start_service(prefix, app, os.path.join(tmp, "notify"), 200000, journal=True)
    ready = notify.collect(20, until="READY=1")
    check(ready, "READY=1 on the notify socket once start-up is done")
    status = [t for t in notify.texts() if t.startswith("READY=1")]
    check(status and "STATUS=Running in " + app in status[0] and "xAP port 327" in status[0],
          f"the ready message carries a status line ({status[:1]})")
    notify.collect(1.5)
    beats = [t for t in notify.texts() if t == "WATCHDOG=1"]
    # 100 ms keep-alives for a 200 ms watchdog; a loaded machine may delay some, never all.
    check(len(beats) >= 3, f"keep-alives from the event loop ({len(beats)} in 1.5 s for a 0.2 s watchdog)")
    shipped = read(os.path.join(SOURCE, "html", "StyleNoBody.css"))
    check(read(os.path.join(app, "HTML", "StyleNoBody.css")) == shipped,
          "first start: the HTML folder is filled from the shared copy")
    p.send_signal(signal.SIGTERM)
    rc = p.wait(timeout=10)
    notify.collect(0.3)
    check(rc == 0, f"SIGTERM: exit 0 (got {rc})")
    last = notify.texts()[-1] if notify.got else ""
    check(last.startswith("STOPPING=1"), f"STOPPING=1 is the last message ({last!r})")
    lines = err.read().decode("latin-1").splitlines()
    check(any(l.startswith("<6>[xaptvxZonvelNet] Using xAP port") for l in lines),
          f"journal lines carry their priority and no time of their own ({lines[:2]})")

    # A user's change survives the next start.
    with open(os.path.join(app, "HTML", "StyleNoBody.css"), "w") as f:
        f.write("/* mine */\n")
    os.remove(os.path.join(tmp, "notify"))
    notify = NotifySocket(os.path.join(tmp, "notify"))
    p, err = start_service(prefix, app, os.path.join(tmp, "notify"), 0, journal=False)
    check(notify.collect(20, until="READY=1"), "second start: ready")
    check(read(os.path.join(app, "HTML", "StyleNoBody.css")) == "/* mine */\n",
          "second start: the user's change to the HTML folder is kept")
    p.send_signal(signal.SIGTERM)
    p.wait(timeout=10)
    check("WATCHDOG=1" not in notify.texts(), "no keep-alives when no watchdog is asked for")


def case_watchdog_during_startup_wait(prefix, tmp):
    """Start-up waits for an unreachable serial bridge (connect attempts 2 s apart, over 30 s in all); the
    nested event loop keeps the keep-alives going, so the watchdog never ends a gateway that is only waiting."""
    app = os.path.join(tmp, "waiting")
    closed_port = free_port()
    write_config(app, f"SerialIP=127.0.0.1\r\nZonvelPort={closed_port}\r\n")
    path = os.path.join(tmp, "notify2")
    notify = NotifySocket(path)
    p, _ = start_service(prefix, app, path, 1000000, journal=False)
    notify.collect(5)
    beats = [m for m in notify.texts() if m == "WATCHDOG=1"]
    check("READY=1" not in "".join(notify.texts()), "start-up is still waiting for the bridge after 5 s")
    check(len(beats) >= 4, f"keep-alives while start-up waits ({len(beats)} in 5 s for a 1 s watchdog)")
    p.kill()
    p.wait()


def case_package(tmp):
    out = os.path.join(tmp, "pkg")
    r = subprocess.run(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(BUILD, "CPackConfig.cmake")],
                       capture_output=True, text=True)
    debs = glob.glob(os.path.join(out, "*.deb"))
    made = r.returncode == 0 and len(debs) == 1
    if not check(made, "cpack -G DEB makes one package" + ("" if made else ": " + r.stdout[-300:] + r.stderr[-300:])):
        return
    deb = debs[0]
    listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True).stdout
    paths = {l.split()[-1] if " -> " not in l else l.split()[-3] for l in listing.splitlines()}
    want = [f"./usr/bin/{p}" for p in PROGRAMS] + [f"./usr/lib/systemd/system/{u}" for u in UNITS] + [
        f"./usr/lib/xaptvxzonvelnet/{m}" for m in MODULES] + [
        "./usr/lib/sysusers.d/xaptvxzonvelnet.conf", "./usr/share/doc/xaptvxzonvelnet/README.md"] + [
        "./usr/share/doc/xaptvxzonvelnet/docs/" + f for f in doc_files()] + [
        "./usr/share/xaptvxzonvelnet/html/" + f for f in html_files()]
    missing = [w for w in want if w not in paths]
    check(not missing, f"the package holds the programs, units, user, README, docs and HTML ({missing[:4]})")
    unexpected = [p for p in paths if not p.endswith("/") and p not in want]
    check(not unexpected, f"and nothing else: no tests, benchmarks or build files ({unexpected[:4]})")
    depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], capture_output=True, text=True).stdout
    for lib in ("libqt6core6", "libqt6network6", "libqt6serialport6", "libpcre2-8-0", "libmosquitto1", "systemd"):
        check(lib in depends, f"Depends names {lib}")
    control = subprocess.run(["dpkg-deb", "-I", deb], capture_output=True, text=True).stdout
    for script in ("postinst", "prerm", "postrm"):
        check(script in control, f"maintainer script {script}")
    unit = subprocess.run(f"dpkg-deb --fsys-tarfile '{deb}' | tar -xO ./usr/lib/systemd/system/xaptvxzonvelnet.service",
                          shell=True, capture_output=True, text=True).stdout
    check("ExecStart=/usr/bin/xaptvxZonvelNet " in unit, "the packaged unit starts /usr/bin/xaptvxZonvelNet")
    size = os.path.getsize(deb)
    print(f"     {os.path.basename(deb)}: {size // 1024} kB, {len([p for p in paths if not p.endswith('/')])} files")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        prefix = os.path.join(tmp, "prefix")
        install(prefix)
        for case in (lambda: case_install_tree(prefix), lambda: case_service_start(prefix, tmp),
                     lambda: case_watchdog_during_startup_wait(prefix, tmp), lambda: case_package(tmp)):
            try:
                case()
            except Exception as e:  # a broken case must not hide the others
                check(False, f"{e!r}")
    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
