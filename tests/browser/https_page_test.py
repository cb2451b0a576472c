#!/usr/bin/python3
"""The status page over HTTPS in a real browser: Debian's chromium, headless, trusting the certificate the
gateway made at its first start (pinned by its public key, nothing else is accepted), against the gateway
with zonvel-sim and the hub in a private network namespace. A plain address is sent over to HTTPS; the page
loads whole without script errors or insecure content; ON and OFF switch a valve on the simulator through
the HTTPS page's own form (the cross-site check takes the https origin).

Run by /usr/bin/python3, whose python3-selenium comes from Debian."""

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
sys.path.insert(0, HERE)
from zntest import BIN, Proc, check, failures, free_port, wait_for_port  # noqa: E402
import status_page_test as page  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402

SOURCE = page.SOURCE
SHOTS = page.SHOTS
HOST = page.HOST


def prepare(app, link, port, https):
    shutil.copytree(os.path.join(SOURCE, "html"), os.path.join(app, "HTML"))
    cfg = os.path.join(app, "Config")
    os.makedirs(cfg)
    with open(os.path.join(cfg, "tvxXap.ini"), "w", newline="") as f:
        f.write("[INTERFACE]\r\nInterfaceAddress=127.0.0.2\r\nBroadcastAddress=127.0.0.1\r\n")
    units = "".join(f"NET:1:{v}=1~{v:02X}~0~True~False~T1{v}~False~~~Bed 1\r\n" for v in range(1, 9))
    with open(os.path.join(cfg, "tvxXapZonvelNet.ini"), "w", newline="") as f:
        f.write(f"[COMPORTS]\r\n1={link}\r\n"
                f"[ZONVELNET]\r\nServerPort={port}\r\nHttpsPort={https}\r\nHttpOnlyRedirect=True\r\n"
                "ZonvelPort=1\r\nShowStatus=2\r\nShowSetup=True\r\n[ZONVELUNITS]\r\n" + units)


def spki_pin(cert):
    """The base64 SHA-256 of the certificate's public key, as chromium's pin list takes it."""
    key = subprocess.run(["openssl", "x509", "-pubkey", "-noout", "-in", cert], capture_output=True,
                         check=True, timeout=10).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=key, capture_output=True,
                         check=True, timeout=10).stdout
    digest = subprocess.run(["openssl", "dgst", "-sha256", "-binary"], input=der, capture_output=True,
                            check=True, timeout=10).stdout
    return subprocess.run(["base64"], input=digest, capture_output=True, check=True,
                          timeout=10).stdout.decode().strip()


def browser(pin):
    return page.browser(["--ignore-certificate-errors-spki-list=" + pin])


def problems(driver):
    # Mixed content is reported as a warning.
    return page.problems(driver, ("SEVERE", "WARNING"))


submit = page.submit
row_of = page.row_of


def main():
    app = tempfile.mkdtemp(prefix="zn-browser-https-")
    port, https = free_port(), free_port()
    link = os.path.join(app, "line")
    procs = []
    driver = None
    try:
        procs.append(Proc([os.path.join(BIN, "xap-hub"), "--address", HOST]))
        sim = Proc([os.path.join(BIN, "zonvel-sim"), "--modules", "1", "--link", link])
        procs.append(sim)
        if not sim.wait_for("ready", 10):
            raise RuntimeError("simulator did not start")
        prepare(app, link, port, https)
        gw = Proc([os.path.join(BIN, "xaptvxZonvelNet"), "--app-dir", app, "--headless"], "stderr")
        procs.insert(0, gw)
        wait_for_port(https, gw.p, 20)
        driver = browser(spki_pin(os.path.join(app, "Config", "https-certificate.pem")))

        # A plain address ends on the HTTPS page.
        driver.get(f"http://{HOST}:{port}/status")
        check(driver.current_url == f"https://{HOST}:{https}/status",
              f"the plain address is sent over to HTTPS ({driver.current_url})")
        check(driver.title.startswith("ZonvelNet Status V"), f"the page's title ({driver.title})")
        rows = driver.find_elements(By.CSS_SELECTOR, "table.valves > tbody > tr")
        check(len(rows) == 9, f"the valve table has the header and 8 valves ({len(rows)})")
        logo = driver.find_element(By.CSS_SELECTOR, "img[alt='ZonvelNet']")
        check(driver.execute_script("return arguments[0].naturalWidth", logo) == 133, "the logo loads over HTTPS")
        check(driver.execute_script("return window.isSecureContext") is True, "the page is a secure context")
        errors = problems(driver)
        check(not errors, f"no script errors, failed loads or insecure content ({errors})")
        driver.save_screenshot(os.path.join(SHOTS, "browser-https-status.png"))

        # The page's own forms post to HTTPS and act.
        submit(driver, row_of(driver, "03").find_element(By.CSS_SELECTOR, "input[value='ON']"))
        check(sim.wait_for("module 1 valve 3 on", 5), "ON of valve 03 over HTTPS reaches the line")
        check(driver.current_url.startswith(f"https://{HOST}:{https}/"), "the answer stays on HTTPS")
        check(len(row_of(driver, "03").find_elements(By.CSS_SELECTOR, "img[alt='Sprinkler ON']")) == 1,
              "the page shows valve 03 on")
        submit(driver, row_of(driver, "03").find_element(By.CSS_SELECTOR, "input[value='OFF']"))
        check(sim.wait_for("module 1 valve 3 off", 5), "OFF of valve 03 over HTTPS reaches the line")
        check(not problems(driver), "the posted pages have no errors")
        failed = [t for t in gw.texts() if "connection closed" in t]
        check(not failed, f"no TLS failure was logged ({failed})")
    finally:
        if driver:
            driver.quit()
        for p in procs:
            p.stop()
        shutil.rmtree(app, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except Exception as e:
        check(False, f"exception: {type(e).__name__}: {e}")
    sys.exit(1 if failures else 0)
