#!/usr/bin/env python3
"""The real gateway's web server over loopback: the shipped HTML folder, the help page and its pictures,
paths in capitals, missing files, a path outside the HTML folder, an unknown path, and an orderly stop."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from zntest import Proc, free_port, wait_for_port

BIN = os.environ["ZN_BIN"]
SOURCE = os.environ["ZN_SOURCE"]
HOST = "127.0.0.1"


def request(port, text, timeout=5.0):
    """Sends one request; returns everything received until the server closes (None if it never does)."""
    with socket.create_connection((HOST, port), timeout=timeout) as s:
        s.sendall(text.encode("latin-1"))
        data = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return data
                data += chunk
        except socket.timeout:
            return None


def split(response):
    head, _, body = response.partition(b"\r\n\r\n")
    return head.decode("latin-1").split("\r\n"), body


def check(cond, what):
    if not cond:
        raise AssertionError(what)
    print("ok:", what)


def main():
    app = tempfile.mkdtemp(prefix="zn-web-")
    proc = None
    try:
        port = free_port()
        shutil.copytree(os.path.join(SOURCE, "html"), os.path.join(app, "HTML"))
        os.makedirs(os.path.join(app, "Config"))
        with open(os.path.join(app, "Config", "tvxXapZonvelNet.ini"), "w") as f:
            f.write("[ZONVELNET]\r\nServerPort=\"%d\"\r\n" % port)
        with open(os.path.join(app, "Config", "tvxXap.ini"), "w") as f:
            f.write("[Interface]\r\nBroadcastAddress=127.0.0.1\r\nInterfaceAddress=Default\r\n")
        with open(os.path.join(app, "Config", "secret.css"), "w") as f:
            f.write("not for the web")
        proc = subprocess.Popen([os.path.join(BIN, "xaptvxZonvelNet"), "--app-dir", app, "--headless"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_for_port(port, proc)

        lines, body = split(request(port, "GET /help HTTP/1.1\r\nHost: x\r\n\r\n"))
        check(lines[0] == "HTTP/1.1 200 OK", "help page answers 200")
        check(int(lines[6].split(": ")[1]) == len(body), "help page length matches its body")
        check(b"help/xaptvxZonvelNet/xaptvxZonvelNet_files/overview.gif" in body, "help pictures point below /help")

        picture = "/help/xaptvxZonvelNet/xaptvxZonvelNet_files/overview.gif"
        lines, body = split(request(port, "GET %s HTTP/1.1\r\n\r\n" % picture))
        with open(os.path.join(app, "HTML", "Help", "xaptvxZonvelNet", "xaptvxZonvelNet_files", "overview.gif"),
                  "rb") as f:
            expected = f.read()
        check(lines[0] == "HTTP/1.1 200 OK" and "Content-Type: image/gif" in lines, "help picture is a gif")
        check(body == expected and "Content-Length: %d" % len(expected) in lines, "help picture bytes are exact")

        lines, body = split(request(port, "GET /XAPTVXZONVELNET/IMAGES/SPRINKLERON.GIF HTTP/1.1\r\n\r\n"))
        with open(os.path.join(app, "HTML", "xaptvxZonvelNet", "images", "SprinklerON.gif"), "rb") as f:
            check(body == f.read() and lines[0] == "HTTP/1.1 200 OK", "valve picture found from capitals")

        lines, body = split(request(port, "GET /xaptvxZonvelNet/StyleNoBody.css HTTP/1.1\r\n\r\n"))
        check(lines[0] == "HTTP/1.0 200 OK" and "Content-Type: text/html" in lines, "style sheet as text file")

        lines, body = split(request(port, "GET /missing.gif HTTP/1.1\r\n\r\n"))
        check(lines[0] == "HTTP/1.1 404 Not Found" and body == b"", "missing gif gets the bare 404")
        for path in ("/missing.css", "/../Config/secret.css", "/%2e%2e/Config/secret.css"):
            lines, body = split(request(port, "GET %s HTTP/1.1\r\n\r\n" % path))
            check(lines[0] == "HTTP/1.1 404 Object Not Found" and
                  body == b"<html><h1>404 File Not Found</h1></html>", "%s gets the not-found page" % path)

        check(request(port, "GET /index.html HTTP/1.1\r\n\r\n", timeout=0.5) is None,
              "unknown path stays unanswered")

        proc.send_signal(signal.SIGTERM)
        rc = proc.wait(timeout=10)
        check(rc == 0, "SIGTERM ends the gateway cleanly")
        check(os.path.isdir(os.path.join(app, "Data", "xaptvxZonvelNet")), "the Data folder of the server exists")
        return 0
    finally:
        if proc is not None and proc.poll() is None:
            proc.kill()
            proc.wait()
        if proc is not None and proc.stderr:
            err = proc.stderr.read().decode("latin-1", "replace")
            if err.strip():
                sys.stderr.write(err)
        shutil.rmtree(app, ignore_errors=True)


def port_taken():
    """A port held by another program: the gateway logs it and runs on without its web pages."""
    app = tempfile.mkdtemp(prefix="zn-web-")
    holder = socket.socket()
    proc = None
    try:
        holder.bind((HOST, 0))
        holder.listen(1)
        port = holder.getsockname()[1]
        os.makedirs(os.path.join(app, "Config"))
        with open(os.path.join(app, "Config", "tvxXapZonvelNet.ini"), "w") as f:
            f.write("[ZONVELNET]\r\nServerPort=%d\r\n" % port)
        with open(os.path.join(app, "Config", "tvxXap.ini"), "w") as f:
            f.write("[Interface]\r\nBroadcastAddress=127.0.0.1\r\n")
        proc = Proc([os.path.join(BIN, "xaptvxZonvelNet"), "--app-dir", app, "--headless"], "stderr")
        check(proc.wait_for("started in", 20), "port already taken: the gateway starts")
        time.sleep(0.3)  # an absence: a crash right after start-up would show within it
        check(proc.p.poll() is None, "port already taken: the gateway keeps running")
        rc = proc.stop()
        check(proc.count("Server Form_Load  Line 0 ") > 0, "port already taken: logged under Server Form_Load")
        check(rc == 0, "port already taken: clean exit")
        return 0
    finally:
        if proc is not None:
            proc.stop(signal.SIGKILL)
        holder.close()
        shutil.rmtree(app, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main() or port_taken())
