#!/usr/bin/env python3
"""The help PDF that the build writes beside the help page: it exists and is newer than the page, it
opens (pdfinfo) with the page's title, and its text (pdftotext) holds every heading of the page."""

import os
import re
import subprocess
import sys
import unicodedata
from html.parser import HTMLParser

from zntest import check, failures


class Headings(HTMLParser):
    """The title and the texts of h1, h2 and h3, entities decoded and tags inside them dropped."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.headings, self.title, self._in = [], "", None

    def handle_starttag(self, tag, attrs):
        if tag in ("h1", "h2", "h3", "title"):
            self._in, self._text = tag, ""

    def handle_endtag(self, tag):
        if tag == self._in:
            (self.headings.append(self._text) if tag != "title" else setattr(self, "title", self._text))
            self._in = None

    def handle_data(self, data):
        if self._in:
            self._text += data


def words(text):
    """Text compared as a reader sees it: ligatures and odd spaces folded, whitespace runs as one blank."""
    return re.sub(r"\s+", " ", unicodedata.normalize("NFKC", text)).strip()


def main():
    pdf, page = sys.argv[1], sys.argv[2]
    if not check(os.path.isfile(pdf), f"the build wrote {pdf}"):
        return 1
    check(os.path.getmtime(pdf) >= os.path.getmtime(page), "the PDF is not older than the help page")

    info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True)
    check(info.returncode == 0, f"pdfinfo opens it ({info.stderr.strip()})")
    fields = dict(l.split(":", 1) for l in info.stdout.splitlines() if ":" in l)
    pages = int(fields.get("Pages", "0").strip() or 0)
    check(pages >= 2, f"it has pages ({pages})")

    with open(page, encoding="cp1252") as f:
        parsed = Headings()
        parsed.feed(f.read())
    check(len(parsed.headings) >= 8, f"the page has headings to look for ({len(parsed.headings)})")
    check(words(fields.get("Title", "")) == words(parsed.title), f"its title is the page's ({parsed.title})")

    text = subprocess.run(["pdftotext", "-enc", "UTF-8", pdf, "-"], capture_output=True, text=True)
    check(text.returncode == 0, "pdftotext reads its text")
    body = words(text.stdout)
    missing = [h for h in parsed.headings if words(h) not in body]
    check(not missing, f"every heading of the page is in its text (missing: {missing})")

    print(f"{len(failures)} failed" if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
