#!/usr/bin/env python3
"""Figures of the web server under hostile and awkward clients, on loopback, each against a fresh gateway:

  stream N  N clients send endless request data (no end of header) for a few seconds, connecting again
            whenever the server closes them; also while a stalled transfer holds the dispatcher: the
            gateway's peak and settled resident memory, and whether a normal request is answered afterwards;
  split     requests cut into two TCP segments at several points, with gaps of 20 and 200 ms: how many
            are answered (and how fast);
  count     a run of ordinary requests (pages, style sheets, pictures, missing files, traversal attempts,
            an unanswered path the client closes), then idle connections one by one: how many the server
            holds before the overload reset closes them (24 when the connection count is right);
  absolute  absolute-form request targets: answered, and what the debug log says.

It starts the gateway itself, so run it in a private network namespace:
    tests/netns-run python3 bench/web/hostile.py [BUILD_BIN_DIR] [--seconds S] [--only NAME]
Bounded: about a minute; a stream run stops early when the gateway passes 1.5 GB.
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "integration"))
from zntest import exchange, held_before_reset, rss_kb, wait_for_port  # noqa: E402

HOST = "127.0.0.1"
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
RSS_LIMIT_KB = 1500 * 1024


class Gateway:
    """A gateway on a fresh application folder with the shipped HTML folder; stderr kept in a file."""

    def __init__(self, bin_dir):
        self.app = tempfile.mkdtemp(prefix="zn-hostile-")
        with socket.socket() as s:
            s.bind((HOST, 0))
            self.port = s.getsockname()[1]
        shutil.copytree(os.path.join(SOURCE, "html"), os.path.join(self.app, "HTML"))
        with open(os.path.join(self.app, "HTML", "empty.gif"), "wb"):
            pass
        with open(os.path.join(self.app, "HTML", "big.pdf"), "wb") as f:
            f.write(b"p" * (32 << 20))
        os.makedirs(os.path.join(self.app, "Config"))
        with open(os.path.join(self.app, "Config", "tvxXapZonvelNet.ini"), "w") as f:
            f.write("[ZONVELNET]\r\nServerPort=%d\r\n" % self.port)
        with open(os.path.join(self.app, "Config", "tvxXap.ini"), "w") as f:
            f.write("[Interface]\r\nBroadcastAddress=127.0.0.1\r\n")
        self.log = open(os.path.join(self.app, "stderr.txt"), "wb")
        self.proc = subprocess.Popen([os.path.join(bin_dir, "xaptvxZonvelNet"), "--app-dir", self.app,
                                      "--headless"], stdout=subprocess.DEVNULL, stderr=self.log)
        wait_for_port(self.port, self.proc)
        time.sleep(0.3)

    def status(self, key):
        return rss_kb(self.proc.pid, key)

    def stderr(self):
        self.log.flush()
        with open(os.path.join(self.app, "stderr.txt"), "rb") as f:
            return f.read().decode("latin-1")

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
        shutil.rmtree(self.app, ignore_errors=True)


def stalled_transfer(port):
    """A client that asks for a large file and never reads: the dispatcher waits inside the transfer."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect((HOST, port))
    s.sendall(b"GET /big.pdf HTTP/1.1\r\n\r\n")
    time.sleep(0.5)
    return s


def stream(bin_dir, clients, seconds, held=False):
    gw = Gateway(bin_dir)
    try:
        idle = gw.status("VmRSS")
        staller = stalled_transfer(gw.port) if held else None
        stop = threading.Event()
        sent = [0] * clients

        closed = [0] * clients

        def feed(n):
            # Streams an endless request line; when the server closes the connection, connects again.
            block = b"a" * 65536
            while not stop.is_set():
                try:
                    with socket.create_connection((HOST, gw.port), timeout=2) as s:
                        s.sendall(b"GET /")
                        while not stop.is_set():
                            s.sendall(block)
                            sent[n] += len(block)
                except OSError:
                    closed[n] += 1
                    time.sleep(0.01)

        threads = [threading.Thread(target=feed, args=(n,)) for n in range(clients)]
        for t in threads:
            t.start()
        deadline = time.monotonic() + seconds
        peak = idle
        while time.monotonic() < deadline:
            peak = max(peak, gw.status("VmRSS"))
            if peak > RSS_LIMIT_KB:
                break
            time.sleep(0.05)
        stop.set()
        for t in threads:
            t.join(10)
        if staller:
            staller.close()
        time.sleep(2)
        settled = gw.status("VmRSS")
        answer, took = exchange(gw.port, [b"GET /help HTTP/1.1\r\n\r\n"])
        print("stream %2d clients%s, %.0f s: RSS idle %d MB, peak %d MB%s, 2 s later %d MB; sent %d MB in total, %d connections closed by the server; "
              "help page afterwards %s in %.0f ms" % (
                  clients, " (dispatcher held by a stalled transfer)" if held else "", seconds, idle // 1024, max(peak, gw.status("VmHWM")) // 1024,
                  " (stopped at the limit)" if peak > RSS_LIMIT_KB else "", settled // 1024,
                  sum(sent) // (1 << 20), sum(closed), "answered" if answer and answer.startswith(b"HTTP/1.1 200") else
                  "NOT answered", took * 1000))
    finally:
        gw.close()


def split(bin_dir):
    gw = Gateway(bin_dir)
    try:
        whole = b"GET /help HTTP/1.1\r\nHost: x\r\nUser-Agent: probe\r\n\r\n"
        cuts = [7, 18, 24, len(whole) - 2]
        for gap in (0.02, 0.2):
            answered, times = 0, []
            for cut in cuts:
                answer, took = exchange(gw.port, [whole[:cut], whole[cut:]], gap)
                if answer and answer.startswith(b"HTTP/1.1 200"):
                    answered += 1
                    times.append(took * 1000)
            print("split header, gap %3d ms: %d of %d answered%s" % (
                gap * 1000, answered, len(cuts), (" (%.0f-%.0f ms)" % (min(times), max(times))) if times else ""))
        parsed = gw.stderr().count("ParsePage")
        print("split header: %d 'ParsePage' lines in the debug log" % parsed)
    finally:
        gw.close()


def count(bin_dir, runs=5):
    gw = Gateway(bin_dir)
    try:
        held = []
        for _ in range(runs):
            for path in ("/help", "/StyleNoBody.css", "/missing.css", "/xaptvxZonvelNet/images/SprinklerON.gif",
                         "/help/xaptvxZonvelNet/xaptvxZonvelNet_files/overview.gif", "/empty.gif",
                         "/missing.gif", "/../Config/tvxXap.ini.gif", "/%2e%2e/x.css", "/..\\x.gif"):
                exchange(gw.port, [("GET %s HTTP/1.1\r\n\r\n" % path).encode()])
            with socket.create_connection((HOST, gw.port), timeout=2) as s:
                s.sendall(b"GET /index.html HTTP/1.1\r\n\r\n")
                time.sleep(0.1)
            time.sleep(0.3)
            held.append(held_before_reset(gw.port))
            time.sleep(0.3)
        print("count: idle connections held before the overload reset, %d runs: %s (24 when the count is right)" %
              (runs, held))
    finally:
        gw.close()


def absolute(bin_dir):
    gw = Gateway(bin_dir)
    try:
        for target in ("http://127.0.0.1:%d/help" % gw.port, "http://host/../x.gif",
                       "HTTP://host/xaptvxZonvelNet/images/SprinklerON.gif"):
            answer, _ = exchange(gw.port, [("GET %s HTTP/1.1\r\n\r\n" % target).encode()],
                                 timeout=1.0)
            print("absolute %-52s -> %s" % (target, answer.split(b"\r\n", 1)[0].decode() if answer else
                                            "no answer"))
        lines = [l for l in gw.stderr().splitlines() if "ParsePage" in l]
        print("absolute: debug log lines about ParsePage: %d%s" % (len(lines), (" (" + lines[0].strip() + ")")
                                                                  if lines else ""))
    finally:
        gw.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("bin", nargs="?", default="build/bin", help="folder of xaptvxZonvelNet (build/bin)")
    parser.add_argument("--seconds", type=float, default=5.0, help="length of each stream run (5)")
    parser.add_argument("--only", choices=["stream", "split", "count", "absolute"], help="run one part only")
    args = parser.parse_args()
    if not os.path.exists(os.path.join(args.bin, "xaptvxZonvelNet")):
        sys.exit("hostile.py: no xaptvxZonvelNet in %s; build it or name the folder" % args.bin)
    if args.only in (None, "split"):
        split(args.bin)
    if args.only in (None, "absolute"):
        absolute(args.bin)
    if args.only in (None, "count"):
        count(args.bin)
    if args.only in (None, "stream"):
        stream(args.bin, 1, args.seconds)
        stream(args.bin, 20, args.seconds)
        stream(args.bin, 1, args.seconds, held=True)
        stream(args.bin, 20, args.seconds, held=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
