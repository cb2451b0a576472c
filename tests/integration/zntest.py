"""Shared pieces of the integration scripts: checks that record and go on, child processes whose output
lines are collected with their arrival time, CPU time and memory of a process, and web clients."""

import os
import select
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


def wait_until(predicate, seconds, step=0.05):
    """predicate's first true answer within the time, else its last answer."""
    deadline = time.monotonic() + seconds
    while True:
        result = predicate()
        if result or time.monotonic() > deadline:
            return result
        time.sleep(step)


class Proc:
    """A child process whose output lines are collected by threads; stop() ends it. lines holds the
    chosen stream (stdout or stderr), other_lines the other one."""

    def __init__(self, args, stream="stdout", env=None):
        self.p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.lines = []  # (monotonic seconds, text)
        self.other_lines = []
        pipe = self.p.stdout if stream == "stdout" else self.p.stderr
        other = self.p.stderr if stream == "stdout" else self.p.stdout
        threading.Thread(target=self._read, args=(pipe, self.lines), daemon=True).start()
        threading.Thread(target=self._read, args=(other, self.other_lines), daemon=True).start()

    @staticmethod
    def _read(pipe, into):
        for raw in iter(pipe.readline, b""):
            into.append((time.monotonic(), raw.decode("latin-1").rstrip("\n")))

    def texts(self):
        return [t for _, t in list(self.lines)]

    def count(self, text):
        return sum(text in t for t in self.texts())

    def wait_for(self, text, seconds, n=1):
        return wait_until(lambda: self.count(text) >= n, seconds, 0.02)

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


def start_hub(*extra):
    """xap-hub on port 3639, with a line on standard error as clients come and go; returns once it
    listens."""
    hub = Proc([os.path.join(BIN, "xap-hub"), "--verbose", *extra], "stderr")
    if not hub.wait_for("xap-hub: listening on UDP", 10):
        hub.stop()
        raise RuntimeError("xap-hub did not start: " + "\n".join(hub.texts()))
    return hub


def xap_port_of(proc, seconds=20):
    """The UDP port a gateway ("Using xAP port N") or an xap tool ("listening on UDP port N") bound;
    None when it says nothing of it within the time."""
    def find():
        for _, text in list(proc.lines) + list(proc.other_lines):
            for mark in ("Using xAP port ", "xap: listening on UDP port "):
                if mark in text:
                    return int(text.split(mark)[1].split()[0])
        return None
    return wait_until(find, seconds)


def joined(hub, proc, seconds=10):
    """True once the hub (start_hub) has taken the first heartbeat of proc, a gateway or an xap tool:
    from then on it relays every message to proc. A port that left and came back counts anew."""
    port = xap_port_of(proc, seconds)
    if port is None:
        return False

    def latest():
        said = [t for t in hub.texts() if f"client port {port} " in t]
        return bool(said) and f"client port {port} joined" in said[-1]
    return wait_until(latest, seconds)


_echoes = [0]


def xap_handled(hub, seconds=10):
    """True once the gateway has handled every xAP message sent to it through the hub before the call.
    It takes messages in order of arrival, so its answer to a WDT.Echo query sent now comes after them."""
    _echoes[0] += 1
    token = f"handled{os.getpid()}n{_echoes[0]}"
    listener = Proc([os.path.join(BIN, "xap"), "listen", "--class", "WDT.Echo", "--wait", str(seconds * 3)])
    try:
        if not joined(hub, listener, seconds):
            return False
        subprocess.run([os.path.join(BIN, "xap"), "send", "--class", "WDT.Echo", "--section", "Echo.Query",
                        "Query=" + token], capture_output=True, timeout=30)
        return listener.wait_for("Response=" + token, seconds)
    finally:
        listener.stop()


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
            # The reset shows as soon as it comes; 30 ms without one, the server has taken the new
            # connection and kept the first (nothing else tells when it has taken it).
            gone = False
            if select.select([conns[0]], [], [], 0.03)[0]:
                try:
                    gone = conns[0].recv(1) == b""
                except OSError:
                    gone = True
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
        """Starts trayer and waits for its window. Right after an earlier tray host ended, the X server may
        not yet have released that one's tray selection, and the new one gives up at once: it is started
        again, up to three times."""
        said = ""
        for attempt in range(3):
            self.tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                          "--width", "96", "--heighttype", "pixel", "--height", "28"],
                                         env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            self.procs.append(self.tray)
            if self.wait(lambda: self.tray.poll() is not None or self.search("--class", "trayer"), 20) \
                    and self.tray.poll() is None:
                return
            if self.tray.poll() is None:
                break  # running without a window: a retry would not help
            said = self.tray.stderr.read().decode(errors="replace").strip()
            time.sleep(0.5)
        raise AssertionError(f"the tray host did not start ({said or 'no window'})")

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

    wait = staticmethod(wait_until)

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
