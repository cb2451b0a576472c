#!/usr/bin/env python3
"""What the documentation shows a new user, tried on a copy of demo-template/ as ./run sets it up (hub, two
simulated modules on a pseudo-terminal, the gateway), in a private network namespace.

The examples come from the Markdown text itself: every fenced block marked <!-- demo_test: NAME --> in
README.md (the first try) and docs/user-guide.md is read here, its command lines are run exactly as written
(build/bin/ stands for the programs under test) and the lines it shows are looked for in what the programs
print. In a shown line "..." stands for any text, HOST for the machine's name and a date such as
12/13/2026 9:41:07 AM for any date and time; a line that is only "..." stands for lines left out. So an
example that changes in the text is run as changed, and must still show what the text says.

Beside the examples: the status page at the README's address lists the 16 named valves; a query of every
valve ends once the answers stop; commands that do nothing say why on standard error; the tools refuse bad
arguments."""

import os
import re
import shlex
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.request

from zntest import BIN, Proc, check, failures, joined, start_hub, wait_until, xap_handled

SOURCE = os.environ.get("ZN_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
README = os.path.join(SOURCE, "README.md")
GUIDE = os.path.join(SOURCE, "docs", "user-guide.md")

# The examples this test runs, by the name of their mark.
USED = ("tools", "listen", "switch", "simulator", "event", "query", "ids", "script-send", "script-log",
        "script-simulator", "interest-declared", "interest-send", "interest-saved")

MARK = re.compile(r"^<!-- demo_test: ([\w-]+) -->\n```[^\n]*\n(.*?)^```$", re.M | re.S)
DATE = r"\d{1,2}/\d{1,2}/\d{4} \d{1,2}:\d{2}:\d{2} [AP]M"


class Examples:
    """The marked blocks of the Markdown files, by name."""

    def __init__(self, *paths):
        self.blocks = {}
        for path in paths:
            with open(path, encoding="utf-8") as f:
                for m in MARK.finditer(f.read()):
                    self.blocks[m.group(1)] = (os.path.relpath(path, SOURCE), m.group(2).rstrip("\n").split("\n"))

    def lines(self, name):
        if name not in self.blocks:
            raise RuntimeError(f"no example marked <!-- demo_test: {name} --> (a fenced block right below the "
                               f"mark) in README.md or docs/user-guide.md")
        return self.blocks[name][1]

    def commands(self, name):
        """The command lines of a block as argument lists: "$ " and "# comments" left out, build/bin/ mapped to
        the programs under test."""
        found = []
        for line in self.lines(name):
            text = line[2:] if line.startswith("$ ") else line
            if not text.startswith("build/bin/"):
                continue
            args = shlex.split(text, comments=True)
            found.append([os.path.join(BIN, args[0][len("build/bin/"):])] + args[1:])
        if not found:
            raise RuntimeError(f"the example '{name}' in {self.blocks[name][0]} holds no build/bin/ command")
        return found

    def command(self, name, program_and_subcommand):
        """The one command line of a block that starts with the given program and subcommand ("xap bsc-query")."""
        words = program_and_subcommand.split()
        hits = [c for c in self.commands(name)
                if [os.path.basename(c[0])] + c[1:len(words)] == words]
        if len(hits) != 1:
            raise RuntimeError(f"the example '{name}' in {self.blocks[name][0]} holds {len(hits)} "
                               f"'{program_and_subcommand}' commands, not one")
        return hits[0]

    def shown(self, name):
        """The lines a block shows (everything but its command lines)."""
        return [l for l in self.lines(name) if not l.startswith("$ ") and not l.startswith("build/bin/")]

    def where(self, name):
        return f"{self.blocks[name][0]}, example '{name}'"


def line_pattern(shown):
    """A shown line as a regular expression for a whole printed line."""
    text = shown
    head = text.startswith("... ")
    tail = text.endswith(" ...")
    text = text[4 if head else 0:len(text) - (4 if tail else 0)]
    parts = re.split(f"(HOST|{DATE})", text)
    rx = "".join("[^:\\s]+" if p == "HOST" else DATE if re.fullmatch(DATE, p) else re.escape(p) for p in parts)
    return re.compile((".*" if head else "") + rx + (".*" if tail else ""))


def unmatched(shown, printed):
    """The first shown line with no printed line after the previous one's match, or None when they all have one.
    Lines that are only "..." stand for lines left out."""
    at = 0
    for want in shown:
        if want.strip() == "...":
            continue
        rx = line_pattern(want)
        while at < len(printed) and not rx.fullmatch(printed[at]):
            at += 1
        if at == len(printed):
            return want
        at += 1
    return None


def messages(printed):
    """Printed xAP messages, each from its "xap-header" line on."""
    found = []
    for line in printed:
        if line == "xap-header" or not found:
            found.append([])
        found[-1].append(line)
    return found


def shows_message(shown, printed):
    """Whether one printed xAP message holds the shown lines in order."""
    return any(unmatched(shown, m) is None for m in messages(printed))


def run(args, timeout=30):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=timeout)


def xap(*args, timeout=30):
    return run([os.path.join(BIN, "xap"), *args], timeout=timeout)


def point_comport_at(ini, line):
    text = open(ini, newline="", encoding="latin-1").read()
    text = re.sub(r"(?m)^1=.*$", "1=" + line, text, count=1)
    open(ini, "w", newline="", encoding="latin-1").write(text)


def ini_sections(lines):
    """INI lines by upper-cased section name."""
    sections, current = {}, None
    for line in lines:
        line = line.rstrip("\r")
        if line.startswith("[") and line.endswith("]"):
            current = sections.setdefault(line[1:-1].upper(), [])
        elif current is not None and line:
            current.append(line)
    return sections


def missing_ini_lines(shown, ini_text):
    """The shown INI lines that the file lacks in their section."""
    have = ini_sections(ini_text.split("\n"))
    missing = []
    for section, lines in ini_sections(shown).items():
        for want in lines:
            rx = line_pattern(want)
            if not any(rx.fullmatch(l) for l in have.get(section, [])):
                missing.append(f"[{section}] {want}")
    return missing


def valves(ini_text):
    """The valve records of [ZONVELUNITS]: (tag, in use, location)."""
    records = re.findall(r"(?m)^NET:\d+:\d+=([^\r\n]*)", ini_text)
    return [(f[5], f[3].lower() == "true", f[9]) for f in (r.split("~") for r in records)]


def case_marks(ex):
    """Every example the test runs is marked, and every mark names an example it runs: a mark never claims a
    check that does not happen."""
    missing = [n for n in USED if n not in ex.blocks]
    check(not missing, "README.md and docs/user-guide.md mark the examples " + ", ".join(USED) +
          (f" (missing: {', '.join(missing)})" if missing else ""))
    unused = [n for n in ex.blocks if n not in USED]
    check(not unused, "every example marked <!-- demo_test: NAME --> is run" +
          (f" (not: {', '.join(unused)})" if unused else ""))


def case_tools():
    r = xap("listen", "--wait", "abc")
    check(r.returncode == 2 and "--wait needs a number of seconds" in r.stderr,
          f"xap listen --wait abc is refused ({r.returncode}: {r.stderr.strip()})")
    r = run([os.path.join(BIN, "xaptvxZonvelNet"), "--app-dir"])
    check(r.returncode == 2 and "--app-dir needs a value" in r.stderr,
          f"gateway --app-dir without a value says so ({r.returncode}: {r.stderr.strip()})")
    r = xap("bsc-cmd", "tvx.ZonvelNet.*:>", "99", "onn")
    check("warning: 'onn' is not a BSC state" in r.stderr, f"xap bsc-cmd warns about 'onn' ({r.stderr.strip()})")
    r = xap("--help")
    check("off\n        for every other state, toggle included" in r.stdout, "xap --help says toggle means off")


class Demo:
    """The demo as ./run starts it, on a copy of demo-template/ in folder d."""

    def __init__(self, d):
        self.d = d
        self.ini = os.path.join(d, "Config", "tvxXapZonvelNet.ini")
        shutil.copytree(os.path.join(SOURCE, "demo-template"), d, dirs_exist_ok=True)
        link = os.path.join(d, "zonvel-line")
        self.procs = []
        self.hub = start_hub("--address", "127.0.0.1")
        self.procs.append(self.hub)
        self.sim = Proc([os.path.join(BIN, "zonvel-sim"), "--modules", "1,2", "--pace", "--link", link])
        self.procs.append(self.sim)
        if not self.sim.wait_for("ready", 5):
            raise RuntimeError("simulator did not start: " + "\n".join(self.sim.texts()))
        point_comport_at(self.ini, link)
        # The users-and-menus database, as ./run builds it.
        db = sqlite3.connect(os.path.join(d, "Config", "menus.db"))
        for script in ("scripts/menus-schema.sql", "demo-template/menus-demo.sql"):
            with open(os.path.join(SOURCE, script)) as f:
                db.executescript(f.read())
        db.commit()
        db.close()
        self.gw = Proc([os.path.join(BIN, "xaptvxZonvelNet"), "--app-dir", d, "--headless"], "stderr")
        self.procs.insert(0, self.gw)
        if not self.gw.wait_for("Using xAP port", 20):
            raise RuntimeError("gateway did not bind: " + "\n".join(self.gw.texts()))
        self.sim.wait_for("cmd 40 02 F0", 5)

    def sim_lines_since(self, mark):
        return self.sim.texts()[mark:]

    def settled(self, quiet=1.5, seconds=20):
        """Waits until the simulator has logged nothing for quiet seconds: the commands sent have been worked
        off."""
        def still():
            lines = list(self.sim.lines)
            return not lines or time.monotonic() - lines[-1][0] >= quiet
        return wait_until(still, seconds, 0.1)

    def stop(self):
        for p in self.procs:
            p.stop()


def case_demo(d, ex):
    demo = Demo(d)
    sim, gw = demo.sim, demo.gw
    try:
        template = open(demo.ini, encoding="latin-1").read()
        named = valves(template)

        # A query of every output (the tool examples): the 16 valves and the demo's watering program answer, and
        # the tool ends once they have stopped.
        t0 = time.monotonic()
        r = run(ex.command("tools", "xap bsc-query"))
        took = time.monotonic() - t0
        answers = r.stdout.count("class=xAPBSC.Info")
        programs = r.stdout.count(":programs.")
        check(answers == 17 and programs == 1,
              f"{ex.where('tools')}: bsc-query prints the answers of all 16 valves and of the demo's program "
              f"({answers}, {programs} of a program)")
        check(took < 8, f"bsc-query ends about a second after the last answer ({took:.1f} s)")

        # The status page at the README's address shows every named valve with its switch.
        with open(README, encoding="utf-8") as f:
            addresses = re.findall(r"<(http://127\.0\.0\.1:\d+/status)>", f.read())
        check(bool(addresses), "README.md gives the status page's address as <http://127.0.0.1:PORT/status>")
        page = urllib.request.urlopen(addresses[0], timeout=10).read().decode("latin-1")
        tags = [t for t, _, _ in named]
        shown = [t for t in tags if f"value='{t}'" in page]
        check(len(tags) == 16 and shown == tags,
              f"the status page at {addresses[0]} lists the demo's 16 named valves ({len(shown)})")
        buttons = page.count("value='ON'")
        check(buttons == 16, f"each valve has its ON button ({buttons})")

        # The first try: a listener for valve events, a valve switched by its sub-address, what the simulator
        # logs and the event the listener prints.
        (listen_args,) = ex.commands("listen")
        listener = Proc(listen_args)
        demo.procs.append(listener)
        check(joined(demo.hub, listener), f"{ex.where('listen')}: the listener has joined the hub")
        mark = len(sim.texts())
        (switch_args,) = ex.commands("switch")
        r = run(switch_args)
        check(r.returncode == 0, f"{ex.where('switch')}: the command is sent" +
              ("" if r.returncode == 0 else f" ({r.returncode}: {r.stderr.strip()})"))
        logged = ex.shown("simulator")
        wait_until(lambda: unmatched(logged, demo.sim_lines_since(mark)) is None, 5)
        missing = unmatched(logged, demo.sim_lines_since(mark))
        check(missing is None, f"{ex.where('simulator')}: the simulator logs the lines shown" +
              ("" if missing is None else f" (missing: {missing}; logged: {demo.sim_lines_since(mark)})"))
        event = ex.shown("event")
        shown_event = wait_until(lambda: shows_message(event, listener.texts()), 5)
        check(shown_event, f"{ex.where('event')}: the listener prints the event shown" +
              ("" if shown_event else f" (printed: {listener.texts()})"))
        listener.stop()

        # The query of one location, with the lines it shows; it answers for every valve in use there.
        (query_args,) = ex.commands("query")
        r = run(query_args)
        answered = ex.shown("query")
        shown_answer = shows_message(answered, r.stdout.split("\n"))
        check(shown_answer, f"{ex.where('query')}: the query prints the answer shown" +
              ("" if shown_answer else f" (printed: {r.stdout[-600:]})"))
        location = re.search(r":(\w+)\.>", query_args[2]).group(1).lower()
        expected = sum(1 for _, used, where in named if used and where.lower() == location)
        answers = r.stdout.count("class=xAPBSC.Info")
        check(answers == expected and expected > 0,
              f"it answers for each of the {expected} valves in use in '{location}' ({answers})")

        # Valves by ID, and every valve of a sub-address: 0A is valve 2 of module 2.
        by_id, by_pattern = ex.commands("ids")
        mark = len(sim.texts())
        run(by_id)
        check(wait_until(lambda: any("module 2 valve 2 on" in l for l in demo.sim_lines_since(mark)), 5),
              f"{ex.where('ids')}: {shlex.join(by_id[1:])} switches valve 2 of module 2 on")
        mark = len(sim.texts())
        run(by_pattern)
        check(wait_until(lambda: any("module 2 valve 2 off" in l for l in demo.sim_lines_since(mark)), 5),
              f"{ex.where('ids')}: {shlex.join(by_pattern[1:])} switches module 2's valves off")
        demo.settled()

        # The demo's main script on a weather report: its log line, and the valve it opens.
        mark = len(sim.texts())
        (weather,) = ex.commands("script-send")
        r = run(weather)
        check(r.returncode == 0, f"{ex.where('script-send')}: the report is sent")
        (log_line,) = ex.shown("script-log")
        rx = line_pattern(log_line)
        check(wait_until(lambda: any(rx.fullmatch(l) for l in gw.texts()), 10),
              f"{ex.where('script-log')}: the gateway logs the script's line")
        opened = ex.shown("script-simulator")
        logged = wait_until(lambda: unmatched(opened, demo.sim_lines_since(mark)) is None, 10)
        check(logged, f"{ex.where('script-simulator')}: the simulator logs the command shown" +
              ("" if logged else f" ({demo.sim_lines_since(mark)}; gateway: {gw.texts()[-8:]})"))

        # Commands that do nothing say why, one line each on standard error.
        for valve in ("01", "02", "03", "04", "05"):
            xap("bsc-cmd", "tvx.ZonvelNet.*:>", valve, "on")
        check(gw.wait_for("Unable to Set 05 ON due to ON limit of 4 valves", 10),
              "the fifth valve of a module is refused, and the journal says so")
        xap("bsc-cmd", "tvx.ZonvelNet.*:>", "7Z", "on")
        check(gw.wait_for("no valve has the ID 7Z", 5), "an unknown ID is reported")
        xap("bsc-cmd", "tvx.ZonvelNet.*", "01", "off")
        check(gw.wait_for("has no sub-address", 5), "a command without a sub-address is reported")

        # Every valve off (the tool examples).
        mark = len(sim.texts())
        run(ex.command("tools", "xap bsc-cmd"))
        check(wait_until(lambda: any("module 1 valve 1 off" in l for l in demo.sim_lines_since(mark)), 5),
              f"{ex.where('tools')}: bsc-cmd '*' off switches the valves off")

        # The worked example of a message of interest: declared by the demo, sent, saved at the end.
        declared = missing_ini_lines(ex.shown("interest-declared"), template)
        check(not declared, f"{ex.where('interest-declared')}: the demo declares the lines shown" +
              (f" (missing: {declared})" if declared else ""))
        (report,) = ex.commands("interest-send")
        r = run(report)
        check(r.returncode == 0, f"{ex.where('interest-send')}: xap send of the weather report")
        check(xap_handled(demo.hub), "the gateway has handled the weather report (its echo answer came after it)")
        rc = gw.stop()
        check(rc == 0, f"the gateway ends with 0 on SIGTERM ({rc})")
        saved = open(demo.ini, encoding="latin-1").read()
        lacking = missing_ini_lines(ex.shown("interest-saved"), saved)
        check(not lacking, f"{ex.where('interest-saved')}: the INI file holds the lines shown" +
              (f" (missing: {lacking})" if lacking else ""))
    finally:
        demo.stop()


if __name__ == "__main__":
    try:
        case_tools()
        examples = Examples(README, GUIDE)
        case_marks(examples)
        with tempfile.TemporaryDirectory() as d:
            case_demo(d, examples)
    except Exception as e:
        check(False, f"exception: {e}")
    sys.exit(1 if failures else 0)
