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
