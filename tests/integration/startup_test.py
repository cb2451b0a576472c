#!/usr/bin/env python3
"""Start-up and shutdown of the real gateway process: folders, hostile INI files, a read-only Config
folder, no CPU while idle, an orderly exit on SIGTERM and SIGINT, the desktop shell's module loaded for a
desktop run only and the MQTT client's only with a broker."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BIN = os.path.join(os.environ.get("ZN_BIN", "build/bin"), "xaptvxZonvelNet")
DESKTOP = "--without-desktop" not in sys.argv[1:]  # built with the desktop shell (ZN_GUI)
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def start(app_dir, prefix=(), args=("--headless",), env=None, binary=BIN):
    proc = subprocess.Popen(list(prefix) + [binary, "--app-dir", app_dir] + list(args),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    deadline = time.time() + 20
    lines = []
    while time.time() < deadline:
        line = proc.stderr.readline().decode("latin-1")
        if not line:
            break
        lines.append(line)
        if "started in" in line:
            return proc, lines
    proc.kill()
    proc.wait()
    raise RuntimeError("gateway did not start: " + "".join(lines))


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def stop(proc, sig=signal.SIGTERM):
    t0 = time.time()
    proc.send_signal(sig)
    try:
        rc = proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None, time.time() - t0
    return rc, time.time() - t0


def case_empty_folder():
    with tempfile.TemporaryDirectory() as d:
        proc, _ = start(d)
        check(os.path.isdir(os.path.join(d, "Config")), "empty folder: Config created")
        check(os.path.isdir(os.path.join(d, "Data")), "empty folder: Data created")
        check(os.path.isfile(os.path.join(d, "Data", "xaptvxZonvelNet.txt")), "empty folder: error log created")
        hz = os.sysconf("SC_CLK_TCK")
        before = cpu_ticks(proc.pid)
        idle = float(os.environ.get("ZN_IDLE_SECONDS", "3"))
        time.sleep(idle)  # the measurement window
        used = (cpu_ticks(proc.pid) - before) / hz
        print(f"     idle CPU over {idle:.0f} s: {100 * used / idle:.2f}%")
        check(used / idle < 0.01, "idle gateway uses under 1% CPU")
        rc, took = stop(proc)
        check(rc == 0, f"SIGTERM exits with 0 (got {rc})")
        check(took < 1.0, f"SIGTERM ends it within 1 s ({took:.3f} s)")


def case_sigint_flushes():
    with tempfile.TemporaryDirectory() as d:
        os.makedirs(os.path.join(d, "Config"))
        ini = os.path.join(d, "Config", "tvxXapZonvelNet.ini")
        with open(ini, "wb") as f:
            f.write(b"[zonvelnet]\r\nServerPort=8016\r\n")
        proc, _ = start(d)
        rc, took = stop(proc, signal.SIGINT)
        check(rc == 0 and took < 1.0, f"Ctrl-C exits with 0 within 1 s (rc {rc}, {took:.3f} s)")


def case_hostile_ini():
    with tempfile.TemporaryDirectory() as d:
        cfg = os.path.join(d, "Config")
        os.makedirs(cfg)
        with open(os.path.join(cfg, "tvxXapZonvelNet.ini"), "wb") as f:
            f.write(bytes((i * 131 + 7) % 256 for i in range(8192)) + b"\r\nno equal sign here\r\n")
        os.makedirs(os.path.join(cfg, "tvxXap.ini"))  # unreadable as a file
        proc, lines = start(d)
        time.sleep(0.3)  # an absence: a crash right after start-up would show within it
        check(proc.poll() is None, "garbage and unreadable INI files: still running")
        check(any("Equal sign not found on line no equal sign here" in l for l in lines),
              "garbage INI: the line without '=' is logged")
        rc, _ = stop(proc)
        check(rc == 0, "garbage INI: clean exit")


def case_read_only_config():
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        with tempfile.TemporaryDirectory() as d:
            os.makedirs(os.path.join(d, "Config"))
            os.chmod(os.path.join(d, "Config"), 0o555)
            run_read_only(d, ())
            os.chmod(os.path.join(d, "Config"), 0o755)
        return
    with tempfile.TemporaryDirectory() as d:
        cfg = os.path.join(d, "Config")
        os.makedirs(cfg)
        # root ignores permissions: a private read-only bind mount makes the folder truly read-only
        prefix = ("unshare", "--mount", "--", "sh", "-c",
                  f"mount --bind -o ro '{cfg}' '{cfg}' && exec \"$0\" \"$@\"")
        run_read_only(d, prefix)


def run_read_only(d, prefix):
    proc, lines = start(d, prefix)
    time.sleep(0.3)  # an absence: a crash right after start-up would show within it
    check(proc.poll() is None, "read-only Config: still running")
    check(any("cannot create" in l for l in lines), "read-only Config: the failed file creation is logged")
    rc, _ = stop(proc)
    check(rc == 0, f"read-only Config: clean exit (rc {rc})")


def case_bad_option():
    r = subprocess.run([BIN, "--bogus"], capture_output=True)
    check(r.returncode == 2 and b"--help" in r.stderr, "unknown option: exit 2 and a pointer to --help")
    r = subprocess.run([BIN, "--help"], capture_output=True)
    check(r.returncode == 0 and b"--app-dir" in r.stdout, "--help lists the options")
    r = subprocess.run([BIN, "--version"], capture_output=True)
    check(r.returncode == 0 and r.stdout.startswith(b"xaptvxZonvelNet "), "--version")


def mapped_files(pid):
    with open(f"/proc/{pid}/maps") as f:
        return {os.path.basename(l.split()[-1]) for l in f if "/" in l}


def unreachable_display():
    """A display number no X server serves (this namespace has no abstract sockets of a host's X)."""
    n = 97
    while os.path.exists(f"/tmp/.X11-unix/X{n}"):
        n += 1
    return f":{n}"


def case_modules_on_demand():
    widgets = "libQt6Widgets.so.6"
    env = {k: v for k, v in os.environ.items() if k not in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY")}
    env["DISPLAY"] = unreachable_display()
    with tempfile.TemporaryDirectory() as d:
        # Headless: neither the shell's module nor the widget libraries are mapped; without a broker (MQTT
        # off, the default) neither the MQTT client's module nor libmosquitto and its libssl.
        proc, _ = start(d, env=env)
        files = mapped_files(proc.pid)
        check(not any(f.startswith(widgets) or f.endswith("-desktop.so") for f in files),
              "headless: no widget library and no desktop module mapped")
        # Nor, without HttpsPort (the default), the TLS module and libcrypto.
        unwanted = [f for f in files if f.startswith(("libmosquitto", "libssl", "libcrypto"))
                    or f.endswith(("-mqtt.so", "-tls.so"))]
        check(not unwanted, f"MQTT and HTTPS off: no module, libmosquitto, libssl or libcrypto mapped {unwanted}")
        stop(proc)
        if not DESKTOP:
            return
        # A desktop run loads the module (every symbol it needs of the program resolved at once); with no
        # display to open it runs headless after all.
        proc, lines = start(d, args=(), env=env)
        files = mapped_files(proc.pid)
        check("xaptvxZonvelNet-desktop.so" in files and any(f.startswith(widgets) for f in files),
              "desktop run: the shell's module and Qt Widgets are loaded")
        text = "".join(lines)
        ok = "no display could be opened" in text and "(headless)" in text and "cannot be loaded" not in text
        check(ok, "desktop run without a display: runs headless, the module loaded" + ("" if ok else ": " + text))
        rc, _ = stop(proc)
        check(rc == 0, f"desktop run without a display: clean exit (rc {rc})")
    with tempfile.TemporaryDirectory() as d:
        # A program without its module beside it says so and runs headless.
        os.makedirs(os.path.join(d, "bin"))
        lone = os.path.join(d, "bin", "xaptvxZonvelNet")
        shutil.copy(BIN, lone)
        proc, lines = start(os.path.join(d, "app"), args=(), env=env, binary=lone)
        text = "".join(lines)
        ok = "the desktop shell cannot be loaded" in text and "xaptvxZonvelNet-desktop.so" in text and \
            "(headless)" in text
        check(ok, "no module: said on stderr, and the run is headless" + ("" if ok else ": " + text))
        rc, _ = stop(proc)
        check(rc == 0, f"no module: clean exit (rc {rc})")


for case in (case_empty_folder, case_sigint_flushes, case_hostile_ini, case_read_only_config, case_bad_option,
             case_modules_on_demand):
    try:
        case()
    except Exception as e:  # a broken case must not hide the others
        check(False, f"{case.__name__}: {e}")

sys.exit(1 if failures else 0)
