#!/usr/bin/env python3
"""Slow-client robustness run against a running gateway on 127.0.0.1:PORT.

200 clients connect and send nothing or half a request and hold their connections, while one client
keeps making normal requests. Then the slow clients go away and one more normal request is timed.
Bounded: at most about 15 s. Prints figures; exits non-zero if the server stopped answering for good.
"""
import socket
import sys
import threading
import time

HOST = "127.0.0.1"


def normal_request(port, path, timeout=5.0):
    """Returns (ok, seconds): ok when a complete answer arrived before the server closed the connection."""
    start = time.monotonic()
    try:
        with socket.create_connection((HOST, port), timeout=timeout) as s:
            s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path).encode())
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        length = [int(l.split(b": ")[1]) for l in head.split(b"\r\n") if l.startswith(b"Content-Length: ")]
        return (head.startswith(b"HTTP/1.1 200") and length and len(body) == length[0]), time.monotonic() - start
    except OSError:
        return False, time.monotonic() - start


def main():
    port, path = int(sys.argv[1]), sys.argv[2]
    stop = threading.Event()
    results = []

    def normal_loop():
        while not stop.is_set():
            results.append(normal_request(port, path))
            time.sleep(0.02)

    worker = threading.Thread(target=normal_loop)
    worker.start()

    slow, refused = [], 0
    for n in range(200):
        try:
            s = socket.create_connection((HOST, port), timeout=2)
            if n % 2:
                # Half a request: never answered (the server waits for the end of the header, then
                # closes the connection 10 s after its first bytes, or an overload reset does first).
                s.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHo")
            slow.append(s)
        except OSError:
            refused += 1
        time.sleep(0.01)
    time.sleep(1.0)
    answered = reset = still_open = 0
    for s in slow:
        s.setblocking(False)
        got = 0
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    if got:
                        answered += 1
                    else:
                        reset += 1
                    break
                got += len(chunk)
        except BlockingIOError:
            still_open += 1
        except OSError:
            reset += 1
    for s in slow:
        s.close()
    stop.set()
    worker.join()

    time.sleep(1.0)
    ok_after, seconds_after = normal_request(port, path)
    good = sum(1 for ok, _ in results if ok)
    times = sorted(t for ok, t in results if ok)
    median = times[len(times) // 2] * 1000 if times else float("nan")
    print("slow clients: 200 opened (%d refused): %d closed by the server, %d half requests answered, "
          "%d still open at the end" % (refused, reset, answered, still_open))
    print("normal requests meanwhile: %d of %d answered completely (median %.1f ms); the rest were cut by "
          "overload resets" % (good, len(results), median))
    print("normal request after the slow clients left: %s in %.1f ms" % ("answered" if ok_after else "FAILED",
                                                                         seconds_after * 1000))
    return 0 if ok_after else 1


if __name__ == "__main__":
    sys.exit(main())
