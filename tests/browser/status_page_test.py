#!/usr/bin/python3
"""The status page in a real browser: Debian's chromium, headless, driven through chromedriver, against
the gateway with zonvel-sim and the hub in a private network namespace. The page loads without script
errors; ON and OFF switch a valve on the simulator and the page shows it; Save Changes keeps a location,
tag and in-use mark across a restart; a column button sorts and a second press reverses; module discovery
shows the poll frame counting and the modules found; Read and Write EPROM reach the simulated module; the
script button loads the edited main script.
Screenshots go to ZN_SHOTS (default: the build folder) to be looked at.

Run by /usr/bin/python3, whose python3-selenium comes from Debian."""

import base64
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
from zntest import BIN, Proc, check, failures, free_port, wait_for_port  # noqa: E402

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

SOURCE = os.environ.get("ZN_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
SHOTS = os.environ.get("ZN_SHOTS", os.path.join(BIN, ".."))
HOST = "127.0.0.1"


def prepare(app, link, port, eprom_port):
    shutil.copytree(os.path.join(SOURCE, "html"), os.path.join(app, "HTML"))
    cfg = os.path.join(app, "Config")
    os.makedirs(cfg)
    with open(os.path.join(cfg, "tvxXap.ini"), "w", newline="") as f:
        f.write("[INTERFACE]\r\nInterfaceAddress=127.0.0.2\r\nBroadcastAddress=127.0.0.1\r\n")
    units = "".join(f"NET:{m}:{v}={m}~{(m - 1) * 8 + v:02X}~0~True~False~T{m}{v}~False~~~Bed {m}\r\n"
                    for m in (1, 2) for v in range(1, 9))
    with open(os.path.join(cfg, "tvxXapZonvelNet.ini"), "w", newline="") as f:
        f.write(f"[COMPORTS]\r\n1={link}\r\n2={eprom_port}\r\n"
                f"[ZONVELNET]\r\nServerPort={port}\r\nZonvelPort=1\r\nZonvelProgrammingPort=2\r\n"
                "ShowStatus=2\r\nShowSetup=True\r\nShowEPROM=True\r\nShowReceiveMessages=True\r\n"
                "Background=#dde3ea\r\n[ZONVELUNITS]\r\n" + units)


def write_script(app, version):
    """A main script that says which version of it was loaded."""
    os.makedirs(os.path.join(app, "Scripts"), exist_ok=True)
    with open(os.path.join(app, "Scripts", "xaptvxZonvelNet.txt"), "w", newline="") as f:
        f.write(f'WriteLog "Browser test", "main script {version} loaded"\r\nSub Main(tag)\r\nEnd Sub\r\n')


def browser(extra=()):
    """Headless chromium through chromedriver; extra: more command-line switches."""
    options = webdriver.ChromeOptions()
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-dev-shm-usage", "--window-size=1200,2400",
                "--user-data-dir=" + tempfile.mkdtemp(prefix="zn-chromium-"), *extra):
        options.add_argument(arg)
    options.binary_location = "/usr/bin/chromium"
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def problems(driver, levels=("SEVERE",)):
    """Script errors and failed loads (and what else levels names) the browser reported since the last call."""
    return [e["message"] for e in driver.get_log("browser") if e["level"] in levels]


def submit(driver, element):
    """Clicks a control that posts the page and waits for the new page."""
    old = driver.find_element(By.TAG_NAME, "html")
    element.click()
    WebDriverWait(driver, 15).until(lambda d: _stale(old))
    WebDriverWait(driver, 15).until(lambda d: d.execute_script("return document.readyState") == "complete")


def _stale(element):
    try:
        element.tag_name
        return False
    except Exception:
        return True


def row_of(driver, code):
    """The valve table's row of a device code."""
    for row in driver.find_elements(By.CSS_SELECTOR, "table.valves > tbody > tr"):
        cells = row.find_elements(By.XPATH, "./td")
        if len(cells) > 2 and cells[2].get_attribute("textContent").strip() == code:
            return row
    raise AssertionError("no row for " + code)


def poll_address(driver):
    """The address the poll frame shows, or None when the page has no poll frame."""
    frames = driver.find_elements(By.NAME, "poll")
    if not frames:
        return None
    driver.switch_to.frame(frames[0])
    try:
        text = driver.find_element(By.TAG_NAME, "font").get_attribute("textContent").strip()
    except Exception:
        text = ""  # the frame is between two of its loads
    finally:
        driver.switch_to.default_content()
    return int(text) if text.isdigit() else -1


def field(driver, name):
    return driver.find_element(By.NAME, name).get_attribute("value")


def names_in_table(driver):
    rows = driver.find_elements(By.CSS_SELECTOR, "table.valves > tbody > tr")[1:]
    return [r.find_elements(By.XPATH, "./td")[3].get_attribute("textContent").strip() for r in rows]


class Gateway:
    def __init__(self, app, port):
        self.app, self.port, self.proc, self.env = app, port, None, None

    def start(self):
        self.proc = Proc([os.path.join(BIN, "xaptvxZonvelNet"), "--app-dir", self.app, "--headless"], "stderr",
                         self.env)
        wait_for_port(self.port, self.proc.p, 20)

    def stop(self):
        return self.proc.stop() if self.proc else None


def main():
    app = tempfile.mkdtemp(prefix="zn-browser-")
    port = free_port()
    link = os.path.join(app, "line")
    eprom = os.path.join(app, "eprom-line")
    procs = []
    driver = None
    gateway = Gateway(app, port)
    try:
        hub = Proc([os.path.join(BIN, "xap-hub"), "--address", HOST])
        # Module 5 answers on the line but is not in the settings: a scan finds it.
        sim = Proc([os.path.join(BIN, "zonvel-sim"), "--modules", "1,2,5", "--link", link])
        # The module on the programming port: address 3, timers on, valve k's timer 10*k minutes.
        image = "03 00 00 00 00 00 01 55" + " 00" * 16 + " 0A 14 1E 28 32 3C 46 50"
        programmer = Proc([os.path.join(BIN, "zonvel-sim"), "--modules", "3", "--link", eprom, "--eprom", image])
        procs += [hub, sim, programmer]
        for s in (sim, programmer):
            if not s.wait_for("ready", 10):
                raise RuntimeError("simulator did not start: " + "\n".join(s.texts()))
        prepare(app, link, port, eprom)
        write_script(app, "one")
        gateway.start()
        procs.insert(0, gateway)
        driver = browser()
        url = f"http://{HOST}:{port}/status"

        # The page loads whole and without script errors.
        driver.get(url)
        check(driver.title.startswith("ZonvelNet Status V"), f"the page's title ({driver.title})")
        rows = driver.find_elements(By.CSS_SELECTOR, "table.valves > tbody > tr")
        check(len(rows) == 17, f"the valve table has the header and 16 valves ({len(rows)})")
        logo = driver.find_element(By.CSS_SELECTOR, "img[alt='ZonvelNet']")
        check(driver.execute_script("return arguments[0].naturalWidth", logo) == 133, "the logo loads")
        errors = problems(driver)
        check(not errors, f"no script errors or failed loads ({errors})")
        driver.save_screenshot(os.path.join(SHOTS, "browser-status.png"))

        # ON and OFF reach the simulator; the page that comes back shows the state.
        submit(driver, row_of(driver, "0A").find_element(By.CSS_SELECTOR, "input[value='ON']"))
        check(sim.wait_for("module 2 valve 2 on", 5), "ON of valve 0A reaches module 2 on the line")
        shown = row_of(driver, "0A").find_elements(By.CSS_SELECTOR, "img[alt='Sprinkler ON']")
        check(len(shown) == 1, "the page shows valve 0A on")
        driver.save_screenshot(os.path.join(SHOTS, "browser-valve-on.png"))
        submit(driver, row_of(driver, "0A").find_element(By.CSS_SELECTOR, "input[value='OFF']"))
        check(sim.wait_for("module 2 valve 2 off", 5), "OFF of valve 0A reaches module 2 on the line")
        check(len(row_of(driver, "0A").find_elements(By.CSS_SELECTOR, "img[alt='Sprinkler OFF']")) == 1,
              "the page shows valve 0A off again")

        # Save Changes keeps a location, a tag and an in-use mark across a restart.
        row = row_of(driver, "0C")
        location = row.find_element(By.CSS_SELECTOR, "input[name^='Location']")
        location.clear()
        location.send_keys("Rose bed")
        tag = row.find_element(By.CSS_SELECTOR, "input[name^='Tag']")
        tag.clear()
        tag.send_keys("Climbing roses")
        row_of(driver, "0D").find_element(By.CSS_SELECTOR, "input[name^='Used']").click()
        submit(driver, driver.find_element(By.NAME, "UpdateButton"))
        check(not problems(driver), "the saved page has no script errors")
        rc = gateway.stop()
        check(rc == 0, f"the gateway ends cleanly ({rc})")
        gateway.start()
        driver.get(url)
        row = row_of(driver, "0C")
        check(row.find_element(By.CSS_SELECTOR, "input[name^='Location']").get_attribute("value") == "Rose bed",
              "the location survives a restart")
        check(row.find_element(By.CSS_SELECTOR, "input[name^='Tag']").get_attribute("value") == "Climbing_roses",
              "the tag survives a restart, its blank as _")
        used = row_of(driver, "0D")
        check(not used.find_element(By.CSS_SELECTOR, "input[name^='Used']").is_selected()
              and not used.find_elements(By.CSS_SELECTOR, "input[value='ON']"),
              "valve 0D is no longer in use after a restart and has no switch")

        # A column button sorts, a second press reverses.
        submit(driver, driver.find_element(By.CSS_SELECTOR, "input[type='submit'][name='Tag']"))
        tags = [r.find_element(By.CSS_SELECTOR, "input[name^='Tag']").get_attribute("value")
                for r in driver.find_elements(By.CSS_SELECTOR, "table.valves > tbody > tr")[1:]]
        check(tags == sorted(tags, key=str.lower), f"the Tag column sorts ascending ({tags[:4]}...)")
        submit(driver, driver.find_element(By.CSS_SELECTOR, "input[type='submit'][name='Tag']"))
        again = [r.find_element(By.CSS_SELECTOR, "input[name^='Tag']").get_attribute("value")
                 for r in driver.find_elements(By.CSS_SELECTOR, "table.valves > tbody > tr")[1:]]
        check(again == list(reversed(tags)), f"a second press reverses it ({again[:4]}...)")
        submit(driver, driver.find_element(By.CSS_SELECTOR, "input[type='submit'][name='Name']"))
        names = names_in_table(driver)
        check(names == sorted(names, key=str.lower), "the Name column sorts")
        driver.save_screenshot(os.path.join(SHOTS, "browser-sorted.png"))

        # A phone shows one card per valve.
        driver.set_window_size(390, 2400)
        driver.get(url)
        card = row_of(driver, "01")
        check(card.value_of_css_property("display") == "grid", "on a phone each valve is a card")
        driver.save_screenshot(os.path.join(SHOTS, "browser-phone.png"))
        errors = problems(driver)
        check(not errors, f"no script errors on the phone layout ({errors})")
        driver.set_window_size(1200, 2400)

        # A page of another site that posts the form through the user's browser switches nothing.
        forged = tempfile.mkdtemp(prefix="zn-forged-", dir=app)
        with open(os.path.join(forged, "index.html"), "w") as f:
            f.write(f"<html><body><form id='f' method='post' action='{url}'>"
                    "<input type='hidden' name='clientinput' value='V0B'>"
                    "<input type='hidden' name='clientvalue' value='ON'></form>"
                    "<script>document.getElementById('f').submit();</script></body></html>")
        other = Proc([sys.executable, "-m", "http.server", "--bind", HOST, "--directory", forged, str(free_port())],
                     "stderr")
        procs.append(other)
        other_port = int(other.p.args[-1])
        wait_for_port(other_port, other.p)
        before = sim.count("module 2 valve 3 on")
        driver.get(f"http://{HOST}:{other_port}/index.html")
        WebDriverWait(driver, 10).until(lambda d: "Forbidden" in d.page_source)
        time.sleep(0.5)  # an absence: a command wrongly taken would reach the line within it
        check(sim.count("module 2 valve 3 on") == before, "a form posted from another site switches nothing")
        problems(driver)  # the refusal is reported by the browser as a failed load

        # The gateway starts again with the line's reply time-out shortened, so that a module search of the
        # 256 addresses takes seconds.
        check(gateway.stop() == 0, "the gateway stops for the discovery run")
        gateway.env = dict(os.environ, ZONVELNET_TEST_REPLY_TIMEOUT_MS="20")
        gateway.start()
        driver.get(url)
        problems(driver)  # the refusal page's icon, asked for while the gateway was down
        check(poll_address(driver) is None, "no poll frame while no search runs")

        # The script button loads the edited main script; its answer goes to a hidden frame, the page stays.
        check(gateway.proc.wait_for("main script one loaded", 5), "the gateway loads the main script at start")
        write_script(app, "two")
        driver.find_element(By.NAME, "script").click()
        check(gateway.proc.wait_for("main script two loaded", 10), "the script button loads the edited main script")

        # Module discovery: the poll frame counts the addresses asked, and the modules found are listed.
        submit(driver, driver.find_element(By.CSS_SELECTOR, "input[name='FindZonvelModules']"))
        check(driver.find_element(By.CSS_SELECTOR, "input[name='FindZonvelModules']").get_attribute("value")
              == "Abort Module Search", "while the search runs its button aborts it")
        seen = []
        deadline = time.time() + 30
        while time.time() < deadline and len(set(a for a in seen if a >= 0)) < 3:
            seen.append(poll_address(driver))
            time.sleep(0.4)  # sampling step: the count is read at a few moments of the search
        counted = [a for a in seen if a is not None and a >= 0]
        check(len(set(counted)) >= 3 and counted == sorted(counted),
              f"the poll frame counts the addresses upwards ({counted})")
        driver.save_screenshot(os.path.join(SHOTS, "browser-discovery.png"))
        deadline = time.time() + 90
        while time.time() < deadline:
            driver.get(url)
            if poll_address(driver) is None:
                break
            time.sleep(1)  # poll step: each look reloads the page
        modules = [e.get_attribute("textContent") for e in driver.find_elements(By.TAG_NAME, "td")
                   if "Modules Currently Available" in e.get_attribute("textContent")]
        check(bool(modules) and modules[-1].rstrip().endswith("for Service: 1, 2, 5"),
              f"the search ends and lists the modules found ({modules[-1:] })")
        check(len(driver.find_elements(By.CSS_SELECTOR, "table.valves > tbody > tr")) == 25,
              "the valve table holds the 24 valves of the three modules")
        row_of(driver, "21")  # module 5's first valve
        errors = problems(driver)
        check(not errors, f"no script errors during the search ({errors})")

        # Read EPROM fills the timer fields from the module on the programming port; Write EPROM sends them back.
        submit(driver, driver.find_element(By.NAME, "ReadTimers"))
        check(programmer.wait_for("eprom read 23 23 23 -> image", 15), "Read EPROM reaches the module")
        timers = [field(driver, f"ZonvelTimeout_{k}") for k in range(8)]
        check(timers == [str(10 * k) for k in range(1, 9)], f"the page shows the module's timers ({timers})")
        check(field(driver, "ZonvelEPROMHouseCode") == "3"
              and driver.find_element(By.NAME, "TimerEnable").is_selected(),
              "the page shows the module's address and its timer switch")
        box = driver.find_element(By.NAME, "ZonvelTimeout_2")
        box.clear()
        box.send_keys("45")
        driver.find_element(By.NAME, "TimerEnable").click()
        submit(driver, driver.find_element(By.NAME, "WriteTimers"))
        written = "03 00 00 00 00 00 00 55" + " 00" * 16 + " 0A 14 2D 28 32 3C 46 50"
        check(programmer.wait_for("eprom write " + written, 30),
              f"Write EPROM writes the edited image to the module ({programmer.texts()[-2:]})")
        driver.get(url)
        check(field(driver, "ZonvelTimeout_2") == "45", "the written timer stays on the page")
        driver.save_screenshot(os.path.join(SHOTS, "browser-eprom.png"))

        # Basic security: a visitor without a login is asked for one; a user's login gets the page and its buttons.
        check(gateway.stop() == 0, "the gateway stops for the security settings")
        with open(os.path.join(app, "Config", "tvxXapZonvelNet.ini"), "a", newline="") as f:
            f.write("[SETTINGS]\r\nusesecurity=BASIC\r\n")
        added = subprocess.run([os.path.join(BIN, "xaptvxZonvelNet"), "--app-dir", app, "--web-user", "anna",
                                "--level", "10"], input="rain or shine\n", capture_output=True, text=True, timeout=30)
        check(added.returncode == 0 and "Saved the web user anna" in added.stdout, f"--web-user adds anna ({added.stderr})")
        gateway.start()
        driver.get(url)
        check(not driver.find_elements(By.NAME, "UpdateButton") and not driver.title.startswith("ZonvelNet"),
              "without a login the browser does not get the page")
        try:
            urllib.request.urlopen(url, timeout=5)
            check(False, "a request without a login gets 401")
        except urllib.error.HTTPError as e:
            check(e.code == 401 and e.headers.get("WWW-Authenticate", "").startswith("Basic"),
                  f"a request without a login gets 401 with a Basic challenge ({e.code})")
        problems(driver)
        login = base64.b64encode(b"anna:rain or shine").decode()
        driver.execute_cdp_cmd("Network.enable", {})
        driver.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {"Authorization": "Basic " + login}})
        driver.get(url)
        check(bool(driver.find_elements(By.NAME, "UpdateButton")), "with anna's login the page is shown")
        submit(driver, row_of(driver, "09").find_element(By.CSS_SELECTOR, "input[value='ON']"))
        check(sim.wait_for("module 2 valve 1 on", 5), "anna's ON reaches the line")
        driver.save_screenshot(os.path.join(SHOTS, "browser-basic-login.png"))
    finally:
        if driver is not None:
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
