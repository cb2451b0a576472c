"""Shared pieces of the integration scripts: checks that record and go on, child processes whose output
lines are collected with their arrival time, CPU time and memory of a process, and web clients."""

import os
import signal
import socket
import subprocess
import sys
import threading
import time

BIN = os.environ.get("ZN_BIN", "build/bin")
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)
    return cond


def run_cases(cases):
    """Runs (name, function) pairs in order: a case that raises is one failure and the others still run.
    Exits with 1 when any check failed."""
    for name, case in cases:
        try:
            case()
        except Exception as e:
            check(False, f"{name}: {e!r}")
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        sys.exit(1)


class Proc:
    """A child process whose output lines are collected by threads; stop() ends it."""

    def __init__(self, args, stream="stdout", env=None):
        self.p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.lines = []  # (monotonic seconds, text)
        pipe = self.p.stdout if stream == "stdout" else self.p.stderr
        other = self.p.stderr if stream == "stdout" else self.p.stdout
        threading.Thread(target=self._read, args=(pipe, self.lines), daemon=True).start()
        threading.Thread(target=self._read, args=(other, []), daemon=True).start()

    @staticmethod
    def _read(pipe, into):
        for raw in iter(pipe.readline, b""):
            into.append((time.monotonic(), raw.decode("latin-1").rstrip("\n")))

    def texts(self):
        return [t for _, t in list(self.lines)]

    def count(self, text):
        return sum(text in t for t in self.texts())

    def wait_for(self, text, seconds, n=1):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if self.count(text) >= n:
                return True
            time.sleep(0.02)
        return False

    def stop(self, sig=signal.SIGTERM):
        if self.p.poll() is None:
            self.p.send_signal(sig)
            try:
                return self.p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
        return self.p.returncode


def require_binaries(*names):
    """Ends the script with a hint when a program it drives has not been built."""
    import sys
    for name in names:
        if not os.path.exists(os.path.join(BIN, name)):
            print(f"missing {name} in {BIN}; build first")
            sys.exit(1)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# Set in the sanitizer build, whose CPU and memory figures say nothing about the program's own.
SANITIZED = os.environ.get("ZN_SANITIZED") == "1"


def free_port(host="127.0.0.1"):
    """A TCP port that nothing listens on right now."""
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def wait_for_port(port, proc, seconds=10, host="127.0.0.1"):
    """Waits until a TCP port accepts connections; raises when proc ends or time runs out first."""
    deadline = time.time() + seconds
    while True:
        try:
            socket.create_connection((host, port), timeout=1).close()
            return
        except OSError:
            if time.time() > deadline or proc.poll() is not None:
                raise AssertionError(f"nothing listens on {host}:{port}")
            time.sleep(0.05)


def idle_cpu(pid, seconds):
    """The share of one core a process uses over the next seconds."""
    before = cpu_seconds(pid)
    time.sleep(seconds)
    return (cpu_seconds(pid) - before) / seconds


def percentile(sorted_values, q):
    return sorted_values[min(len(sorted_values) - 1, int(q * len(sorted_values)))]


def rss_kb(pid, key="VmRSS"):
    """A line of /proc/PID/status in kB: VmRSS (resident now) or VmHWM (its peak)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def exchange(port, parts, gap=0.0, timeout=5.0, host="127.0.0.1"):
    """Sends the parts as separate TCP segments, gap seconds apart, and reads until the server closes.
    Returns (what came back, seconds); what came back is None when the connection failed or timed out."""
    start = time.monotonic()
    try:
        with socket.create_connection((host, port), timeout=timeout) as s:
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            for n, part in enumerate(parts):
                if n:
                    time.sleep(gap)
                s.sendall(part)
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return data, time.monotonic() - start
                data += chunk
    except OSError:
        return None, time.monotonic() - start


def held_before_reset(port, host="127.0.0.1"):
    """Opens idle connections one at a time; returns how many were open when the web server reset the
    first one (24 when its open count is right), None if it never did within 30."""
    conns = []
    try:
        for _ in range(30):
            conns.append(socket.create_connection((host, port), timeout=2))
            time.sleep(0.03)
            conns[0].setblocking(False)
            try:
                gone = conns[0].recv(1) == b""
            except BlockingIOError:
                gone = False
            except OSError:
                gone = True
            conns[0].setblocking(True)
            if gone:
                return len(conns) - 1
        return None
    finally:
        for c in conns:
            c.close()


class Desktop:
    """An X display for desktop tests: Xvfb on a free display number, optionally a tray host (trayer),
    with xdotool for the mouse and keyboard, xclip for the clipboard and x11-screenshot for pictures.
    env is the environment for X clients: DISPLAY set, no session bus (Qt uses the X11 tray), the
    platform chosen by the program. stop() ends every process it started."""

    def __init__(self, workdir, width=1024, height=768):
        self.procs = []
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0",
                                 f"{width}x{height}x24"], pass_fds=(write_end,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.procs.append(xvfb)
        number = b""
        deadline = time.time() + 20
        while not number.endswith(b"\n") and time.time() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            self.stop()
            raise AssertionError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        runtime = os.path.join(workdir, "xdg-runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY")}
        self.env.update(DISPLAY=self.display, XDG_RUNTIME_DIR=runtime)
        self.tray = None

    def start_tray(self):
        self.tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                      "--width", "96", "--heighttype", "pixel", "--height", "28"],
                                     env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(self.tray)
        if not self.wait(lambda: self.search("--class", "trayer"), 10):
            raise AssertionError("the tray host did not start")

    def stop_tray(self):
        if self.tray and self.tray.poll() is None:
            self.tray.terminate()
            self.tray.wait(timeout=10)

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()

    def xdo(self, *args):
        r = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=20)
        return r.stdout

    def search(self, *args):
        """Visible windows matching the xdotool search arguments, as ids."""
        return [int(w) for w in self.xdo("search", "--onlyvisible", *args).split()]

    def geometry(self, window):
        """(x, y, width, height) of a window on the screen."""
        out = self.xdo("getwindowgeometry", str(window))
        x, y = out.split("Position: ")[1].split()[0].split(",")
        w, h = out.split("Geometry: ")[1].split()[0].split("x")
        return int(x), int(y), int(w), int(h)

    @staticmethod
    def wait(fn, seconds):
        """fn's first true answer within the time, else its last answer."""
        deadline = time.time() + seconds
        while True:
            result = fn()
            if result or time.time() > deadline:
                return result
            time.sleep(0.05)

    def click(self, window, button=1, x=8, y=8):
        self.xdo("mousemove", "--window", str(window), str(x), str(y), "click", str(button))

    def keys(self, *names):
        self.xdo("key", "--delay", "40", *names)

    def focus(self, window):
        self.xdo("windowfocus", "--sync", str(window))

    def copy_focused_text(self):
        """Selects everything in the focused text box, copies it and returns the clipboard's text."""
        sentinel = f"zn-clipboard-{time.monotonic()}"
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=sentinel.encode(), env=self.env,
                       timeout=10, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.keys("ctrl+a", "ctrl+c")

        def read():
            r = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=self.env, capture_output=True,
                               timeout=10)
            text = r.stdout.decode("latin-1")
            return text if r.returncode == 0 and text != sentinel else None
        return self.wait(read, 5) or ""

    def screenshot(self, path, box=None):
        """Saves the screen, or the (x, y, width, height) box of it, as a PNG."""
        args = [os.path.join(BIN, "x11-screenshot"), path] + ([str(v) for v in box] if box else [])
        return subprocess.run(args, env=self.env, timeout=20).returncode == 0
