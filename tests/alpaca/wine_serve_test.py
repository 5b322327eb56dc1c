#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""kovra.exe serve --virtual under Wine, reached over loopback from Linux: the
management API, a PulseGuide and its IsPulseGuiding, discovery, and Ctrl-C.

    wine_serve_test.py WINE WINEPREFIX KOVRA_EXE
"""
import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time


def main():
    wine, prefix, kovra = sys.argv[1:4]
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    folder = tempfile.mkdtemp(prefix="kovra-wine-serve-")
    out_path = os.path.join(folder, "out")
    # Output to a file, not a pipe: Wine's helper processes would hold a pipe open.
    with open(out_path, "w") as out, open(os.path.join(folder, "err"), "w") as err:
        process = subprocess.Popen([wine, kovra, "--virtual", "serve", "--port", "0",
                                    "--discovery-port", "0"],
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env)
    try:
        deadline = time.monotonic() + 60
        banner = ""
        while banner.count("\n") < 3:
            if time.monotonic() > deadline or process.poll() is not None:
                print("FAIL: kovra.exe serve did not start:", banner,
                      open(os.path.join(folder, "err")).read())
                return 1
            time.sleep(0.1)
            banner = open(out_path).read()
        port = int(banner.split("http://127.0.0.1:")[1].split("/")[0])
        discovery = int(banner.split("discovery on UDP 127.0.0.1:")[1].split()[0])

        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)

        def call(method, path, body=None):
            headers = {"Content-Type": "application/x-www-form-urlencoded"} if body else {}
            conn.request(method, path, body=body, headers=headers)
            response = conn.getresponse()
            data = response.read()
            assert response.status == 200, (path, response.status, data)
            answer = json.loads(data)
            assert answer["ErrorNumber"] == 0, (path, answer)
            return answer.get("Value")

        assert call("GET", "/management/apiversions?ClientTransactionID=9") == [1]
        [device] = call("GET", "/management/v1/configureddevices")
        assert device["DeviceType"] == "Telescope" and device["UniqueID"], device
        api = "/api/v1/telescope/0/"
        call("PUT", api + "connected", "Connected=True")
        assert call("GET", api + "connected") is True
        start = time.monotonic()
        # Long enough to be still guiding at the next request, even under Wine
        # on a loaded machine.
        call("PUT", api + "pulseguide", "Direction=2&Duration=2000")
        assert call("GET", api + "ispulseguiding") is True
        while call("GET", api + "ispulseguiding"):
            assert time.monotonic() - start < 60, "the pulse never ended"
            time.sleep(0.02)
        elapsed = time.monotonic() - start
        assert elapsed >= 2.0, elapsed
        conn.close()

        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
            udp.settimeout(10)
            udp.sendto(b"alpacadiscovery1", ("127.0.0.1", discovery))
            assert json.loads(udp.recvfrom(1024)[0]) == {"AlpacaPort": port}
        # Ctrl-C: Wine gives the console its control event, which stops the server.
        call_pulse = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
        call_pulse.request("PUT", api + "pulseguide", body="Direction=0&Duration=20000",
                           headers={"Content-Type": "application/x-www-form-urlencoded"})
        call_pulse.getresponse().read()
        call_pulse.close()
        process.send_signal(signal.SIGINT)
        process.wait(timeout=15)
        stopped = open(out_path).read()
        assert "every line released" in stopped, stopped
        print("kovra.exe serve answered on port %d; a 2000 ms pulse ended after %.0f ms; "
              "Ctrl-C stopped it" % (port, elapsed * 1000))
        return 0
    finally:
        if process.poll() is None:
            process.send_signal(signal.SIGINT)
            try:
                process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


if __name__ == "__main__":
    sys.exit(main())
