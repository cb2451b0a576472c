#!/usr/bin/env python3
"""The real gateway's web server against bad clients, on loopback, bounded to a few seconds: silent and
half-request clients beyond the overload limit, garbage bytes, a huge request line, a client vanishing
mid-transfer. Afterwards the server answers at once and holds no more descriptors than when idle."""
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from zntest import wait_for_port

BIN = os.environ["ZN_BIN"]
SOURCE = os.environ["ZN_SOURCE"]
HOST = "127.0.0.1"


def check(cond, what):
    if not cond:
        raise AssertionError(what)
    print("ok:", what)


def fetch(port, path, timeout=5.0):
    with socket.create_connection((HOST, port), timeout=timeout) as s:
        s.sendall(("GET %s HTTP/1.1\r\n\r\n" % path).encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return data
            data += chunk


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def main():
    app = tempfile.mkdtemp(prefix="zn-webrob-")
    proc = None
    try:
        with socket.socket() as s:
            s.bind((HOST, 0))
            port = s.getsockname()[1]
        shutil.copytree(os.path.join(SOURCE, "html"), os.path.join(app, "HTML"))
        with open(os.path.join(app, "HTML", "big.gif"), "wb") as f:
            f.write(os.urandom(3 * 1024 * 1024))
        os.makedirs(os.path.join(app, "Config"))
        with open(os.path.join(app, "Config", "tvxXapZonvelNet.ini"), "w") as f:
            f.write("[ZONVELNET]\r\nServerPort=%d\r\n" % port)
        with open(os.path.join(app, "Config", "tvxXap.ini"), "w") as f:
            f.write("[Interface]\r\nBroadcastAddress=127.0.0.1\r\n")
        proc = subprocess.Popen([os.path.join(BIN, "xaptvxZonvelNet"), "--app-dir", app, "--headless"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_port(port, proc)
        time.sleep(0.3)
        idle = descriptors(proc.pid)

        # 80 clients that say nothing or stop half-way through a request line: more than the 24 the
        # server holds, so it resets them in turns.
        bad = []
        for n in range(80):
            s = socket.create_connection((HOST, port), timeout=2)
            if n % 2:
                s.sendall(b"GET /xaptvxZon")
            bad.append(s)
        rng = random.Random(6)
        for n in range(10):
            with socket.create_connection((HOST, port), timeout=2) as s:
                s.sendall(bytes(rng.randrange(256) for _ in range(rng.randrange(1, 4000))))
        with socket.create_connection((HOST, port), timeout=2) as s:
            s.sendall(b"GET /" + b"a" * 1000000 + b".gif HTTP/1.1\r\n\r\n")
        # A client that asks for a large picture and leaves without reading it.
        s = socket.create_connection((HOST, port), timeout=2)
        s.sendall(b"GET /big.gif HTTP/1.1\r\n\r\n")
        time.sleep(0.3)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        s.close()
        time.sleep(0.5)
        for s in bad:
            s.close()
        check(proc.poll() is None, "still running after the bad clients")

        time.sleep(1.0)
        start = time.monotonic()
        answer = fetch(port, "/xaptvxZonvelNet/images/SprinklerON.gif")
        took = time.monotonic() - start
        check(answer.startswith(b"HTTP/1.1 200 OK\r\n"), "a normal request is answered afterwards")
        check(took < 1.0, "and at once (%.0f ms)" % (took * 1000))
        deadline = time.time() + 15
        while descriptors(proc.pid) > idle and time.time() < deadline:
            time.sleep(0.2)
        check(descriptors(proc.pid) <= idle, "descriptors back to the idle count (%d)" % idle)

        proc.send_signal(signal.SIGTERM)
        check(proc.wait(timeout=10) == 0, "SIGTERM ends the gateway cleanly")
        return 0
    finally:
        if proc is not None and proc.poll() is None:
            proc.kill()
            proc.wait()
        shutil.rmtree(app, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
