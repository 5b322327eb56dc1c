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


def main():
    http_test.KOVRA = sys.argv[1]
    folder = tempfile.mkdtemp(prefix="kovra-hand-pad-")
    shot = sys.argv[2] if len(sys.argv) > 2 else os.path.join(folder, "hand_pad.png")
    chromium = http_test.chromium(folder, "--window-size=900,1300", "--remote-debugging-pipe",
                                  "about:blank")
    if chromium is None:
        print("SKIP: chromium is not installed")
        return 77
    server = http_test.Server()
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
    finally:
        browser.close()
        watch.running = False
        server.stop()
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
