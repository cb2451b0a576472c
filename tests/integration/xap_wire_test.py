#!/usr/bin/env python3
"""The real gateway on the xAP wire, as a bare peer on port 3639 sees it, in a private network namespace:
a message of interest whose last "}" has no line feed after it keeps its last block; with
BscStateBlock=output.state a query is answered in the block output.state; SIGTERM ends the gateway's
traffic with one xap-hbeat.stop heartbeat, byte for byte its alive heartbeat with the other class."""

import os
import socket
import sys
import tempfile
import time

from zntest import BIN, Proc, check, failures, require_binaries

LAMP = ("xap-header\n{\nv=12\nhop=1\nuid=FF123401\nclass=xAPBSC.event\nsource=acme.bsc.lamp\n}\n"
        "input.state\n{\nState=on\nText=hall\n}\noutput.state\n{\nState=off\n}")  # no final line feed
QUERY = ("xap-header\n{\nv=12\nhop=1\nuid=FF999900\nclass=xAPBSC.query\nsource=acme.ctl.test\n"
         "target=tvx.ZonvelNet.*:>\n}\nrequest\n{\n}\n")


def prepare(d):
    cfg = os.path.join(d, "Config")
    os.makedirs(cfg)
    with open(os.path.join(cfg, "tvxXap.ini"), "w", newline="") as f:
        f.write("[INTERFACE]\r\nInterfaceAddress=127.0.0.2\r\nBroadcastAddress=127.0.0.1\r\n")
    with open(os.path.join(cfg, "tvxXapZonvelNet.ini"), "w", newline="") as f:
        f.write("[ZONVELNET]\r\nBscStateBlock=output.state\r\n"
                "[RECEIVED]\r\nacme.bsc.lamp~xAPBSC.event=lamp;\r\n[DEVICES]\r\nlamp=1/1/2020\r\n"
                "[ZONVELUNITS]\r\nNET:2:2=2~0A~1~True~False~~False~shown~~Garden\r\n")


class Wire:
    """Port 3639 on loopback: every datagram the gateway sends, in order."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 3639))
        self.received = []

    def wait_for(self, needle, seconds):
        """The first datagram holding needle, reading until it comes or time runs out; None then."""
        deadline = time.time() + seconds
        while True:
            for d in self.received:
                if needle in d:
                    return d
            left = deadline - time.time()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                self.received.append(self.sock.recv(65536))
            except socket.timeout:
                return None

    def drain(self):
        """Takes in what is already there (the sender has ended: nothing more is coming)."""
        self.sock.setblocking(False)
        try:
            while True:
                self.received.append(self.sock.recv(65536))
        except BlockingIOError:
            pass


def main():
    require_binaries("xaptvxZonvelNet")
    wire = Wire()
    with tempfile.TemporaryDirectory() as d:
        prepare(d)
        gw = Proc([os.path.join(BIN, "xaptvxZonvelNet"), "--app-dir", d, "--headless"], "stderr")
        try:
            if not check(gw.wait_for("Using xAP port", 20), "the gateway binds its xAP port"):
                return
            port = int([t for t in gw.texts() if "Using xAP port" in t][0].split("port")[1])
            alive = wire.wait_for(b"class=xap-hbeat.alive", 5)
            if not check(alive is not None, "its heartbeat reaches port 3639"):
                return
            peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            peer.sendto(LAMP.encode(), ("127.0.0.1", port))
            peer.sendto(QUERY.encode(), ("127.0.0.1", port))
            info = wire.wait_for(b"class=xAPBSC.Info", 5)
            if check(info is not None, "the query is answered"):
                check(b"zonvelnet___02_v02.zonvelnet\n}\noutput.state\n{\nstate=" in info,
                      f"BscStateBlock=output.state: the info message carries the state in output.state ({info!r})")
            rc = gw.stop()
            check(rc == 0, f"SIGTERM ends the gateway with 0 ({rc})")
        finally:
            gw.stop()

        stop = wire.wait_for(b"class=xap-hbeat.stop", 5)
        wire.drain()
        expected = alive.replace(b"class=xap-hbeat.alive\n", b"class=xap-hbeat.stop\n")
        check(stop == expected, f"SIGTERM: the stop heartbeat is the alive one with its class ({stop!r})")
        check(expected.endswith(b"\ninterval=600\nport=%d\n}\n" % port), f"it names interval and port ({expected!r})")
        check(wire.received[-1] == stop and sum(b"xap-hbeat.stop" in r for r in wire.received) == 1,
              "it is sent once, after everything else")

        with open(os.path.join(d, "Config", "tvxXapZonvelNet.ini"), encoding="latin-1") as f:
            ini = f.read()
        check(";input.state.State;input.state.Text;output.state.State\n" in ini,
              "no final line feed: the tag's keys include the last block's")
        check("lamp.output.state.State=off\n" in ini and "lamp.input.state.Text=hall\n" in ini,
              "no final line feed: the last block's value is saved with the others")
        with open(os.path.join(d, "Data", "xaptvxZonvelNet.txt"), encoding="latin-1") as f:
            errors = f.read()
        check("From XAP" not in errors, f"no final line feed: nothing in the error log ({errors!r})")


if __name__ == "__main__":
    try:
        main()
    except Exception as e:
        check(False, f"exception: {e!r}")
    sys.exit(1 if failures else 0)
