#!/usr/bin/python3
"""The watering programs page in a real browser: Debian's chromium, headless, driven through chromedriver,
against the gateway with zonvel-sim and the hub in a private network namespace. On a desktop and on a phone
(390 px): a program is created through the form, a run time over its valve's run-time limit is refused on
the form with nothing saved, the program is edited, run now (the simulator's line switches its valve on and
the status page shows what runs), stopped (the valve goes off), a rain delay is set and shown with its end,
and the program is deleted after the confirm step, after which the status page has no programs' lines
again. A name with markup shows as text; the pages have no script errors and fit the phone's width.
Screenshots go to ZN_SHOTS (default: the build folder) to be looked at.

Run by /usr/bin/python3, whose python3-selenium comes from Debian."""

import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
sys.path.insert(0, HERE)
from zntest import BIN, Proc, check, failures, free_port  # noqa: E402
import status_page_test as page  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

SHOTS = page.SHOTS
HOST = page.HOST
LIMIT_MINUTES = 30


def text(element):
    return " ".join(element.get_attribute("textContent").split())


def cards(driver):
    return driver.find_elements(By.CSS_SELECTOR, "article.program")


def card_named(driver, name):
    for card in cards(driver):
        if text(card.find_element(By.CSS_SELECTOR, ".name")) == name:
            return card
    raise AssertionError("no program named " + name)


def fill(driver, name, value):
    box = driver.find_element(By.NAME, name)
    box.clear()
    box.send_keys(value)


def fits(driver, width, what):
    if width > 600:
        return
    wide = driver.execute_script("return document.documentElement.scrollWidth")
    check(wide <= width, f"{what} is no wider than the phone ({wide})")


def flow(driver, base, sim, width, label):
    """One round on a screen of the width: create, refuse, edit, run, stop, rain delay, delete."""
    driver.set_window_size(width, 2400)
    name = f"Beds <b>{label}</b> & roses"
    edited = f"Front beds {label}"

    driver.get(base + "/status")
    check(not driver.find_elements(By.CSS_SELECTOR, "table.programs"),
          f"{label}: without a program the status page has no programs' lines")

    driver.get(base + "/programs")
    check(driver.title == "ZonvelNet Programs" and not cards(driver), f"{label}: the programs page, no program yet")
    fits(driver, width, f"{label}: the empty programs page")
    driver.find_element(By.LINK_TEXT, "New program").click()
    page.WebDriverWait(driver, 15).until(lambda d: d.find_elements(By.CSS_SELECTOR, "section#edit"))

    # Create: two steps, a start at 06:00 (the form's default), odd days, every month.
    fill(driver, "name", name)
    Select(driver.find_element(By.NAME, "valve1")).select_by_value("03")
    fill(driver, "min1", "45")
    Select(driver.find_element(By.NAME, "valve2")).select_by_value("04")
    fill(driver, "min2", "0:20")
    driver.find_element(By.CSS_SELECTOR, "input[name='days'][value='odd']").click()
    fits(driver, width, f"{label}: the program form")
    driver.save_screenshot(os.path.join(SHOTS, f"browser-programs-form-{label}.png"))
    page.submit(driver, driver.find_element(By.CSS_SELECTOR, "section#edit button[type='submit']"))

    # 45 minutes is over the valve's limit: the form comes back with the reason, nothing is saved.
    errors = [text(li) for li in driver.find_elements(By.CSS_SELECTOR, "section#edit .errors li")]
    check(any(f"over valve 03's run-time limit of {LIMIT_MINUTES} minutes" in e for e in errors),
          f"{label}: a run time over the limit is refused on the form ({errors})")
    check(not cards(driver), f"{label}: nothing was saved")
    check(driver.find_element(By.NAME, "name").get_attribute("value") == name
          and driver.find_element(By.NAME, "min1").get_attribute("value") == "45",
          f"{label}: the form keeps what was typed")
    driver.save_screenshot(os.path.join(SHOTS, f"browser-programs-refused-{label}.png"))
    fill(driver, "min1", "1:00")
    page.submit(driver, driver.find_element(By.CSS_SELECTOR, "section#edit button[type='submit']"))
    check(len(cards(driver)) == 1, f"{label}: the program is created")
    card = card_named(driver, name)
    check(not driver.find_elements(By.CSS_SELECTOR, "article.program .name b"),
          f"{label}: the markup of a name shows as text")
    steps = text(card.find_element(By.CSS_SELECTOR, ".steps"))
    check(steps == "03 Bed 1 1:00, 04 Bed 1 0:20", f"{label}: the steps with valve, location and time ({steps})")
    details = text(card)
    check("Starts06:00" in details.replace(" ", "") and "odd days" in details and "every month" in details,
          f"{label}: starts, days and months are listed ({details})")

    # Edit: a new name and another water level.
    card.find_element(By.LINK_TEXT, "Edit").click()
    page.WebDriverWait(driver, 15).until(lambda d: d.find_elements(By.CSS_SELECTOR, "section#edit"))
    check(driver.find_element(By.NAME, "name").get_attribute("value") == name, f"{label}: the form holds the program")
    fill(driver, "name", edited)
    fill(driver, "level", "80")
    page.submit(driver, driver.find_element(By.CSS_SELECTOR, "section#edit button[type='submit']"))
    card = card_named(driver, edited)
    check(len(cards(driver)) == 1 and "80 %" in text(card), f"{label}: the edit replaced the program ({text(card)})")

    # Run now: the simulator's line switches valve 3 of module 1 on; the status page shows what runs.
    ons = sim.count("module 1 valve 3 on")
    offs = sim.count("module 1 valve 3 off")
    page.submit(driver, card.find_element(By.XPATH, ".//button[text()='Run now']"))
    state = text(card_named(driver, edited).find_element(By.CSS_SELECTOR, ".state"))
    check(state in ("queued", "running") or state.startswith("running:"),
          f"{label}: the answer to run now shows the program queued or running ({state})")
    check(sim.wait_for("module 1 valve 3 on", 10, ons + 1), f"{label}: run now switches valve 03 on the line")
    driver.get(base + "/programs")
    state = text(card_named(driver, edited).find_element(By.CSS_SELECTOR, ".state"))
    check(state.startswith("running: step 1 of 2, valve 03 Bed 1 ") and state.endswith(" left"),
          f"{label}: the program shows its step, valve and time left ({state})")
    fits(driver, width, f"{label}: the list with a running program")
    driver.save_screenshot(os.path.join(SHOTS, f"browser-programs-running-{label}.png"))
    driver.find_element(By.LINK_TEXT, "Status").click()
    page.WebDriverWait(driver, 15).until(lambda d: d.find_elements(By.CSS_SELECTOR, "table.programs"))
    lines = text(driver.find_element(By.CSS_SELECTOR, "table.programs"))
    check(f"Running: {edited}" in lines and "03 Bed 1" in lines and "left" in lines,
          f"{label}: the status page shows the program, valve and time left ({lines})")
    driver.save_screenshot(os.path.join(SHOTS, f"browser-programs-status-{label}.png"))
    driver.find_element(By.CSS_SELECTOR, "table.programs a[href='/programs']").click()
    page.WebDriverWait(driver, 15).until(lambda d: d.title == "ZonvelNet Programs")

    # Stop: the valve goes off.
    page.submit(driver, card_named(driver, edited).find_element(By.XPATH, ".//button[text()='Stop']"))
    check(sim.wait_for("module 1 valve 3 off", 10, offs + 1), f"{label}: stop switches valve 03 off")
    state = text(card_named(driver, edited).find_element(By.CSS_SELECTOR, ".state"))
    check(not state.startswith("running"), f"{label}: the program no longer runs ({state})")

    # A rain delay for 5 hours, shown with its end; then none again.
    driver.find_element(By.CSS_SELECTOR, "input[name='rainmode'][value='hours']").click()
    fill(driver, "rainhours", "5")
    page.submit(driver, driver.find_element(By.XPATH, "//button[text()='Save settings']"))
    shown = text(driver.find_element(By.CSS_SELECTOR, "section#watering .global"))
    check(shown.startswith("Rain delay until "), f"{label}: the rain delay shows its end ({shown})")
    driver.save_screenshot(os.path.join(SHOTS, f"browser-programs-rain-{label}.png"))
    driver.find_element(By.CSS_SELECTOR, "input[name='rainmode'][value='none']").click()
    page.submit(driver, driver.find_element(By.XPATH, "//button[text()='Save settings']"))
    shown = text(driver.find_element(By.CSS_SELECTOR, "section#watering .global"))
    check(shown.startswith("No rain delay"), f"{label}: the rain delay is lifted ({shown})")

    # Delete, after the confirm step.
    page.submit(driver, card_named(driver, edited).find_element(By.XPATH, ".//button[text()='Delete']"))
    confirm = driver.find_elements(By.CSS_SELECTOR, "section#confirm")
    check(len(confirm) == 1 and len(cards(driver)) == 1, f"{label}: delete asks first and keeps the program")
    fits(driver, width, f"{label}: the confirm step")
    page.submit(driver, confirm[0].find_element(By.XPATH, ".//button[text()='Delete']"))
    check(not cards(driver), f"{label}: the program is deleted")
    errors = page.problems(driver)
    check(not errors, f"{label}: no script errors or failed loads ({errors})")
    driver.get(base + "/status")
    check(not driver.find_elements(By.CSS_SELECTOR, "table.programs"),
          f"{label}: with the last program gone the status page has no programs' lines")


def main():
    app = tempfile.mkdtemp(prefix="zn-programs-")
    port = free_port()
    link = os.path.join(app, "line")
    eprom = os.path.join(app, "eprom-line")
    procs = []
    driver = None
    gateway = page.Gateway(app, port)
    try:
        hub = Proc([os.path.join(BIN, "xap-hub"), "--address", HOST])
        sim = Proc([os.path.join(BIN, "zonvel-sim"), "--modules", "1,2", "--link", link])
        procs += [hub, sim]
        if not sim.wait_for("ready", 10):
            raise RuntimeError("simulator did not start: " + "\n".join(sim.texts()))
        page.prepare(app, link, port, eprom)
        ini = os.path.join(app, "Config", "tvxXapZonvelNet.ini")
        with open(ini, newline="", encoding="latin-1") as f:
            settings = f.read()
        settings = settings.replace("[ZONVELNET]\r\n", f"[ZONVELNET]\r\nMaxOnMinutes={LIMIT_MINUTES}\r\n", 1)
        with open(ini, "w", newline="", encoding="latin-1") as f:
            f.write(settings)
        gateway.start()
        procs.insert(0, gateway)
        driver = page.browser()
        base = f"http://{HOST}:{port}"
        flow(driver, base, sim, 1200, "desktop")
        flow(driver, base, sim, 390, "phone")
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
