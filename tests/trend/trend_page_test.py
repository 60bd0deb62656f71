#!/usr/bin/env python3
"""The trend program's web page in a real browser: headless Chromium, driven
over its DevTools protocol, loads the page from file://, and the test asserts
that no console error and no network request (besides the page itself)
happens, that each machine's table holds one row per check and each chart
its points, and that a click on a column's header re-orders the rows. At
420 and 1400 pixels wide no chart is narrower than its minimum and, at 1400,
no table reaches beyond the page; printed to PDF, every column of the tables
is there. The program's own A4 record (--pdf) is checked with poppler's
pdfinfo and pdftotext: A4 sheets, each with its header and "page N of M".
With TREND_PAGE_SHOTS=DIR the screenshots and PDFs are kept in DIR.

    tests/trend/trend_page_test.py TREND MAKE_HISTORY

TREND is ballplate-trend, MAKE_HISTORY the history generator. Exit status 77
(skipped) when Chromium or python3-websocket is not installed.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77


def chromium_binary():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


class DevTools:
    """One page of a headless Chromium, its events kept as they arrive."""

    def __init__(self, binary, profile):
        import websocket  # python3-websocket
        port_file = os.path.join(profile, "DevToolsActivePort")
        if os.path.exists(port_file):  # left by an earlier browser
            os.remove(port_file)
        self.proc = subprocess.Popen(
            [binary, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--no-default-browser-check", "--remote-debugging-port=0",
             "--remote-allow-origins=*", "--user-data-dir=" + profile, "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.time() + 30
            while not os.path.exists(port_file) or not open(port_file).read().strip():
                if time.time() > deadline or self.proc.poll() is not None:
                    raise RuntimeError("Chromium did not open its DevTools port")
                time.sleep(0.1)
            port = open(port_file).read().split()[0]
            targets = json.load(urllib.request.urlopen("http://127.0.0.1:%s/json/list" % port))
            page = next(t for t in targets if t["type"] == "page")
            self.ws = websocket.create_connection(page["webSocketDebuggerUrl"], timeout=30,
                                                  suppress_origin=True)
        except BaseException:
            self.proc.terminate()
            self.proc.wait(10)
            raise
        self.next_id = 0
        self.events = []

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.recv())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            self.events.append(message)

    def wait_for(self, method, seconds=30):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if any(e.get("method") == method for e in self.events):
                return
            self.events.append(json.loads(self.ws.recv()))
        raise RuntimeError("no %s within %d s" % (method, seconds))

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError("script failed: %s" % result["exceptionDetails"])
        return result["result"].get("value")

    def close(self):
        try:
            self.ws.close()
        finally:
            self.proc.terminate()
            self.proc.wait(10)


# The narrowest a chart may be drawn, in CSS pixels (the page's style).
MIN_WIDTH = {"individuals": 560, "ewma": 340, "cusum": 340, "moving-range": 340}


def check_widths(browser, shots, check):
    """At 420 and 1400 pixels: every chart at least its minimum width; at
    1400 no table wider than the page's body."""
    for width in (420, 1400):
        browser.call("Emulation.setDeviceMetricsOverride", width=width, height=1000,
                     deviceScaleFactor=1, mobile=False)
        sizes = browser.evaluate("""
          Array.from(document.querySelectorAll('svg')).map(s => [s.getAttribute('class'),
            s.getBoundingClientRect().width])""")
        for name, shown in sizes:
            need = MIN_WIDTH.get(name)
            check(need is None or shown >= need - 0.5,
                  "at %d px an %s chart is %.0f px wide, below %d" % (width, name, shown, need))
        if width == 1400:
            over = browser.evaluate("""
              Array.from(document.querySelectorAll('table')).filter(
                t => t.getBoundingClientRect().right > document.body.getBoundingClientRect().right + 1
              ).length""")
            check(over == 0, "at 1400 px %d tables reach beyond the page" % over)
        shot = browser.call("Page.captureScreenshot", format="png")
        check(len(shot.get("data", "")) > 1000, "no screenshot at %d px" % width)
        if shots:
            import base64
            with open(os.path.join(shots, "page-%d.png" % width), "wb") as f:
                f.write(base64.b64decode(shot["data"]))
    browser.call("Emulation.clearDeviceMetricsOverride")


def pdf_text(path, page=None, layout="-layout"):
    args = ["pdftotext", layout]
    if page is not None:
        args += ["-f", str(page), "-l", str(page)]
    return subprocess.run(args + [path, "-"], capture_output=True, text=True, check=True).stdout


def check_print(browser, work, shots, expected, check):
    """The page printed on A4 holds every column of each table: the last
    column's heading and each check's folder."""
    import base64
    result = browser.call("Page.printToPDF", preferCSSPageSize=True, printBackground=True)
    printed = os.path.join(shots or work, "printed.pdf")
    with open(printed, "wb") as f:
        f.write(base64.b64decode(result["data"]))
    if not shutil.which("pdftotext"):
        return
    # In the order of the content: a folder wrapped in its cell comes whole.
    flat = "".join(pdf_text(printed, layout="-raw").split())
    check("Folder" in flat, "the printed page has no column \"Folder\"")
    folders = [c["folder"] for m in expected["machines"] for c in m["checks"]]
    missing = [f for f in folders if "".join(f.split()) not in flat]
    check(not missing, "%d of %d folders are not on the printed page, e.g. %s"
          % (len(missing), len(folders), missing[:1]))


def check_record(record, expected, check):
    """The A4 record: A4 sheets, the overview and each machine, every sheet
    with its header and "page N of M"."""
    if not shutil.which("pdfinfo"):
        return
    info = subprocess.run(["pdfinfo", record], capture_output=True, text=True, check=True).stdout
    check("(A4)" in info, "the record is not on A4: %s" % info)
    pages = int(re.search(r"Pages:\s+(\d+)", info).group(1))
    check(pages >= 1 + len(expected["machines"]), "the record has only %d pages" % pages)
    for n in range(1, pages + 1):
        text = pdf_text(record, n)
        check("Ball plate trends" in text and "page %d of %d" % (n, pages) in text,
              "page %d of the record lacks its header or number" % n)
    text = pdf_text(record)
    check("Fleet overview" in text, "the record has no overview")
    for m in expected["machines"]:
        check("Machine %s" % m["machine"] in text, "the record lacks machine %s" % m["machine"])


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    trend, make_history = sys.argv[1:3]
    binary = chromium_binary()
    if not binary:
        print("SKIP: Chromium is not installed (apt-get install chromium)")
        return SKIP
    try:
        import websocket  # noqa: F401
    except ImportError:
        # Debian's package, when another Python runs the test.
        sys.path.append("/usr/lib/python3/dist-packages")
    try:
        import websocket  # noqa: F401,F811
    except ImportError:
        print("SKIP: python3-websocket is not installed (apt-get install python3-websocket)")
        return SKIP

    problems = []

    def check(condition, message):
        if not condition:
            problems.append(message)

    work = tempfile.mkdtemp(prefix="trend-page-")
    shots = os.environ.get("TREND_PAGE_SHOTS")
    try:
        db = os.path.join(work, "history.db")
        subprocess.run([make_history, db, "--machines", "2", "--weeks", "30", "--ballmap",
                        "--seed", "3"], check=True, stdout=subprocess.DEVNULL)
        page = os.path.join(work, "trends.html")
        summary = os.path.join(work, "trends.json")
        record = os.path.join(work, "record.pdf")
        run = subprocess.run([trend, "--history", db, "--html", page, "--json", summary,
                              "--pdf", record, "--pair", "1-25", "--sphere", "7"],
                             capture_output=True, text=True)
        if run.returncode not in (0, 1):
            print("FAIL ballplate-trend exited %d: %s" % (run.returncode, run.stderr))
            return 1
        with open(summary) as f:
            expected = json.load(f)

        url = "file://" + page
        browser = DevTools(binary, os.path.join(work, "profile"))
        try:
            for domain in ("Page", "Runtime", "Log", "Network"):
                browser.call(domain + ".enable")
            browser.call("Page.navigate", url=url)
            browser.wait_for("Page.loadEventFired")

            # The DOM as the page shows it: per machine its rows and the
            # point marks of each panel (circles in the points' colour).
            dom = browser.evaluate("""
              Array.from(document.querySelectorAll('section.machine')).map(s => ({
                machine: s.dataset.machine, program: s.dataset.program,
                rows: s.querySelectorAll('table.checks tbody tr').length,
                figures: Array.from(s.querySelectorAll('div.figure')).map(f => ({
                  figure: f.dataset.figure,
                  individuals: f.querySelectorAll('svg.individuals circle[stroke="#1f4e9c"]').length,
                  movingRange: f.querySelectorAll('svg.moving-range circle[stroke="#1f4e9c"]').length,
                  ewma: f.querySelectorAll('svg.ewma circle[stroke="#1f4e9c"]').length,
                  rings: f.querySelectorAll('svg.individuals circle[stroke="#c81e1e"]').length}))}))
            """)
            check(len(dom) == len(expected["machines"]),
                  "%d machine sections, not %d" % (len(dom), len(expected["machines"])))
            for shown, want in zip(dom, expected["machines"]):
                name = "%s %s" % (want["machine"], want["program"])
                check(shown["machine"] == want["machine"] and shown["program"] == want["program"],
                      "section %s %s where %s was expected" % (shown["machine"], shown["program"], name))
                check(shown["rows"] == len(want["checks"]),
                      "%s: %d table rows, not one per check (%d)" % (name, shown["rows"],
                                                                     len(want["checks"])))
                check(len(shown["figures"]) == len(want["charts"]),
                      "%s: %d charts, not %d" % (name, len(shown["figures"]), len(want["charts"])))
                for figure, chart in zip(shown["figures"], want["charts"]):
                    points = len(chart["points"])
                    label = "%s %s" % (name, chart["figure"])
                    check(figure["figure"] == chart["figure"], "%s: figure %s" % (label, figure["figure"]))
                    check(figure["individuals"] == points,
                          "%s: %d points on the individuals chart, not %d"
                          % (label, figure["individuals"], points))
                    check(figure["movingRange"] == points - 1,
                          "%s: %d moving ranges, not %d" % (label, figure["movingRange"], points - 1))
                    check(figure["ewma"] == points,
                          "%s: %d EWMA points, not %d" % (label, figure["ewma"], points))
                    check(points > 0, "%s: no points" % label)

            # A click on a header sorts the rows by that column; a second
            # click turns the order round.
            def column(index):
                return browser.evaluate("""
                  Array.from(document.querySelectorAll('section.machine')[0]
                    .querySelectorAll('table.checks tbody tr'))
                    .map(r => r.cells[%d].dataset.v === undefined ? null
                                                                   : parseFloat(r.cells[%d].dataset.v))
                """ % (index, index))

            def click(index):
                browser.evaluate("""document.querySelectorAll('section.machine')[0]
                    .querySelectorAll('table.checks thead th')[%d].click()""" % index)

            before = column(2)
            click(2)
            ascending = column(2)
            numbers = [v for v in ascending if v is not None]
            check(ascending != before, "a click on the first figure's header left the rows as they were")
            check(numbers == sorted(numbers) and ascending[:len(numbers)] == numbers,
                  "after a click the rows are not in ascending order: %s" % ascending[:8])
            check(sorted(numbers) == sorted(v for v in before if v is not None),
                  "sorting lost or changed rows")
            click(2)
            descending = column(2)
            check([v for v in descending if v is not None] == sorted(numbers, reverse=True),
                  "a second click does not turn the order round")
            click(0)
            times = browser.evaluate("""Array.from(document.querySelectorAll('section.machine')[0]
                .querySelectorAll('table.checks tbody tr')).map(r => r.cells[0].textContent)""")
            check(times == sorted(times), "a click on the time's header does not sort by time")

            # Nothing loaded but the page, nothing went wrong in it.
            requests = [e["params"]["request"]["url"] for e in browser.events
                        if e.get("method") == "Network.requestWillBeSent"]
            check(requests == [url], "requests besides the page: %s" % requests)
            errors = [e for e in browser.events
                      if e.get("method") == "Runtime.exceptionThrown"
                      or (e.get("method") == "Runtime.consoleAPICalled"
                          and e["params"]["type"] in ("error", "assert"))
                      or (e.get("method") == "Log.entryAdded"
                          and e["params"]["entry"]["level"] == "error")]
            check(not errors, "console errors: %s" % errors[:3])

            check_widths(browser, shots, check)
            check_print(browser, work, shots, expected, check)
        finally:
            browser.close()
        check_record(record, expected, check)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    for problem in problems:
        print("FAIL", problem)
    print("trend page in %s: %d sections, %d table rows, %d charts checked; %d problems"
          % (os.path.basename(binary), len(expected["machines"]),
             sum(len(m["checks"]) for m in expected["machines"]),
             sum(len(m["charts"]) for m in expected["machines"]), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
