#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The setup page's hand pad in headless Chromium, driven over the DevTools
protocol (on a pipe): the page connects, a click on East with 200 ms asserts
RA+ at the virtual adapter and releases it 200 ms later, and the page lists
the pulse. A page of another origin tries every way a browser lets it reach
the device, and moves nothing. Exits 77 (skipped) without Chromium.

    hand_pad_test.py KOVRA_BINARY [SCREENSHOT.png]
"""
import base64
import http.server
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_test  # noqa: E402

EAST = 0x02


class Browser:
    """Headless Chromium with one page, spoken to over --remote-debugging-pipe:
    JSON messages ending in a NUL byte, on its descriptors 3 (in) and 4 (out)."""

    def __init__(self, command):
        to_chromium, self.commands = os.pipe()
        self.events, from_chromium = os.pipe()

        def descriptors():
            os.dup2(to_chromium, 3)
            os.dup2(from_chromium, 4)

        self.process = subprocess.Popen(command, pass_fds=(3, 4), preexec_fn=descriptors,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_chromium)
        os.close(from_chromium)
        self.next_id = 0
        self.pending = b""
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target,
                                 flatten=True)["sessionId"]

    def call(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self.pending:
                chunk = os.read(self.events, 1 << 20)
                if not chunk:
                    raise RuntimeError("Chromium closed its pipe")
                self.pending += chunk
            text, self.pending = self.pending.split(b"\0", 1)
            answer = json.loads(text)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError("%s: %s" % (method, answer["error"]))
                return answer["result"]

    def page(self, method, **params):
        return self.call(method, session=self.session, **params)

    def evaluate(self, expression):
        result = self.page("Runtime.evaluate", expression=expression, awaitPromise=True,
                           returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def load(self, url):
        self.page("Page.navigate", url=url)
        self.wait_for("document.readyState === 'complete' && location.href === %s"
                      % json.dumps(url))

    def wait_for(self, expression, timeout=60):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.evaluate(expression):
                return
            time.sleep(0.05)
        raise AssertionError("never true: " + expression)

    def click(self, element_id):
        """A real mouse click at the middle of the element."""
        box = self.evaluate("(() => { const r = document.getElementById(%s)"
                            ".getBoundingClientRect(); return [r.x + r.width / 2, "
                            "r.y + r.height / 2]; })()" % json.dumps(element_id))
        for kind in ("mousePressed", "mouseReleased"):
            self.page("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1],
                      button="left", clickCount=1)

    def close(self):
        self.process.kill()
        self.process.wait()
        os.close(self.commands)
        os.close(self.events)


class Watch(threading.Thread):
    """Times every report the virtual adapter writes to its record file."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.reports = []  # (monotonic time, state byte)
        self.running = True

    def run(self):
        seen = b""
        while self.running:
            try:
                with open(self.path, "rb") as f:
                    data = f.read()
            except FileNotFoundError:
                data = b""
            if len(data) > len(seen):
                now = time.monotonic()
                for line in data[len(seen):].decode().splitlines():
                    if line.strip():
                        self.reports.append((now, int(line.split()[1], 16)))
                seen = data
            time.sleep(0.0002)

    def east_pulses(self, since=0.0):
        """(assert, release) times of each RA+ pulse after since."""
        pulses, start, previous = [], None, 0
        for when, state in self.reports:
            if when >= since and state & EAST and not previous & EAST:
                start = when
            elif start is not None and previous & EAST and not state & EAST:
                pulses.append((start, when))
                start = None
            previous = state
        return pulses


def other_origin(server_port):
    """A page on another port of loopback, another origin, that tries to pulse."""
    target = "http://127.0.0.1:%d/api/v1/telescope/0/pulseguide" % server_port
    page = """<!DOCTYPE html><html><body>
<form id="form" method="post" action="%s" target="sink">
<input name="Direction" value="2"><input name="Duration" value="300"></form>
<iframe name="sink"></iframe>
<script>
const fields = () => new URLSearchParams({Direction: "2", Duration: "300"});
async function attempt(options) {
  try { await fetch("%s", Object.assign({body: fields()}, options)); return "sent"; }
  catch (e) { return "refused"; }
}
window.attempts = (async () => {
  const results = {
    put: await attempt({method: "PUT"}),
    put_no_cors: await attempt({method: "PUT", mode: "no-cors"}),
    post_no_cors: await attempt({method: "POST", mode: "no-cors"}),
    get: await attempt({method: "GET", body: undefined}),
  };
  document.getElementById("form").submit();
  return results;
})();
</script></body></html>""" % (target, target)

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = page.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd


ATTEMPTS = """(async () => {
  const api = "/api/v1/telescope/0/";
  const put = async (member, body) => (await fetch(api + member, {method: "PUT",
      body: new URLSearchParams(body)})).status;
  return [await put("connected", {Connected: "True"}),
          await put("pulseguide", {Direction: "3", Duration: "2222"}),
          (await fetch("/setup/state")).status];
})()"""


def by_name(browser, server, watch, own):
    """A page under a foreign name that resolves to this computer (as after a
    DNS rebinding) is same-origin with the server, and is refused; the
    documented names are served."""
    failures = []
    before = len(watch.reports)
    browser.load("http://rebind.test:%d/setup" % server.port)
    statuses = browser.evaluate(ATTEMPTS)
    time.sleep(0.3)
    print("a page at rebind.test:", statuses)
    if statuses != [421, 421, 421]:
        failures.append("a page under a foreign name was answered: %s" % statuses)
    if [state for _, state in watch.reports[before:] if state & 0x0F]:
        failures.append("a page under a foreign name moved the mount")
    for name in ["localhost", own, "127.0.0.1"]:
        browser.load("http://%s:%d/setup" % (name, server.port))
        statuses = browser.evaluate(ATTEMPTS)
        print("a page at %s:" % name, statuses)
        if statuses != [200, 200, 200]:
            failures.append("a page at %s was refused: %s" % (name, statuses))
        browser.evaluate("fetch('/api/v1/telescope/0/abortslew', {method: 'PUT'})")
    return failures


STYLE = """(() => {
  const box = (e) => { const r = e.getBoundingClientRect(); return [r.width, r.height]; };
  const targets = [...document.querySelectorAll("button, input[type=number], #night-switch")];
  const style = getComputedStyle(document.body);
  return {width: innerWidth, scroll: document.documentElement.scrollWidth,
          small: targets.map((e) => [e.id, box(e)]).filter(([, b]) => b[0] < 44 || b[1] < 44),
          count: targets.length, background: style.backgroundColor, colour: style.color,
          font: parseFloat(style.fontSize),
          viewport: !!document.querySelector("meta[name=viewport]")};
})()"""

DAY, DARK, NIGHT = "rgb(244, 241, 234)", "rgb(18, 20, 23)", "rgb(0, 0, 0)"


def layouts(browser, base, shot):
    """The page on a phone (390 x 844) and a desktop (1280 x 800), by day, in
    the system's dark and in the page's own red night."""
    failures = []
    stem = os.path.splitext(shot)[0]
    for width, height, mobile in [(390, 844, True), (1280, 800, False)]:
        browser.page("Emulation.setDeviceMetricsOverride", width=width, height=height,
                     deviceScaleFactor=1, mobile=mobile)
        for scheme, background in [("light", DAY), ("dark", DARK)]:
            browser.page("Emulation.setEmulatedMedia", features=[
                {"name": "prefers-color-scheme", "value": scheme}])
            browser.load(base + "/setup")
            browser.evaluate("localStorage.removeItem('kovra-night') || true")
            browser.load(base + "/setup")
            style = browser.evaluate(STYLE)
            print("%dx%d %s:" % (width, height, scheme), style)
            where = "%dx%d %s: " % (width, height, scheme)
            if style["width"] != width or style["scroll"] > width or not style["viewport"]:
                failures.append(where + "not laid out at the device's width: %s" % style)
            if style["small"] or style["count"] < 12:
                failures.append(where + "touch targets under 44 px: %s" % style["small"])
            if style["background"] != background or style["font"] < 16:
                failures.append(where + "background %s, font %s px"
                                % (style["background"], style["font"]))
            keep(browser, "%s-%d-%s.png" % (stem, width, scheme))
        browser.evaluate("document.getElementById('night').click() || true")
        browser.load(base + "/setup")  # remembered
        style = browser.evaluate(STYLE)
        red = [int(v) for v in style["colour"][4:-1].split(",")]
        if style["background"] != NIGHT or not (red[0] > 150 and red[1] < 40 and red[2] < 40):
            failures.append("%dx%d night: %s on %s" % (width, height, style["colour"],
                                                       style["background"]))
        keep(browser, "%s-%d-night.png" % (stem, width))
        browser.evaluate("localStorage.removeItem('kovra-night') || true")
    browser.page("Emulation.clearDeviceMetricsOverride")
    browser.page("Emulation.setEmulatedMedia", features=[])
    return failures


def keep(browser, path):
    picture = browser.page("Page.captureScreenshot", format="png")
    with open(path, "wb") as f:
        f.write(base64.b64decode(picture["data"]))
    print("screenshot:", path)


def main():
    http_test.KOVRA = sys.argv[1]
    folder = tempfile.mkdtemp(prefix="kovra-hand-pad-")
    shot = sys.argv[2] if len(sys.argv) > 2 else os.path.join(folder, "hand_pad.png")
    own = socket.gethostname()
    rules = "MAP rebind.test 127.0.0.1, MAP %s 127.0.0.1" % own
    chromium = http_test.chromium(folder, "--window-size=900,1300", "--remote-debugging-pipe",
                                  "--host-resolver-rules=" + rules,
                                  "about:blank")
    if chromium is None:
        print("SKIP: chromium is not installed")
        return 77
    server = http_test.Server("--log", "requests")
    watch = Watch(server.record)
    watch.start()
    browser = Browser(chromium)
    failures = []
    try:
        base = "http://127.0.0.1:%d" % server.port
        browser.load(base + "/setup")
        browser.click("connect")
        browser.wait_for("document.getElementById('adapter').cells[1].textContent"
                         " === 'bound (connected)'")
        browser.evaluate("document.getElementById('length').value = '200'")
        clicked = time.monotonic()
        browser.click("east")
        browser.wait_for("document.getElementById('pulses').rows.length === 2 && "
                         "!document.getElementById('pulses').rows[1].textContent"
                         ".includes('running')")
        time.sleep(0.6)  # a refresh or two, for the screenshot
        pulses = watch.east_pulses(clicked)
        row = browser.evaluate("document.getElementById('pulses').rows[1].textContent")
        print("pulses at the adapter:", [round((b - a) * 1000, 2) for a, b in pulses],
              "ms; the page lists:", row)
        if len(pulses) != 1:
            failures.append("expected one east pulse at the adapter, saw %d" % len(pulses))
        # Released at least 200 ms after the click, and within ten times
        # that of its assert (the watch sees each report a little late, by
        # as much as the machine's load makes it).
        elif pulses[0][1] - clicked < 0.200 or pulses[0][1] - pulses[0][0] >= 2.0:
            failures.append("the east pulse lasted %.1f ms, not 200"
                            % ((pulses[0][1] - pulses[0][0]) * 1000))
        if "east" not in row or "200 ms" not in row:
            failures.append("the page does not list the pulse: " + row)
        if browser.evaluate("document.querySelectorAll('#timeline rect').length") < 1:
            failures.append("the timeline draws no pulse")
        shape = browser.evaluate("[document.documentElement.scrollWidth,"
                                 " document.documentElement.scrollHeight]")
        picture = browser.page("Page.captureScreenshot", format="png", captureBeyondViewport=True,
                               clip={"x": 0, "y": 0, "width": shape[0], "height": shape[1],
                                     "scale": 1})
        with open(shot, "wb") as f:
            f.write(base64.b64decode(picture["data"]))
        print("screenshot:", shot)

        # Another origin: the device stays connected, and nothing reaches a line.
        httpd = other_origin(server.port)
        before = len(watch.reports)
        try:
            browser.load("http://127.0.0.1:%d/" % httpd.server_address[1])
            results = browser.evaluate("window.attempts")
            time.sleep(1.0)
        finally:
            httpd.shutdown()
        print("another origin's attempts:", results)
        moved = [state for _, state in watch.reports[before:] if state & 0x0F]
        if moved:
            failures.append("a page of another origin moved the mount: %s" % moved)
        if results.get("put") != "refused" or results.get("put_no_cors") != "refused":
            failures.append("a cross-origin PUT was let through: %s" % results)
        failures += by_name(browser, server, watch, own)
        failures += layouts(browser, base, shot)
        # serve silent (stopped, or the network gone), then back: the page
        # says so within two polls, and recovers.
        unreachable = ("document.getElementById('adapter').cells[1].textContent"
                       " === 'server unreachable'")
        browser.load(base + "/setup")
        browser.wait_for("document.getElementById('adapter').cells[1].textContent"
                         " === 'bound (connected)'")
        server.process.send_signal(signal.SIGSTOP)
        try:
            browser.wait_for(unreachable, timeout=5)
        except AssertionError as e:
            failures.append("a silent server: " + str(e))
        finally:
            server.process.send_signal(signal.SIGCONT)
        browser.wait_for("document.getElementById('adapter').cells[1].textContent"
                         " === 'bound (connected)'")
        # serve gone: the page says so within two polls.
        _, _, log = server.stop()
        server = None
        # The page is a client of its own: the PUTs of its buttons carry its ClientID.
        # (The test's own fetches by name send none: ClientID=0.)
        ids = set(re.findall(r"ClientID=(\d+) PUT (?:connected|pulseguide)", log)) - {"0"}
        if not ids or "1" in ids:
            failures.append("the hand pad's PUTs carry no ClientID of its own: %s" % ids)
        if re.search(r"favicon\.ico 404", log):
            failures.append("the favicon was not served: " + log)
        try:
            browser.wait_for("document.getElementById('adapter').cells[1].textContent"
                             " === 'server unreachable'", timeout=5)
        except AssertionError as e:
            failures.append(str(e))
    finally:
        browser.close()
        watch.running = False
        if server is not None:
            server.stop()
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
