#!/usr/bin/python3
"""The run history page in a real browser: Debian's chromium, headless, driven through chromedriver, against
the gateway with zonvel-sim and the hub in a private network namespace. The history file is seeded with 35
days of runs of six valves before the gateway starts (the gateway runs in a zone where it is evening now,
so its times carry an offset). The chart draws a bar a day and a segment for each valve that ran that day; the litres switch
keeps only the valves with a flow rate; the timeline draws yesterday and today with the run across midnight
in both and a valve switched on from the status page running up to now; the CSV file of the table's range
holds the table's runs; a location with markup shows as text; the page has no script errors on a desktop
and a phone. Screenshots go to ZN_SHOTS (default: the build folder) to be looked at.

Run by /usr/bin/python3, whose python3-selenium comes from Debian."""

import csv
import datetime
import io
import os
import sqlite3
import sys
import tempfile
import shutil
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
sys.path.insert(0, HERE)
from zntest import BIN, Proc, check, failures, free_port  # noqa: E402
import status_page_test as page  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402

SHOTS = page.SHOTS
HOST = page.HOST
# A fixed zone in which it is now about half past nine in the evening, whenever the test runs: every run the
# seed puts on today (in the morning and at seven in the evening) has ended, and the run across midnight too.
# Its offset is not zero, so the times carry one.
_OFFSET = (21 - datetime.datetime.now(datetime.timezone.utc).hour) % 24
_OFFSET = _OFFSET - 24 if _OFFSET > 12 else _OFFSET  # -11 .. 12 hours, then half an hour more
ZONE = datetime.timezone(datetime.timedelta(hours=_OFFSET, minutes=30))
# The same zone for the gateway, in the POSIX form (its sign is the other way round).
TZ_TEXT = f"ZNT-{_OFFSET}:30" if _OFFSET >= 0 else f"ZNT+{-_OFFSET - 1}:30"
VALVES = ["01", "02", "03", "04", "05", "06"]
RATES = {"01": 12.0, "02": 8.5}
HOSTILE = "<b>Bed</b> & roses"


def ms(day, hour, minute):
    """Milliseconds since the epoch of a local time (of ZONE) on a date."""
    return int(datetime.datetime(day.year, day.month, day.day, hour, minute, tzinfo=ZONE).timestamp() * 1000)


def iso(value):
    return datetime.datetime.fromtimestamp(value / 1000, ZONE).isoformat()


def seed(app, today):
    """35 days of runs: valve k (1 to 6) runs on the days d where (d + k) % 3 != 0, some days twice; valve 05
    also runs across yesterday's midnight; valve 04 has a FAIL report yesterday. Returns the rows."""
    rows = []
    for d in range(35):
        day = today - datetime.timedelta(days=d)
        for k, valve in enumerate(VALVES, 1):
            if (d + k) % 3 == 0:
                continue
            start = ms(day, 5, 0) + k * 25 * 60000
            minutes = 10 + (d * 7 + k * 3) % 20
            by, detail = [("xap", "tvx.sched.pc1,evening"), ("script", "=Main"), ("page", "anna")][d % 3]
            rows.append((valve, start, start + minutes * 60000, 0, by, detail, "module", ""))
            if d % 4 == 0 and k <= 2:
                start = ms(day, 19, 10 * k)
                rows.append((valve, start, start + 15 * 60000, 0, "mqtt", "", "mqtt", ""))
    yesterday = today - datetime.timedelta(days=1)
    start = ms(yesterday, 23, 40)
    rows.append(("05", start, start + 40 * 60000, 0, "xap", "night", "xap", "night"))
    fail = ms(yesterday, 9, 0)
    rows.append(("04", fail, fail, 0, "xap", "", "fail", ""))
    os.makedirs(os.path.join(app, "Data"), exist_ok=True)
    db = sqlite3.connect(os.path.join(app, "Data", "History.db"))
    db.execute("CREATE TABLE IF NOT EXISTS runs(id INTEGER PRIMARY KEY, valve TEXT NOT NULL, "
               "start_ms INTEGER NOT NULL, end_ms INTEGER, end_unknown INTEGER NOT NULL DEFAULT 0, "
               "started_by TEXT NOT NULL, started_detail TEXT NOT NULL DEFAULT '', "
               "ended_by TEXT NOT NULL DEFAULT '', ended_detail TEXT NOT NULL DEFAULT '')")
    db.executemany("INSERT INTO runs(valve, start_ms, end_ms, end_unknown, started_by, started_detail, ended_by, "
                   "ended_detail) VALUES(?, ?, ?, ?, ?, ?, ?, ?)", rows)
    db.commit()
    db.close()
    return rows


def text(element):
    return " ".join(element.get_attribute("textContent").split())


def main():
    app = tempfile.mkdtemp(prefix="zn-history-")
    port = free_port()
    link = os.path.join(app, "line")
    eprom = os.path.join(app, "eprom-line")
    procs = []
    driver = None
    gateway = page.Gateway(app, port)
    gateway.env = dict(os.environ, TZ=TZ_TEXT)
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
        settings = settings.replace("~Bed 1\r\nNET:1:3=", "~" + HOSTILE + "\r\nNET:1:3=", 1)
        with open(ini, "w", newline="", encoding="latin-1") as f:
            f.write(settings + "[FlowRates]\r\n" + "".join(f"{v}={r}\r\n" for v, r in RATES.items()))
        today = datetime.datetime.now(ZONE).date()
        rows = seed(app, today)
        gateway.start()
        procs.insert(0, gateway)
        driver = page.browser()
        base = f"http://{HOST}:{port}"

        # The status page links to the history; a valve switched on there runs on the history page.
        driver.get(base + "/status")
        links = driver.find_elements(By.LINK_TEXT, "History")
        check(len(links) == 1 and links[0].get_attribute("href") == base + "/history",
              "the status page has one link History to /history")
        page.submit(driver, page.row_of(driver, "03").find_element(By.CSS_SELECTOR, "input[value='ON']"))
        check(sim.wait_for("module 1 valve 3 on", 5), "ON of valve 03 reaches the line")
        links = driver.find_elements(By.LINK_TEXT, "History")
        links[0].click()
        page.WebDriverWait(driver, 15).until(lambda d: d.title == "ZonvelNet History")

        # The chart: 30 days, a segment for each valve and day with a run.
        first = today - datetime.timedelta(days=29)
        expected = {(datetime.datetime.fromtimestamp(r[1] / 1000, ZONE).date(), r[0]) for r in rows
                    if r[6] != "fail" and datetime.datetime.fromtimestamp(r[1] / 1000, ZONE).date() >= first}
        days = driver.find_elements(By.CSS_SELECTOR, "svg.chart g.day")
        check(len(days) == 30, f"the chart has a bar a day for 30 days ({len(days)})")
        drawn = {(datetime.date.fromisoformat(g.get_attribute("data-day")), s.get_attribute("data-valve"))
                 for g in days for s in g.find_elements(By.CSS_SELECTOR, "rect.seg")}
        # Valve 03, switched on above, has run for a few seconds: its segment of today is drawn once its
        # minutes round to a visible height, so it may or may not be there yet.
        drawn.discard((today, "03"))
        expected.discard((today, "03"))
        check(drawn == expected, f"a segment for each valve and day with a run ({len(drawn)} of {len(expected)}; "
              f"{sorted(drawn ^ expected)[:4]})")
        legend = [text(li) for li in driver.find_elements(By.CSS_SELECTOR, "ul.legend li")]
        check(len(legend) == 6 and any(HOSTILE in entry for entry in legend),
              f"the legend names the six valves, the markup of a location as text ({legend[:2]})")
        check(not driver.find_elements(By.CSS_SELECTOR, "section b"), "no markup of a location reaches the page")

        # The timeline: two days; the run across midnight in both; the valve switched on runs up to now.
        lines = driver.find_elements(By.CSS_SELECTOR, "svg.timeline")
        check(len(lines) == 2, f"the timeline draws yesterday and today ({len(lines)})")
        night = (today - datetime.timedelta(days=1)).isoformat() + " 23:40 to"
        across = [sum(night in text(r) for r in svg.find_elements(By.CSS_SELECTOR, "rect.run[data-valve='05']"))
                  for svg in lines]
        check(across == [1, 1], f"the run across midnight shows on both days ({across})")
        running = lines[1].find_elements(By.CSS_SELECTOR, "rect.run.running[data-valve='03']")
        now_line = lines[1].find_elements(By.CSS_SELECTOR, "line.now")
        check(len(running) == 1 and len(now_line) == 1, "valve 03 runs today, and the line of now is drawn")
        if running and now_line:
            end = float(running[0].get_attribute("x")) + float(running[0].get_attribute("width"))
            check(abs(end - float(now_line[0].get_attribute("x1"))) < 3, "the running run reaches to now")
        check(len(lines[0].find_elements(By.CSS_SELECTOR, "path.fail")) == 1, "yesterday's FAIL report is a mark")

        # The table: the last 100 runs, the newest (running) first.
        table = driver.find_elements(By.CSS_SELECTOR, "table.runs tbody tr")
        check(len(table) == 100, f"the table holds the last 100 runs ({len(table)})")
        cells = [[text(td) for td in tr.find_elements(By.TAG_NAME, "td")] for tr in table]
        check(cells[0][0].startswith("03") and cells[0][2] == "running", f"the newest run is running ({cells[0]})")
        errors = page.problems(driver)
        check(not errors, f"no script errors or failed loads ({errors})")
        driver.save_screenshot(os.path.join(SHOTS, "browser-history.png"))

        # The CSV of the table's range holds the table's runs (and the form asks for such a file).
        starts = [tr.get_attribute("data-start") for tr in table]
        oldest = min(datetime.datetime.fromisoformat(s) for s in starts)
        form = driver.find_element(By.CSS_SELECTOR, "form.csv")
        check(form.get_attribute("action") == base + "/history.csv"
              and driver.find_element(By.NAME, "from").get_attribute("value") == first.isoformat()
              and driver.find_element(By.NAME, "to").get_attribute("value") == today.isoformat(),
              "the download form asks for /history.csv of the chart's 30 days")
        url = f"{base}/history.csv?from={oldest.date().isoformat()}&to={today.isoformat()}"
        with urllib.request.urlopen(url, timeout=10) as answer:
            check(answer.headers.get("Content-Type") == "text/csv; charset=utf-8", "the CSV is text/csv")
            check(answer.headers.get("Content-Disposition")
                  == f'attachment; filename="history-{oldest.date().isoformat()}-{today.isoformat()}.csv"',
                  f"the CSV comes as a file of its range ({answer.headers.get('Content-Disposition')})")
            body = answer.read().decode("utf-8")
        records = list(csv.DictReader(io.StringIO(body, newline="")))
        newest = sorted((r for r in records if datetime.datetime.fromisoformat(r["start"]) >= oldest),
                        key=lambda r: datetime.datetime.fromisoformat(r["start"]), reverse=True)
        from_csv = [(r["valve"], r["start"], r["litres"], r["started_by"]) for r in newest]
        from_table = [(c[0][:2], s, c[4], c[5].split(" ")[0]) for c, s in zip(cells, starts)]
        check(from_csv == from_table, f"the CSV rows of the range are the table's ({from_csv[:2]} / {from_table[:2]})")
        seeded = {(r[0], iso(r[1])) for r in rows}
        check(all((r["valve"], r["start"]) in seeded for r in records if r["valve"] != "03" or r["end"]),
              "every seeded run comes back with its start in local time and offset")
        injected = [r["started_detail"] for r in records if r["started_by"] == "script"]
        check(injected and all(d == "'=Main" for d in injected), f"a detail starting with = is neutralised ({injected[:1]})")
        commas = [r["started_detail"] for r in records if r["started_by"] == "xap" and r["valve"] != "05"
                  and r["ended_by"] != "fail"]
        check(commas and all(d == "tvx.sched.pc1,evening" for d in commas), f"a detail with a comma survives quoted ({sorted(set(commas))})")
        litres = [r for r in records if r["valve"] in RATES and r["end"]]
        check(litres and all(abs(float(r["litres"]) - RATES[r["valve"]] * int(r["seconds"]) / 60) < 0.06
                             for r in litres), "litres are the valve's rate times the run's minutes")
        try:
            urllib.request.urlopen(f"{base}/history.csv?from=2026-02-30&to=2026-03-01", timeout=10)
            check(False, "a bad date gets 400")
        except urllib.error.HTTPError as e:
            check(e.code == 400 and b"from" in e.read(), f"a bad date gets 400 with the reason ({e.code})")

        # Litres: only the valves with a flow rate.
        driver.find_element(By.LINK_TEXT, "Litres").click()
        page.WebDriverWait(driver, 15).until(lambda d: "unit=litres" in d.current_url)
        valves = {s.get_attribute("data-valve") for s in driver.find_elements(By.CSS_SELECTOR, "svg.chart rect.seg")}
        check(valves == set(RATES), f"the litres chart shows only the valves with a rate ({sorted(valves)})")
        driver.save_screenshot(os.path.join(SHOTS, "browser-history-litres.png"))

        # A phone: the page fits its width; the table scrolls inside its own box.
        driver.set_window_size(390, 2400)
        driver.get(base + "/history")
        wide = driver.execute_script("return document.documentElement.scrollWidth")
        check(wide <= 390, f"the page is no wider than the phone ({wide})")
        chart = driver.find_element(By.CSS_SELECTOR, "svg.chart")
        check(chart.size["width"] <= 390, f"the chart shrinks to the phone ({chart.size['width']})")
        errors = page.problems(driver)
        check(not errors, f"no script errors on the phone ({errors})")
        driver.save_screenshot(os.path.join(SHOTS, "browser-history-phone.png"))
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
