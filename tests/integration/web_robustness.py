#!/usr/bin/env python3
"""The real gateway's web server against bad clients, on loopback, bounded to a few seconds: silent and
half-request clients beyond the overload limit, garbage bytes, a huge request line, a client vanishing
mid-transfer, requests cut into segments, absolute targets, clients streaming endless requests while the
dispatcher is held by a stalled transfer, and the open count after a run of ordinary requests.
Afterwards the server answers at once and holds no more descriptors than when idle."""
import os
import random
import select
import shutil
import struct
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from zntest import SANITIZED, exchange, free_port, held_before_reset, rss_kb, wait_for_port, wait_until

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


def stream_until_closed(port, results, n):
    """Streams an endless request line; records whether the server closed the connection."""
    try:
        with socket.create_connection((HOST, port), timeout=10) as s:
            s.sendall(b"GET /")
            block = b"a" * 65536
            for _ in range(200):  # 13 MB at most
                s.sendall(block)
            # Loopback buffers can take the whole stream before the server has read any of it; the server
            # must still end the connection once it does.
            results[n] = "closed" if s.recv(1) == b"" else "answered"
    except socket.timeout:
        results[n] = "never closed"
    except OSError:
        results[n] = "closed"


def answer_begun(s, seconds=5):
    """Waits until the server's answer on the socket has begun to arrive."""
    return bool(select.select([s], [], [], seconds)[0])


def segments_absolute_count(proc, port, idle, log_path):
    # A request cut inside its request line and inside its header, 100 ms apart: one answer.
    answer, _ = exchange(port, [b"GET /he", b"lp HTTP/1.1\r\nHo", b"st: x\r\n\r\n"], 0.1)
    check(answer is not None and answer.startswith(b"HTTP/1.1 200 OK\r\n") and b"Content-Length" in answer,
          "a request in three segments is answered once, whole")
    # Absolute targets name the page of their path.
    answer, _ = exchange(port, [b"GET http://host/../x.gif HTTP/1.1\r\n\r\n"])
    check(answer is not None and answer.startswith(b"HTTP/1.1 404 Not Found\r\n"), "GET http://host/../x.gif gets the bare 404")
    answer, _ = exchange(port, [("GET http://127.0.0.1:%d/help HTTP/1.1\r\n\r\n" % port).encode()])
    check(answer is not None and answer.startswith(b"HTTP/1.1 200 OK\r\n"), "GET http://127.0.0.1:port/help is the help page")
    with open(log_path, "rb") as f:
        check(b"ParsePage" not in f.read(), "no ParsePage complaint in the debug log")
    # A run of ordinary requests, the client ending each one a different way; then the server still
    # holds 24 idle connections before it resets them.
    paths = ["/help", "/StyleNoBody.css", "/missing.css", "/xaptvxZonvelNet/images/SprinklerON.gif", "/empty.gif",
             "/missing.gif", "/../Config/tvxXap.ini.gif", "/%2e%2e/x.css", "/index.html"]
    for style in ("read", "close", "reset"):
        for path in paths:
            s = socket.create_connection((HOST, port), timeout=5)
            s.sendall(("GET %s HTTP/1.1\r\n\r\n" % path).encode())
            if style == "read" and path != "/index.html":
                while s.recv(65536):
                    pass
            elif style == "reset":
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()
    # The server has let go of them all (else its open count is not yet back to zero).
    wait_until(lambda: descriptors(proc.pid) <= idle, 5)
    held = held_before_reset(port)
    check(held == 24, "24 idle connections are held before the overload reset (%s)" % held)


def streams_while_held(proc, port):
    """20 clients stream endless requests while the dispatcher waits inside a stalled transfer."""
    staller = socket.socket()
    staller.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    staller.connect((HOST, port))
    staller.sendall(b"GET /big.pdf HTTP/1.1\r\n\r\n")
    check(answer_begun(staller), "the stalled transfer has begun")
    before = rss_kb(proc.pid)
    results = [None] * 20
    threads = [threading.Thread(target=stream_until_closed, args=(port, results, n)) for n in range(20)]
    peak = before
    for t in threads:
        t.start()
    while any(t.is_alive() for t in threads):
        peak = max(peak, rss_kb(proc.pid))
        time.sleep(0.02)  # sampling step of the memory peak
    staller.close()
    check(results.count("closed") == 20, "each endless request is closed by the server (%s)" % results)
    if not SANITIZED:  # the sanitizers hold freed memory back in quarantine
        check(peak - before < 100 * 1024, "memory grew by %d MB at most (%d MB before)" % (
            (peak - before) // 1024, before // 1024))


def main():
    app = tempfile.mkdtemp(prefix="zn-webrob-")
    proc = None
    try:
        port = free_port()
        shutil.copytree(os.path.join(SOURCE, "html"), os.path.join(app, "HTML"))
        with open(os.path.join(app, "HTML", "big.gif"), "wb") as f:
            f.write(os.urandom(3 * 1024 * 1024))
        with open(os.path.join(app, "HTML", "big.pdf"), "wb") as f:
            f.write(b"p" * (32 << 20))
        open(os.path.join(app, "HTML", "empty.gif"), "wb").close()
        os.makedirs(os.path.join(app, "Config"))
        with open(os.path.join(app, "Config", "tvxXapZonvelNet.ini"), "w") as f:
            f.write("[ZONVELNET]\r\nServerPort=%d\r\n" % port)
        with open(os.path.join(app, "Config", "tvxXap.ini"), "w") as f:
            f.write("[Interface]\r\nBroadcastAddress=127.0.0.1\r\n")
        log_path = os.path.join(app, "stderr.txt")
        log = open(log_path, "wb")
        proc = subprocess.Popen([os.path.join(BIN, "xaptvxZonvelNet"), "--app-dir", app, "--headless"],
                                stdout=subprocess.DEVNULL, stderr=log)
        log.close()
        wait_for_port(port, proc)
        check(wait_until(lambda: b"started in" in open(log_path, "rb").read(), 20), "the gateway has started")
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
        check(answer_begun(s), "the large picture's transfer has begun")
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        s.close()
        time.sleep(0.5)  # the server meets the reset on its next write (nothing says when it has)
        for s in bad:
            s.close()
        check(proc.poll() is None, "still running after the bad clients")
        segments_absolute_count(proc, port, idle, log_path)
        streams_while_held(proc, port)
        check(proc.poll() is None, "still running after the streaming clients")

        # Every client of the bad runs is let go of before the normal request.
        wait_until(lambda: descriptors(proc.pid) <= idle, 15)
        start = time.monotonic()
        answer = fetch(port, "/xaptvxZonvelNet/images/SprinklerON.gif")
        took = time.monotonic() - start
        check(answer.startswith(b"HTTP/1.1 200 OK\r\n"), "a normal request is answered afterwards")
        check(took < 1.0, "and at once (%.0f ms)" % (took * 1000))
        deadline = time.time() + 15
        while descriptors(proc.pid) > idle and time.time() < deadline:
            time.sleep(0.2)  # poll step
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
