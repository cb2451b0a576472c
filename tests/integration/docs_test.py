#!/usr/bin/env python3
"""The documentation's links and names: every relative link and picture of README.md and docs/*.md leads to
a file of the source tree and, with a "#", to a heading of that file (the anchors GitHub makes of headings);
every page of docs/ can be reached from the README; and every name the glossary explains occurs in src/, in
the files it names. Needs no build."""

import os
import re
import sys

from zntest import check, failures

SOURCE = os.path.abspath(os.environ.get("ZN_SOURCE", os.path.join(os.path.dirname(__file__), "..", "..")))
DOCS = os.path.join(SOURCE, "docs")


def pages():
    return [os.path.join(SOURCE, "README.md")] + sorted(
        os.path.join(DOCS, f) for f in os.listdir(DOCS) if f.endswith(".md"))


def prose(text):
    """The text without fenced blocks and inline code, where brackets are no links; lines keep their numbers."""
    text = re.sub(r"(?ms)^```.*?^```$", lambda m: "\n" * m.group(0).count("\n"), text)
    return re.sub(r"`[^`\n]*`", "", text)


def anchor(heading):
    """The anchor GitHub gives a heading: lower case, code marks and punctuation left out, blanks as "-"."""
    text = heading.strip().lower().replace("`", "")
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    seen, found = {}, set()
    with open(path, encoding="utf-8") as f:
        text = re.sub(r"(?ms)^```.*?^```$", "", f.read())
    for m in re.finditer(r"(?m)^#{1,6} (.+)$", text):
        a = anchor(m.group(1))
        n = seen.get(a, 0)
        seen[a] = n + 1
        found.add(a if n == 0 else f"{a}-{n}")
    return found


def links(path):
    """(target, line) of every Markdown link and picture that is not a web address."""
    with open(path, encoding="utf-8") as f:
        text = prose(f.read())
    found = []
    for m in re.finditer(r"!?\[[^\]]*\]\(([^)\s]+)\)", text):
        target = m.group(1)
        if re.match(r"[a-z]+:", target):
            continue
        found.append((target, text.count("\n", 0, m.start()) + 1))
    return found


def case_links():
    reached = set()
    for page in pages():
        name = os.path.relpath(page, SOURCE)
        broken = []
        count = 0
        for target, line in links(page):
            count += 1
            file, _, frag = target.partition("#")
            dest = os.path.normpath(os.path.join(os.path.dirname(page), file)) if file else page
            if not os.path.exists(dest):
                broken.append(f"{target} (line {line}): no such file")
                continue
            reached.add(dest)
            if frag and (not dest.endswith(".md") or frag not in anchors(dest)):
                broken.append(f"{target} (line {line}): no heading with that anchor")
        check(count > 0 and not broken, f"{name}: its {count} links and pictures lead somewhere" +
              (": " + "; ".join(broken) if broken else ""))
    # What the README links to directly, or through the pages it links to.
    readme = os.path.join(SOURCE, "README.md")
    graph = {p: {os.path.normpath(os.path.join(os.path.dirname(p), t.partition("#")[0]))
                 for t, _ in links(p) if t.partition("#")[0]} for p in pages()}
    seen, todo = {readme}, [readme]
    while todo:
        for n in graph.get(todo.pop(), ()):
            if n not in seen:
                seen.add(n)
                todo.append(n)
    lost = [os.path.relpath(p, SOURCE) for p in pages() if p not in seen]
    check(not lost, "every page of docs/ is reached from README.md" + (f" (not: {lost})" if lost else ""))


def case_glossary():
    """Each row of the glossary: the names of its first column occur in src/, and the files of its last
    column exist and hold at least one of them."""
    src = {}
    for d, _, files in os.walk(os.path.join(SOURCE, "src")):
        for f in files:
            with open(os.path.join(d, f), encoding="utf-8", errors="replace") as fh:
                src[os.path.relpath(os.path.join(d, f), SOURCE)] = fh.read()
    everything = "\n".join(src.values())
    with open(os.path.join(DOCS, "glossary.md"), encoding="utf-8") as f:
        rows = [l for l in f if l.startswith("| `")]
    absent, misplaced = [], []
    for row in rows:
        cells = [c.strip() for c in row.strip().strip("|").split("|")]
        names = re.findall(r"`([^`]+)`", cells[0])
        for name in names:
            words = re.findall(r"[A-Za-z_][A-Za-z0-9_]*", name.replace("<name>", ""))
            if name not in everything and not all(re.search(rf"\b{re.escape(w)}\b", everything) for w in words):
                absent.append(name)
        paths = re.findall(r"`([^`]+)`", cells[-1])
        for path in paths:
            text = src.get(path)
            if text is None:
                misplaced.append(f"{path} (no such file)")
            elif not any(n in text or all(re.search(rf"\b{re.escape(w)}\b", text)
                                          for w in re.findall(r"[A-Za-z_][A-Za-z0-9_]*", n.replace("<name>", "")))
                         for n in names):
                misplaced.append(f"{path} (names none of {names})")
    check(len(rows) > 50, f"the glossary explains names row by row ({len(rows)} rows)")
    check(not absent, "every name of the glossary occurs in src/" + (f" (not: {absent})" if absent else ""))
    check(not misplaced, "every file the glossary names exists and holds a name of its row" +
          (f" ({misplaced})" if misplaced else ""))


if __name__ == "__main__":
    for case in (case_links, case_glossary):
        try:
            case()
        except Exception as e:
            check(False, f"{case.__name__}: {e!r}")
    sys.exit(1 if failures else 0)
