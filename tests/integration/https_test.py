#!/usr/bin/env python3
"""The real gateway's web server over HTTPS, in a private network namespace: the certificate made at the
first start (key file mode, fingerprint in the log, reused after a restart), pages and files fetched with
curl against that certificate byte for byte as over HTTP, TLS versions, the redirect of plain HTTP and its
Strict-Transport-Security header, and clients that cost one connection each: handshake garbage, plain
HTTP on the TLS port and 50 stalled handshakes, while BSC commands reach the valve line at their pace."""

import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time

from zntest import BIN, Proc, check, free_port, percentile, require_binaries, run_cases, start_hub, wait_for_port

SOURCE = os.environ.get("ZN_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
HOST = "127.0.0.1"
UNITS = ("[ZONVELUNITS]\r\n"
         "NET:1:1=1~01~0~True~False~~False~~~Garden\r\n"
         "NET:1:2=1~02~0~True~False~~False~~~Garden\r\n")
PATHS = ["/help", "/status", "/poll", "/xaptvxZonvelNet/StyleNoBody.css",
         "/help/xaptvxZonvelNet/xaptvxZonvelNet_files/overview.gif", "/missing.css"]


class World:
    """zonvel-sim on a pseudo-terminal, the hub and the gateway with HTTP and HTTPS on free ports."""

    def __init__(self, d):
        self.d = d
        self.port = free_port()
        self.https = free_port()
        self.cert = os.path.join(d, "Config", "https-certificate.pem")
        self.key = os.path.join(d, "Config", "https-key.pem")
        shutil.copytree(os.path.join(SOURCE, "html"), os.path.join(d, "HTML"))
        os.makedirs(os.path.join(d, "Config"))
        with open(os.path.join(d, "Config", "tvxXap.ini"), "w", newline="") as f:
            f.write("[INTERFACE]\r\nInterfaceAddress=127.0.0.2\r\nBroadcastAddress=127.0.0.1\r\n")
        self.hub = start_hub()
        self.sim = Proc([os.path.join(BIN, "zonvel-sim"), "--modules", "1", "--timestamps",
                         "--link", os.path.join(d, "line")])
        if not self.sim.wait_for("ready", 5):
            raise RuntimeError("simulator did not start")
        self.gw = None

    def start(self, more=""):
        if self.gw:  # left running by a case that failed
            self.gw.stop()
        with open(os.path.join(self.d, "Config", "tvxXapZonvelNet.ini"), "w", newline="") as f:
            f.write(f"[COMPORTS]\r\n1={os.path.join(self.d, 'line')}\r\n[ZONVELNET]\r\nZonvelPort=1\r\n"
                    f"ServerPort={self.port}\r\nHttpsPort={self.https}\r\n{more}" + UNITS)
        self.gw = Proc([os.path.join(BIN, "xaptvxZonvelNet"), "--app-dir", self.d, "--headless"], "stderr")
        if not self.gw.wait_for("Using xAP port", 20):
            raise RuntimeError("gateway did not start: " + "\n".join(self.gw.texts()))
        wait_for_port(self.port, self.gw.p)
        wait_for_port(self.https, self.gw.p)

    def stop_gateway(self):
        if self.gw:
            check(self.gw.stop() == 0, "the gateway ends cleanly")
            self.gw = None

    def stop(self):
        for p in (self.gw, self.sim, self.hub):
            if p:
                p.stop()

    def xap_port(self):
        return int([t for t in self.gw.texts() if "Using xAP port" in t][0].split("port")[1])

    def failure_lines(self):
        return [t for t in self.gw.texts() if "HTTPS: " in t and "connection closed" in t]


def curl(*args):
    r = subprocess.run(["curl", "-s", "-S", "--max-time", "10", *args], capture_output=True, timeout=20)
    return r.returncode, r.stdout, r.stderr.decode("latin-1")


def tls(w, path, *extra):
    """An HTTPS request trusting only the made certificate, by host name: its answer with headers."""
    return curl("-i", "--cacert", w.cert, "--resolve", f"localhost:{w.https}:{HOST}", *extra,
                f"https://localhost:{w.https}{path}")


def plain(w, path, *extra):
    return curl("-i", *extra, f"http://{HOST}:{w.port}{path}")


def openssl_fingerprint(path):
    out = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", path],
                         capture_output=True, text=True, timeout=10).stdout
    return out.strip().split("=", 1)[1]


def case_certificate_and_same_bytes(w):
    w.start()
    check(os.path.exists(w.cert) and os.path.exists(w.key), "the certificate and key are made in Config")
    check(stat.S_IMODE(os.stat(w.key).st_mode) == 0o600, "the key file is readable by its owner only")
    fingerprint = openssl_fingerprint(w.cert)
    check(any(f"SHA-256 fingerprint {fingerprint}" in t for t in w.gw.texts()),
          "the log names the certificate's SHA-256 fingerprint as openssl shows it")
    check(not any("PRIVATE KEY" in t for t in w.gw.texts()), "the key never reaches the log")
    for path in PATHS:
        rc, body, err = tls(w, path)
        rc2, body2, _ = plain(w, path)
        check(rc == 0 and rc2 == 0 and body.startswith(b"HTTP/1.") and body == body2,
              f"{path}: the same bytes over HTTPS as over HTTP ({len(body)} bytes) {err}")
        check(b"Strict-Transport-Security" not in body, f"{path}: no Strict-Transport-Security without the redirect")
    rc, _, err = tls(w, "/help", "--tlsv1.3")
    check(rc == 0, "TLS 1.3 is served " + err)
    rc, _, err = tls(w, "/help", "--tlsv1.2", "--tls-max", "1.2")
    check(rc == 0, "TLS 1.2 is served " + err)
    # TLS 1.0 and 1.1 from a client that would speak them (security level 0): the server refuses.
    for version, served in (("-tls1", False), ("-tls1_1", False), ("-tls1_2", True)):
        r = subprocess.run(["openssl", "s_client", version, "-cipher", "DEFAULT@SECLEVEL=0", "-connect",
                            f"{HOST}:{w.https}"], input=b"", capture_output=True, timeout=20)
        agreed = b"Cipher is (NONE)" not in r.stdout and b"Protocol  : TLSv" in r.stdout
        check(agreed == served, f"openssl s_client {version} is {'served' if served else 'refused'}"
              + ("" if agreed == served else ": " + r.stdout.decode("latin-1")[-600:] + r.stderr.decode()[-300:]))
    # Another certificate with the same name is not this one: pinning by the file holds.
    rc, _, _ = curl("-i", "--resolve", f"localhost:{w.https}:{HOST}", f"https://localhost:{w.https}/help")
    check(rc != 0, "a client that does not trust the made certificate refuses it")
    w.stop_gateway()
    w.first_fingerprint = fingerprint


def case_reuse_and_redirect(w):
    w.start("HttpOnlyRedirect=True\r\n")
    check(openssl_fingerprint(w.cert) == w.first_fingerprint, "the certificate is reused after a restart")
    check(not any("made a self-signed certificate" in t for t in w.gw.texts()), "no new certificate is made")
    rc, head, _ = plain(w, "/status?sort=name", "-H", f"Host: garden.local:{w.port}")
    lines = head.split(b"\r\n")
    check(rc == 0 and lines[0] == b"HTTP/1.1 301 Moved Permanently", "plain HTTP answers 301")
    check(f"Location: https://garden.local:{w.https}/status?sort=name".encode() in lines,
          "the redirect names the same host, the HTTPS port, the path and the query")
    rc, head, _ = plain(w, "/status", "-d", "a=1")
    check(head.startswith(b"HTTP/1.1 308 Permanent Redirect"), "a POST is redirected with 308")
    rc, body, err = curl("-i", "-L", "--cacert", w.cert, "--resolve", f"localhost:{w.https}:{HOST}",
                         f"http://localhost:{w.port}/help")
    final = body[body.rfind(b"HTTP/1.1 "):]
    check(rc == 0 and final.startswith(b"HTTP/1.1 200 OK\r\nStrict-Transport-Security: max-age=31536000\r\n")
          and b"xaptvxZonvelNet_files" in final,
          "curl follows the redirect to the help page over HTTPS, which carries Strict-Transport-Security " + err)
    rc, body, _ = tls(w, "/help/xaptvxZonvelNet/xaptvxZonvelNet_files/overview.gif")
    with open(os.path.join(w.d, "HTML", "Help", "xaptvxZonvelNet", "xaptvxZonvelNet_files", "overview.gif"),
              "rb") as f:
        check(rc == 0 and body.endswith(f.read()) and b"Strict-Transport-Security" in body,
              "a binary file over HTTPS: exact bytes, with the header")
    w.stop_gateway()


def bsc_command(sock, port, n):
    state = "on" if n % 2 == 0 else "off"
    msg = ("xap-header\n{\nv=12\nhop=1\nuid=FF999900\nclass=xAPBSC.cmd\nsource=acme.https.test\n"
           "target=tvx.ZonvelNet.*:>\n}\noutput.state.1\n{\nid=01\nstate=" + state + "\n}\n")
    sock.sendto(msg.encode(), (HOST, port))
    return "valve 1 " + state


def command_pace(w, n):
    """Command datagram to its bytes on the line, in ms, for n commands 150 ms apart."""
    port = w.xap_port()
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    lat = []
    for i in range(n):
        before = len(w.sim.texts())
        sent = time.monotonic_ns()
        want = bsc_command(sock, port, i)
        deadline = time.time() + 3
        while time.time() < deadline:
            hits = [t for t in w.sim.texts()[before:] if want in t]
            if hits:
                lat.append((int(hits[0].rsplit("t=", 1)[1]) - sent) / 1e6)
                break
            time.sleep(0.002)
        time.sleep(0.15)
    sock.close()
    return sorted(lat)


def case_hostile_clients(w):
    w.start()
    started = time.monotonic()
    quiet = command_pace(w, 10)
    # Garbage instead of a handshake, and plain HTTP on the TLS port: each costs its own connection.
    for data in (os.urandom(300), b"\x16\x03\x01\x00\x10" + os.urandom(16),
                 f"GET /status HTTP/1.1\r\nHost: localhost:{w.https}\r\n\r\n".encode()):
        with socket.create_connection((HOST, w.https), timeout=5) as s:
            s.sendall(data)
            got, closed = b"", False
            try:
                while True:
                    chunk = s.recv(4096)
                    if not chunk:
                        closed = True
                        break
                    got += chunk
            except OSError:
                closed = True
            check(closed and b"HTTP/1.1 200" not in got, f"{data[:12]!r}...: the connection is closed unanswered")
    # 50 clients that connect and stall in their handshake: half never send, half send part of a hello.
    stalled = []
    for n in range(50):
        s = socket.create_connection((HOST, w.https), timeout=5)
        if n % 2:
            s.sendall(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03")
        stalled.append(s)
    stall_start = time.monotonic()
    busy = command_pace(w, 20)
    rc, body, _ = tls(w, "/help")
    check(rc == 0 and body.startswith(b"HTTP/1.1 200 OK"), "HTTPS answers while 50 handshakes stall")
    rc, body, _ = plain(w, "/help")
    check(rc == 0 and body.startswith(b"HTTP/1.1 200 OK"), "HTTP answers while 50 handshakes stall")
    print(f"     command to line, quiet: median {percentile(quiet, 0.5):.1f} ms, max {quiet[-1]:.1f} ms; "
          f"with 50 stalled handshakes: median {percentile(busy, 0.5):.1f} ms, max {busy[-1]:.1f} ms")
    check(len(quiet) == 10 and len(busy) == 20, "every command reached the line")
    check(busy[-1] < 1000 and percentile(busy, 0.5) < percentile(quiet, 0.5) + 100,
          "commands keep their pace while handshakes stall")
    # The stalled ones are cut off after 10 s, each from the server's side.
    time.sleep(max(0.0, 11.5 - (time.monotonic() - stall_start)))
    cut = 0
    for s in stalled:
        s.settimeout(2)
        try:
            while s.recv(4096):
                pass
            cut += 1
        except socket.timeout:
            pass  # still open: not cut
        except OSError:
            cut += 1  # reset by the server
        s.close()
    check(cut == 50, f"the server ended all 50 stalled handshakes ({cut})")
    minutes = int((time.monotonic() - started) // 60) + 1
    failures = w.failure_lines()
    check(1 <= len(failures) <= minutes, f"TLS failures logged at most once a minute ({len(failures)} lines)")
    check(w.gw.p.poll() is None, "the gateway still runs")
    rc, body, _ = tls(w, "/help")
    check(rc == 0 and body.startswith(b"HTTP/1.1 200 OK"), "HTTPS answers afterwards")
    w.stop_gateway()


def main():
    require_binaries("xaptvxZonvelNet", "xap-hub", "zonvel-sim")
    d = tempfile.mkdtemp(prefix="zn-https-")
    w = World(d)
    try:
        run_cases([("certificate and same bytes", lambda: case_certificate_and_same_bytes(w)),
                   ("reuse and redirect", lambda: case_reuse_and_redirect(w)),
                   ("hostile clients", lambda: case_hostile_clients(w))])
    finally:
        w.stop()
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
