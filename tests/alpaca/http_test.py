#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""`kovra --virtual serve` over real HTTP on loopback, as Alpaca clients and
ASCOM's conformance checker talk to it, with nothing but Python's standard
library. The virtual adapter's record file shows every report the server sent.

    http_test.py KOVRA_BINARY [unittest arguments]
"""
import email.utils
import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

KOVRA = None
API = "/api/v1/telescope/0/"
NOT_IMPLEMENTED, INVALID_VALUE, NOT_CONNECTED = 0x400, 0x401, 0x407
ACTION_NOT_IMPLEMENTED = 0x40C
BAD_ID = "asduio6fghZZ"


class Server:
    """One `kovra serve` process on free ports, stopped with SIGTERM."""

    def __init__(self, *options, config=None, record=None, virtual=True, env=None, wrapper=()):
        self.folder = tempfile.mkdtemp(prefix="kovra-serve-")
        self.config = config or os.path.join(self.folder, "config")
        self.record = record or os.path.join(self.folder, "adapter")
        env = dict(env or os.environ, XDG_CONFIG_HOME=self.config, KOVRA_VIRTUAL_FILE=self.record)
        self.process = subprocess.Popen(
            [*wrapper, KOVRA, *(["--virtual"] if virtual else []), "serve", "--port", "0",
             "--discovery-port", "0", *options],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True)
        self.banner = [self.process.stdout.readline() for _ in range(3)]
        if not self.banner[0]:
            raise RuntimeError("kovra serve did not start: " + self.process.stderr.read())
        self.host, port = re.search(r"http://(\S+):(\d+)/api", self.banner[0]).groups()
        self.port = int(port)
        self.discovery_port = int(re.search(r"discovery on UDP \S+:(\d+)", self.banner[1])[1])
        # The log is read as it comes, so that a full pipe never stops the server.
        self.log = []
        self.log_reader = threading.Thread(target=lambda: self.log.extend(self.process.stderr),
                                           daemon=True)
        self.log_reader.start()

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        out = self.process.stdout.read()
        self.process.wait(timeout=10)
        self.log_reader.join(timeout=10)
        self.process.stdout.close()
        self.process.stderr.close()
        return self.process.returncode, out, "".join(self.log)

    def reports(self):
        """The state bytes the adapter was sent, in order."""
        try:
            with open(self.record) as f:
                return [int(line.split()[1], 16) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def connection(self):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)


def chromium(folder, *flags):
    """The command that runs headless Chromium with a fresh profile in folder,
    quiet on the network; None when Chromium is not installed."""
    path = shutil.which("chromium") or shutil.which("chromium-browser")
    if path is None:
        return None
    command = [path, "--headless", "--disable-gpu", "--disable-quic",
               "--disable-background-networking", "--no-first-run", "--disable-component-update",
               "--disable-sync", "--hide-scrollbars", "--user-data-dir=" + os.path.join(folder, "profile"), *flags]
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")  # Chromium's sandbox refuses to run as root
    return command


class Client:
    """One persistent connection; every answer checked against Alpaca's rules."""

    def __init__(self, test, server):
        self.test = test
        self.conn = server.connection()
        self.last_stid = 0

    def request(self, method, path, params=None, raw_body=None):
        query = urllib.parse.urlencode(params or {})
        body = None
        headers = {}
        if method == "GET":
            if query:
                path += "?" + query
        else:
            body = raw_body if raw_body is not None else query
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        self.conn.request(method, path, body=body, headers=headers)
        response = self.conn.getresponse()
        data = response.read().decode("utf-8")
        if response.status != 200:
            self.test.assertTrue(response.getheader("Content-Type").startswith("text/plain"))
            self.test.assertTrue(data.strip())
            return response.status, data
        self.test.assertEqual(response.getheader("Content-Type"), "application/json")
        answer = json.loads(data)
        for key in ("ClientTransactionID", "ServerTransactionID", "ErrorNumber", "ErrorMessage"):
            self.test.assertIn(key, answer)
        self.test.assertIsInstance(answer["ErrorMessage"], str)
        self.test.assertEqual(answer["ErrorNumber"] == 0, answer["ErrorMessage"] == "", answer)
        self.test.assertGreater(answer["ServerTransactionID"], self.last_stid)
        self.last_stid = answer["ServerTransactionID"]
        if method == "GET":
            self.test.assertIn("Value", answer)
        return 200, answer

    def get(self, member, **params):
        return self.request("GET", API + member, params)

    def put(self, member, **params):
        return self.request("PUT", API + member, params)

    def ok(self, method, member, **params):
        status, answer = self.request(method, API + member, params)
        self.test.assertEqual(status, 200, answer)
        self.test.assertEqual(answer["ErrorNumber"], 0, answer)
        return answer.get("Value")


class ServerTest(unittest.TestCase):
    def setUp(self):
        self.server = Server()
        self.client = Client(self, self.server)

    def tearDown(self):
        self.client.conn.close()
        self.server.stop()

    def connect(self):
        self.client.ok("PUT", "connected", Connected="True")


class ProtocolCases(ServerTest):
    """ASCOM's protocol checks: each request with its status and error number."""

    def test_protocol_table(self):
        ids = {"ClientID": "123456", "ClientTransactionID": "67890"}
        lower_ids = {"clientid": "123456", "clienttransactionid": "67890"}
        # method, member, parameters, status, error number (for 200), echoed transaction ID
        cases = [
            ("PUT", "connected", {"Connected": "True", **ids}, 200, 0, 67890),
            ("PUT", "connected", {"Connected": "False", **ids}, 200, 0, 67890),
            ("PUT", "connected", {**ids, "Connected": "true"}, 200, 0, 67890),
            ("GET", "interfaceversion", ids, 200, 0, 67890),
            # GET names in any casing, extra parameters ignored.
            ("GET", "description", {**ids, "ExtraParameter": "ExtraValue"}, 200, 0, 67890),
            ("GET", "name", lower_ids, 200, 0, 67890),
            ("GET", "driverinfo", {"CLIENTTRANSACTIONID": "5"}, 200, 0, 5),
            ("GET", "axisrates", {"Axis": "0", **ids}, 200, 0, 67890),
            ("GET", "axisrates", {"aXIS": "2", **ids}, 200, 0, 67890),
            ("GET", "axisrates", {"Axis": BAD_ID, **ids}, 400, None, None),
            ("GET", "axisrates", {"Axis": "3", **ids}, 200, INVALID_VALUE, 67890),
            ("GET", "canmoveaxis", {"aXIS": "1"}, 200, 0, 0),
            ("GET", "canmoveaxis", {"Axis": BAD_ID}, 400, None, None),
            ("GET", "destinationsideofpier", {"RightAscension": "1.5", "Declination": "-3"},
             200, NOT_IMPLEMENTED, 0),
            ("GET", "destinationsideofpier", {"rIGHTaSCENSION": "1", "dECLINATION": "2"},
             200, NOT_IMPLEMENTED, 0),
            ("GET", "destinationsideofpier", {"RightAscension": BAD_ID, "Declination": "2"},
             400, None, None),
            # PUT names exactly as spelled: mis-cased is absent.
            ("PUT", "abortslew", ids, 200, 0, 67890),
            ("PUT", "abortslew", {**ids, "ExtraParameter": "ExtraValue"}, 200, 0, 67890),
            ("PUT", "abortslew", lower_ids, 200, 0, 0),
            ("PUT", "pulseguide", {"Direction": "0", "Duration": "0", **ids}, 200, 0, 67890),
            ("PUT", "pulseguide", {"Direction": "0", "Duration": "0", **lower_ids}, 200, 0, 0),
            ("PUT", "pulseguide", {"dIRECTION": "0", "Duration": "0", **ids}, 400, None, None),
            ("PUT", "pulseguide", {"Direction": "0", "dURATION": "0"}, 400, None, None),
            ("PUT", "pulseguide", {"Direction": BAD_ID, "Duration": "0"}, 400, None, None),
            ("PUT", "pulseguide", {"Direction": "0", "Duration": "1.5"}, 400, None, None),
            ("PUT", "pulseguide", {"Direction": "7", "Duration": "0"}, 200, INVALID_VALUE, 0),
            ("PUT", "pulseguide", {"Direction": "0", "Duration": "-5"}, 200, INVALID_VALUE, 0),
            ("PUT", "pulseguide", {"Direction": "0", "Duration": "60001"}, 200, INVALID_VALUE,
             0),
            ("PUT", "tracking", {"Tracking": "True", **ids}, 200, NOT_IMPLEMENTED, 67890),
            ("PUT", "tracking", {"tRACKING": "True"}, 400, None, None),
            ("PUT", "tracking", {"Tracking": BAD_ID}, 400, None, None),
            ("PUT", "connected", {"Connected": ""}, 400, None, None),
            ("PUT", "connected", {"Connected": "123456"}, 400, None, None),
            ("PUT", "connected", {"Connected": "asdqwe"}, 400, None, None),
            ("PUT", "connected", {"cONNECTED": "True"}, 400, None, None),
            ("PUT", "moveaxis", {"Axis": "0", "Rate": "1.0"}, 200, NOT_IMPLEMENTED, 0),
            ("PUT", "moveaxis", {"Axis": "5", "Rate": "1.0"}, 200, INVALID_VALUE, 0),
            ("PUT", "moveaxis", {"Axis": "0", "Rate": BAD_ID}, 400, None, None),
            ("PUT", "slewtocoordinatesasync", {"RightAscension": "1", "Declination": "2"},
             200, NOT_IMPLEMENTED, 0),
            ("PUT", "synctoaltaz", {"Azimuth": "1", "Altitude": BAD_ID}, 400, None, None),
            ("PUT", "park", {}, 200, NOT_IMPLEMENTED, 0),
            ("PUT", "sitelatitude", {"SiteLatitude": "45"}, 200, NOT_IMPLEMENTED, 0),
            ("PUT", "utcdate", {"UTCDate": "2026-01-01T00:00:00Z"}, 200, NOT_IMPLEMENTED, 0),
            ("PUT", "action", {"Action": "LED", "Parameters": "green"}, 200, 0, 0),
            ("PUT", "action", {"Action": "led", "Parameters": "ON"}, 200, 0, 0),
            ("PUT", "action", {"Action": "LED", "Parameters": "blue"}, 200, INVALID_VALUE, 0),
            ("PUT", "action", {"Action": "Focus", "Parameters": ""}, 200,
             ACTION_NOT_IMPLEMENTED, 0),
            ("PUT", "action", {"Action": "LED"}, 400, None, None),
            ("PUT", "commandblind", {"Command": "x", "Raw": "False"}, 200, NOT_IMPLEMENTED, 0),
            # Paths: everything lower case, only telescope 0, known members, GET or PUT.
            ("GET", "../../TELESCOPE/0/description", {}, 400, None, None),
            ("GET", "../../baddevicetype/0/description", {}, 400, None, None),
            ("GET", "../-1/description", {}, 400, None, None),
            ("GET", "../99999/description", {}, 400, None, None),
            ("GET", "../A/description", {}, 400, None, None),
            ("GET", "descrip", {}, 400, None, None),
            ("GET", "Description", {}, 400, None, None),
            ("GET", "pulseguide", {}, 400, None, None),
            ("PUT", "description", {}, 400, None, None),
            ("POST", "connected", {"Connected": "True"}, 400, None, None),
            ("DELETE", "connected", {}, 400, None, None),
            # A name given twice is ambiguous.
            ("GET", "name", {"ClientID": "1", "clientid": "2"}, 400, None, None),
            ("PUT", "abortslew", {"ClientTransactionID": "1", "ClientID": "2"}, 200, 0, 1),
            # Disconnected, AbortSlew is refused as PulseGuide is. The client that
            # connected disconnects: connections are counted per client.
            ("PUT", "connected", {"Connected": "False", **ids}, 200, 0, 67890),
            ("PUT", "abortslew", {}, 200, NOT_CONNECTED, 0),
        ]
        # The eight bad IDs, on a GET and a PUT.
        for value in ["", "     ", "-12345", "NASDAQ"]:
            cases.append(("GET", "name", {"ClientID": value}, 400, None, None))
            cases.append(("PUT", "abortslew", {"ClientID": value}, 400, None, None))
        for value in ["", "     ", "-67890", "qweqwe", "4294967296"]:
            cases.append(("GET", "name", {"ClientTransactionID": value}, 400, None, None))
            cases.append(("PUT", "abortslew", {"ClientTransactionID": value}, 400, None, None))
        cases.append(("GET", "name", {"ClientID": "0", "ClientTransactionID": "4294967295"},
                      200, 0, 4294967295))

        for method, member, params, status, error, echo in cases:
            with self.subTest(method=method, member=member, params=params):
                path = os.path.normpath(API + member) if ".." in member else API + member
                got, answer = self.client.request(method, path, params)
                self.assertEqual(got, status, answer)
                if status == 200:
                    self.assertEqual(answer["ErrorNumber"], error, answer)
                    self.assertEqual(answer["ClientTransactionID"], echo)
                    if method == "PUT" and member != "action":
                        self.assertNotIn("Value", answer)

    def test_http_details(self):
        pulse = (b"PUT " + API.encode() + b"pulseguide HTTP/1.1\r\nContent-Type: application/"
                 b"x-www-form-urlencoded\r\nContent-Length: %d\r\n%s\r\n")
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=5) as s:
            # Expect: 100-continue is answered before the body is sent.
            body = b"Direction=0&Duration=0"
            s.sendall(pulse % (len(body), b"Expect: 100-continue\r\n"))
            self.assertEqual(s.recv(100), b"HTTP/1.1 100 Continue\r\n\r\n")
            s.sendall(body)
            answer = s.recv(65536).decode()
            self.assertTrue(answer.startswith("HTTP/1.1 200"), answer)
            # Every answer is dated.
            date = re.search(r"\r\nDate: ([^\r]+)\r\n", answer)[1]
            self.assertLess(abs(email.utils.parsedate_to_datetime(date).timestamp()
                                - time.time()), 5)
            # A duplicated name, or bytes that are not UTF-8, echoed in a 400: valid UTF-8.
            for body in [b"Direction=0&Direction=1&Duration=0", b"Direction=%FF%C0%80&Duration=0"]:
                s.sendall(pulse % (len(body), b"") + body)
                answer = s.recv(65536)
                self.assertTrue(answer.startswith(b"HTTP/1.1 400"), answer)
                answer.decode("utf-8")
        conn = self.server.connection()
        for path in ["/setup/v1/Telescope/0/setup", "/setup/v1/TELESCOPE/0/SETUP"]:
            conn.request("GET", path)
            response = conn.getresponse()
            self.assertEqual(response.status, 200)
            self.assertIn(b"Hand pad", response.read())
        conn.close()

    def test_a_path_outside_the_api(self):
        for method, path, status in [("GET", "/api/v2/telescope/0/name", 400),
                                     ("GET", "/api/V1/telescope/0/name", 400),
                                     ("GET", "/api/v1/telescope/0", 400),
                                     ("GET", "/apx/v1/telescope/0/name", 404),
                                     ("GET", "/management/v2/description", 404),
                                     ("PUT", "/management/apiversions", 400),
                                     ("OPTIONS", "/setup", 400)]:
            with self.subTest(path=path):
                self.assertEqual(self.client.request(method, path)[0], status)


class TelescopeMembers(ServerTest):
    """Every member's answer, connected, for a guide port that only pulse-guides."""

    def test_every_member(self):
        self.connect()
        can_false = ["canfindhome", "canpark", "cansetdeclinationrate", "cansetguiderates",
                     "cansetpark", "cansetpierside", "cansetrightascensionrate",
                     "cansettracking", "canslew", "canslewaltaz", "canslewaltazasync",
                     "canslewasync", "cansync", "cansyncaltaz", "canunpark"]
        values = {name: False for name in can_false}
        values.update({
            "canpulseguide": True, "athome": False, "atpark": False, "slewing": False,
            "ispulseguiding": False, "connected": True, "connecting": False,
            "interfaceversion": 4, "supportedactions": ["LED"], "equatorialsystem": 0,
            "declinationrate": 0.0, "rightascensionrate": 0.0, "tracking": True,
            "trackingrate": 0, "trackingrates": [0], "name": "kovra guide port",
        })
        for member, value in values.items():
            with self.subTest(member=member):
                self.assertEqual(self.client.ok("GET", member), value)
        not_implemented = ["rightascension", "declination", "altitude", "azimuth",
                           "alignmentmode", "aperturearea", "aperturediameter", "focallength",
                           "doesrefraction", "sideofpier", "slewsettletime",
                           "targetdeclination", "targetrightascension", "siderealtime",
                           "sitelongitude", "sitelatitude", "siteelevation",
                           "guideratedeclination", "guideraterightascension"]
        for member in not_implemented:
            with self.subTest(member=member):
                status, answer = self.client.get(member)
                self.assertEqual(answer["ErrorNumber"], NOT_IMPLEMENTED, answer)
                self.assertIn("Value", answer)
        for member in ["description", "driverinfo", "driverversion"]:
            with self.subTest(member=member):
                self.assertTrue(self.client.ok("GET", member))
        utc = self.client.ok("GET", "utcdate")
        self.assertRegex(utc, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}Z$")
        state = self.client.ok("GET", "devicestate")
        names = [item["Name"] for item in state]
        self.assertEqual(set(names), {"AtHome", "AtPark", "IsPulseGuiding", "Slewing",
                                      "Tracking", "UTCDate", "TimeStamp"})

    def test_disconnected_answers(self):
        for member, value in [("connected", False), ("connecting", False),
                              ("interfaceversion", 4), ("canpulseguide", True),
                              ("supportedactions", ["LED"])]:
            with self.subTest(member=member):
                self.assertEqual(self.client.ok("GET", member), value)
        for method, member, params in [("GET", "ispulseguiding", {}),
                                       ("GET", "devicestate", {}),
                                       ("PUT", "pulseguide", {"Direction": "0",
                                                              "Duration": "0"}),
                                       ("PUT", "action", {"Action": "LED",
                                                          "Parameters": "on"})]:
            with self.subTest(member=member):
                status, answer = self.client.request(method, API + member, params)
                self.assertEqual(answer["ErrorNumber"], NOT_CONNECTED, answer)

    def test_configured_site_and_guide_rate(self):
        server = Server("--longitude", "-71.5", "--latitude", "42.25", "--elevation", "120",
                        "--guide-rate", "0.5x", "--name", "Backyard <mount>")
        try:
            client = Client(self, server)
            self.assertEqual(client.ok("GET", "sitelongitude"), -71.5)
            self.assertEqual(client.ok("GET", "sitelatitude"), 42.25)
            self.assertEqual(client.ok("GET", "siteelevation"), 120.0)
            rate = client.ok("GET", "guideraterightascension")
            self.assertAlmostEqual(rate, 0.5 * 15.041067 / 3600, places=9)
            self.assertEqual(client.ok("GET", "guideratedeclination"), rate)
            self.assertEqual(client.ok("GET", "name"), "Backyard <mount>")
            # Local sidereal time at that longitude, from the host's clock.
            lst = client.ok("GET", "siderealtime")
            days = time.time() / 86400.0 + 2440587.5 - 2451545.0
            expected = (18.697374558 + 24.06570982441908 * days - 71.5 / 15.0) % 24.0
            difference = abs(lst - expected) % 24.0
            self.assertLess(min(difference, 24.0 - difference), 1.0 / 3600.0 * 5)
            client.ok("PUT", "connected", Connected="True")
            self.assertIn("SiderealTime", [i["Name"] for i in client.ok("GET", "devicestate")])
            client.conn.close()
        finally:
            server.stop()


class Pulses(ServerTest):
    def wait_until_idle(self, timeout=60.0):
        deadline = time.monotonic() + timeout
        while self.client.ok("GET", "ispulseguiding"):
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.01)

    def test_a_pulse_is_guiding_from_the_answer_until_released(self):
        self.connect()
        start = time.monotonic()
        self.client.ok("PUT", "pulseguide", Direction="2", Duration="2000")
        # Asserted before the answer, and answered long before the release:
        # the answer does not wait for the pulse.
        self.assertEqual(self.server.reports()[-1] & 0x0F, 0x02)
        self.assertTrue(self.client.ok("GET", "ispulseguiding"))
        self.wait_until_idle()
        self.assertGreaterEqual(time.monotonic() - start, 2.0)
        self.assertEqual(self.server.reports()[-1] & 0x0F, 0)

    def test_directions_reversal_and_both_axes(self):
        self.connect()
        for direction, line in [(0, 0x08), (1, 0x04), (2, 0x02), (3, 0x01)]:
            with self.subTest(direction=direction):
                before = len(self.server.reports())
                self.client.ok("PUT", "pulseguide", Direction=str(direction), Duration="50")
                self.wait_until_idle()
                self.assertEqual([b & 0x0F for b in self.server.reports()[before:]], [line, 0])
        # Each pulse far longer than the requests take (under a second even
        # on a loaded machine), so that none ends before the abort.
        before = len(self.server.reports())
        self.client.ok("PUT", "pulseguide", Direction="2", Duration="10000")  # east
        self.client.ok("PUT", "pulseguide", Direction="0", Duration="10000")  # north, beside it
        self.client.ok("PUT", "pulseguide", Direction="3", Duration="10000")  # west replaces east
        self.client.ok("PUT", "abortslew")
        lines = [b & 0x0F for b in self.server.reports()[before:]]
        self.assertEqual(lines[:4], [0x02, 0x0A, 0x08, 0x09])
        self.assertEqual(lines[-1], 0)
        self.assertFalse(self.client.ok("GET", "ispulseguiding"))
        # Never both lines of one axis.
        for state in self.server.reports():
            self.assertNotEqual(state & 0x03, 0x03)
            self.assertNotEqual(state & 0x0C, 0x0C)

    def test_disconnect_and_shutdown_release_every_line(self):
        self.connect()
        self.client.ok("PUT", "pulseguide", Direction="1", Duration="10000")
        self.client.ok("PUT", "pulseguide", Direction="2", Duration="10000")
        self.client.ok("PUT", "disconnect")
        self.assertEqual(self.server.reports()[-1] & 0x0F, 0)
        self.assertFalse(self.client.ok("GET", "connected"))
        self.client.ok("PUT", "connect")
        deadline = time.monotonic() + 60
        while self.client.ok("GET", "connecting"):
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.05)
        self.assertTrue(self.client.ok("GET", "connected"))
        self.client.ok("PUT", "pulseguide", Direction="3", Duration="10000")
        self.client.ok("PUT", "connected", Connected="false")
        self.assertEqual(self.server.reports()[-1] & 0x0F, 0)
        self.connect()
        self.client.ok("PUT", "pulseguide", Direction="0", Duration="10000")
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig):
                code, out, err = self.server.stop(sig)
                self.assertEqual(code, 0, err)
                self.assertIn("every line released", out)
                self.assertEqual(self.server.reports()[-1] & 0x0F, 0)
                self.client.conn.close()
                self.server = Server(record=self.server.record)
                self.client = Client(self, self.server)
                self.connect()
                self.client.ok("PUT", "pulseguide", Direction="1", Duration="10000")
                self.assertEqual(self.server.reports()[-1] & 0x0F, 0x04)

    def test_led_action_and_the_setup_page(self):
        self.connect()
        self.client.ok("PUT", "action", Action="LED", Parameters="red")
        self.client.ok("PUT", "action", Action="LED", Parameters="on")
        self.assertEqual(self.server.reports()[-1] & 0x30, 0x30)
        self.client.ok("PUT", "pulseguide", Direction="2", Duration="10000")
        for path in ["/setup", "/setup/v1/telescope/0/setup"]:
            self.client.conn.request("GET", path)
            response = self.client.conn.getresponse()
            page = response.read().decode()
            self.assertEqual(response.status, 200)
            self.assertTrue(response.getheader("Content-Type").startswith("text/html"))
            for text in ["kovra guide port", "bound (connected)", "lit red",
                         "RA+ (east)</th><td class=\"on\">asserted",
                         "RA&minus; (west)</th><td class=\"off\">deasserted",
                         "127.0.0.1:%d" % self.server.port,
                         "UDP port %d" % self.server.discovery_port]:
                self.assertIn(text, page)


class Management(ServerTest):
    def test_management_api(self):
        status, answer = self.client.request("GET", "/management/apiversions",
                                             {"ClientTransactionID": "3"})
        self.assertEqual((status, answer["Value"], answer["ClientTransactionID"]), (200, [1], 3))
        status, answer = self.client.request("GET", "/management/v1/description")
        self.assertEqual(set(answer["Value"]),
                         {"ServerName", "Manufacturer", "ManufacturerVersion", "Location"})
        status, answer = self.client.request("GET", "/management/v1/configureddevices")
        [device] = answer["Value"]
        self.assertEqual((device["DeviceName"], device["DeviceType"], device["DeviceNumber"]),
                         ("kovra guide port", "Telescope", 0))
        self.assertRegex(device["UniqueID"], r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                             r"[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
        self.assertEqual(self.client.request("GET", "/management/apiversions",
                                             {"ClientID": "x"})[0], 400)

    def test_unique_id_persists_across_restarts(self):
        def unique_id(server):
            client = Client(self, server)
            answer = client.request("GET", "/management/v1/configureddevices")[1]
            client.conn.close()
            return answer["Value"][0]["UniqueID"]

        first = unique_id(self.server)
        self.server.stop()
        self.client.conn.close()
        self.server = Server(config=self.server.config)
        self.client = Client(self, self.server)
        self.assertEqual(unique_id(self.server), first)
        with open(os.path.join(self.server.config, "kovra", "alpaca-unique-id")) as f:
            self.assertEqual(f.read().strip(), first)
        other = Server()
        try:
            self.assertNotEqual(unique_id(other), first)
        finally:
            other.stop()

    def test_discovery(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
            udp.settimeout(5)
            udp.sendto(b"alpacadiscovery1", ("127.0.0.1", self.server.discovery_port))
            data, sender = udp.recvfrom(1024)
            self.assertEqual(json.loads(data), {"AlpacaPort": self.server.port})
            self.assertEqual(sender, ("127.0.0.1", self.server.discovery_port))
            # Anything else gets no answer; a later request still does.
            udp.sendto(b"hello", ("127.0.0.1", self.server.discovery_port))
            udp.sendto(b"alpacadiscovery2" + b"\0" * 48, ("127.0.0.1", self.server.discovery_port))
            data, _ = udp.recvfrom(1024)
            self.assertEqual(json.loads(data), {"AlpacaPort": self.server.port})
            udp.settimeout(0.3)
            with self.assertRaises(socket.timeout):
                udp.recvfrom(1024)


def send_raw(port, data, timeout=10):
    """Sends bytes on a new connection; what came back until the server closed
    it, and how many seconds that took."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        start = time.monotonic()
        answer = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return answer, time.monotonic() - start
            answer += chunk


class Limits(ServerTest):
    def raw(self, data):
        return send_raw(self.server.port, data)[0]

    def status(self, answer):
        return int(answer.split(b" ", 2)[1])

    def test_persistent_connection(self):
        self.client.ok("GET", "name")
        sock = self.client.conn.sock
        for _ in range(200):
            self.client.ok("GET", "canpulseguide")
        self.assertIs(self.client.conn.sock, sock)
        # Pipelined requests on one connection are answered in order.
        requests = b"".join(b"GET %sname?ClientTransactionID=%d HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                            % (API.encode(), i) for i in range(1, 6))
        answer = self.raw(requests + b"GET /setup HTTP/1.1\r\nConnection: close\r\n\r\n")
        for i in range(1, 6):
            self.assertIn(b'"ClientTransactionID":%d,' % i, answer)
        self.assertEqual(answer.count(b"HTTP/1.1 200 OK"), 6)

    def test_limits_close_the_connection(self):
        long_header = b"X-Long: " + b"a" * 8200 + b"\r\n"
        cases = [
            (b"GET " + API.encode() + b"name HTTP/1.1\r\n" + long_header + b"\r\n", 431),
            (b"GET /" + b"a" * 8300 + b" HTTP/1.1\r\n\r\n", 431),
            (b"PUT " + API.encode() + b"abortslew HTTP/1.1\r\nContent-Length: 70000\r\n\r\n"
             + b"a" * 70000, 413),
            (b"PUT " + API.encode() + b"abortslew HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
             + b"10000\r\n" + b"a" * 0x10000 + b"\r\n1\r\na\r\n0\r\n\r\n", 413),
            (b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03garbage\r\n\r\n", 400),
            (b"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400),
        ]
        for request, status in cases:
            with self.subTest(status=status, start=request[:30]):
                answer = self.raw(request)  # reads until the server closes
                self.assertEqual(self.status(answer), status, answer[:200])
                self.assertIn(b"Connection: close", answer)
        # A body of exactly the limit is fine.
        body = b"Direction=0&Duration=0&" + b"x" * (65536 - 23)
        answer = self.raw(b"PUT " + API.encode() + b"pulseguide HTTP/1.1\r\nContent-Length: "
                          + str(len(body)).encode() + b"\r\nConnection: close\r\n\r\n" + body)
        self.assertEqual(self.status(answer), 200)
        self.assertEqual(self.client.ok("GET", "name"), "kovra guide port")  # still serving

    def held_connection(self, request=True):
        """A raw connection, its first request answered when request is true."""
        s = socket.create_connection(("127.0.0.1", self.server.port), timeout=10)
        if request:
            s.sendall(b"GET " + API.encode() + b"name HTTP/1.1\r\n\r\n")
            self.assertTrue(s.recv(65536).startswith(b"HTTP/1.1 200"))
        return s

    def test_at_the_limit_the_longest_waiting_makes_room(self):
        import resource
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < 1200:
            self.skipTest("1024 connections need more descriptors than %d" % hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (4096 if hard == resource.RLIM_INFINITY
                                                    else min(hard, 4096), hard))
        held = [self.held_connection() for _ in range(1024)]
        try:
            time.sleep(0.3)  # all of them idle for a while
            answer = self.raw(b"GET " + API.encode() + b"name HTTP/1.1\r\nConnection: close"
                              b"\r\n\r\n")
            self.assertEqual(self.status(answer), 200)
            # The first held was closed for it; the others still serve.
            self.assertEqual(held[0].recv(65536), b"")
            for s in held[1:]:
                s.sendall(b"GET " + API.encode() + b"name HTTP/1.1\r\n\r\n")
                self.assertTrue(s.recv(65536).startswith(b"HTTP/1.1 200"))
        finally:
            for s in held:
                s.close()

    def test_300_one_shot_requests_at_once_are_all_answered(self):
        clients = []
        try:
            for _ in range(300):
                clients.append(self.held_connection(request=False))
                clients[-1].sendall(b"GET " + API.encode() + b"name HTTP/1.1\r\n"
                                    b"Connection: close\r\n\r\n")
            answers = [s.recv(65536)[:12] for s in clients]
            self.assertEqual(answers, [b"HTTP/1.1 200"] * 300)
        finally:
            for s in clients:
                s.close()

    def test_idle_and_half_sent_connections_never_lock_a_guider_out(self):
        half = (b"PUT " + API.encode() + b"pulseguide HTTP/1.1\r\nContent-Type: application/"
                b"x-www-form-urlencoded\r\nContent-Len")
        held = []
        try:
            for i in range(200):
                held.append(self.held_connection(request=False))
                if i % 2:
                    held[-1].sendall(half)
            time.sleep(1)
            start = time.monotonic()
            self.client.ok("GET", "name")
            first = time.monotonic() - start
            self.connect()
            slowest = 0
            began = time.monotonic()
            for i in range(100):
                start = time.monotonic()
                self.client.ok("PUT", "pulseguide", Direction=str(i % 4), Duration="5")
                slowest = max(slowest, time.monotonic() - start)
            guided = time.monotonic() - began
            print("\nfirst answer %.1f ms, slowest pulse-guide answer %.1f ms"
                  % (first * 1000, slowest * 1000), file=sys.stderr)
            # About 1 ms each on an idle machine. Locked out, the first would
            # wait for the 5 s header time-out, and each answer that waited
            # for room (0.2 s) would make the hundred take 20 s: bounds that
            # a loaded machine does not come near.
            self.assertLess(first, 2.5)
            self.assertLess(guided, 10)
        finally:
            for s in held:
                s.close()

    def test_random_input_never_leaves_a_line_asserted(self):
        import random
        rng = random.Random(15)
        self.connect()
        self.client.ok("PUT", "pulseguide", Direction="2", Duration="400")
        words = [b"GET", b"PUT", b" ", b"/api/v1/telescope/0/", b"pulseguide", b"?", b"&",
                 b"=", b"Direction", b"Duration", b"%", b"%zz", b"\r\n", b"\r\n\r\n",
                 b"HTTP/1.1", b"Content-Length: 5", b"\x00", b"\xff", b"9" * 12, b"-"]
        for _ in range(300):
            data = b"".join(rng.choice(words) for _ in range(rng.randint(1, 30)))
            with socket.create_connection(("127.0.0.1", self.server.port), timeout=5) as s:
                s.sendall(data)
                s.shutdown(socket.SHUT_WR)
                try:
                    while s.recv(65536):
                        pass
                except OSError:
                    pass
        self.assertEqual(self.server.process.poll(), None)
        # The pulse ends on its own, whatever came in meanwhile.
        deadline = time.monotonic() + 60
        while self.client.ok("GET", "ispulseguiding"):
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.01)
        self.assertEqual(self.server.reports()[-1] & 0x0F, 0)


class Starvation(ServerTest):
    """Whatever other connections do, a guider's Connect and pulses are answered."""

    def guide(self):
        """Connect and 20 pulses on a fresh connection: every status."""
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=8)
        statuses = []
        try:
            for body in ["Connected=True"] + ["Direction=%d&Duration=5" % (i % 4)
                                              for i in range(20)]:
                member = "connected" if body.startswith("Connected") else "pulseguide"
                conn.request("PUT", API + member, body=body,
                             headers={"Content-Type": "application/x-www-form-urlencoded"})
                response = conn.getresponse()
                response.read()
                statuses.append(response.status)
        except OSError as e:
            statuses.append(repr(e))  # no answer at all
        finally:
            conn.close()
        return statuses

    def test_64_busy_polling_clients(self):
        stop = threading.Event()

        def poll():
            conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=10)
            while not stop.is_set():
                try:
                    conn.request("GET", API + "ispulseguiding")
                    conn.getresponse().read()
                except OSError:
                    conn.close()
                stop.wait(0.1)
            conn.close()

        pollers = [threading.Thread(target=poll, daemon=True) for _ in range(64)]
        for p in pollers:
            p.start()
        try:
            time.sleep(1)
            self.assertEqual(self.guide(), [200] * 21)
        finally:
            stop.set()
            for p in pollers:
                p.join()

    def test_clients_that_send_but_never_read(self):
        pipelined = (b"GET " + API.encode() + b"name HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") * 30000
        sockets = []

        def flood(s):
            try:
                s.sendall(pipelined)  # blocks once the server stops taking them
            except OSError:
                pass

        for _ in range(70):
            s = socket.create_connection(("127.0.0.1", self.server.port), timeout=60)
            sockets.append(s)
            threading.Thread(target=flood, args=(s,), daemon=True).start()
        try:
            time.sleep(1.5)
            self.assertEqual(self.guide(), [200] * 21)
        finally:
            for s in sockets:
                s.close()


class Hosts(unittest.TestCase):
    """Only requests addressed to this computer are answered; others move nothing."""

    def test_the_host_header(self):
        name = socket.gethostname()
        server = Server("--allow-host", "Telescope.Example.org")
        try:
            cases = [("127.0.0.1:%d" % server.port, 200), ("127.0.0.1", 200),
                     ("[::1]:%d" % server.port, 200), ("localhost:%d" % server.port, 200),
                     ("LOCALHOST.", 200), ("pad.localhost", 200), (name, 200),
                     (name.split(".")[0] + ".local:80", 200),
                     ("telescope.example.org:11111", 200),
                     ("rebind.test:%d" % server.port, 421), ("x", 421),
                     ("127.0.0.1.nip.io", 421), ("localhost.example.com", 421),
                     ("example.org", 421), ("127.0.0.1:x", 421), ("[::1", 421)]
            for host, status in cases:
                with self.subTest(host=host):
                    before = len(server.reports())
                    for method, member, body in [("PUT", "connected", "Connected=True"),
                                                 ("PUT", "pulseguide", "Direction=2&Duration=5000"),
                                                 ("GET", "/setup/state", None)]:
                        conn = server.connection()
                        conn.putrequest(method, member if member.startswith("/")
                                        else API + member, skip_host=True)
                        conn.putheader("Host", host)
                        if body:
                            conn.putheader("Content-Type", "application/x-www-form-urlencoded")
                            conn.putheader("Content-Length", str(len(body)))
                        conn.endheaders(body.encode() if body else None)
                        response = conn.getresponse()
                        text = response.read().decode()
                        conn.close()
                        self.assertEqual(response.status, status, text)
                        if status == 421:
                            self.assertIn(host, text)
                            self.assertEqual(server.reports()[before:], [])
                    if status == 200:  # release the line again
                        conn = server.connection()
                        conn.request("PUT", API + "abortslew", body="",
                                     headers={"Content-Type": "application/x-www-form-urlencoded"})
                        conn.getresponse().read()
                        conn.close()
        finally:
            _, _, log = server.stop()
        self.assertIn("421", log)
        self.assertIn("rebind.test", log)

    def test_allow_host_takes_a_name(self):
        for value in ["", "a b", "x/y", "é.example"]:
            with self.subTest(value=value):
                result = subprocess.run([KOVRA, "serve", "--allow-host", value],
                                        capture_output=True, text=True, timeout=10)
                self.assertEqual(result.returncode, 2)


class IdleConnections(ServerTest):
    def test_a_silent_or_stalled_connection_is_closed_within_seconds(self):
        for sent in [b"", b"GET " + API.encode() + b"name HTTP/1.1\r\nHost: 127.0.0.1\r\n"]:
            with self.subTest(sent=sent):
                answer, waited = send_raw(self.server.port, sent)
                self.assertEqual(answer, b"")
                self.assertGreater(waited, 4)
                self.assertLess(waited, 8)

    def test_an_idle_connection_is_closed_after_30_seconds(self):
        answer, waited = send_raw(self.server.port,
                                  b"GET " + API.encode() + b"name HTTP/1.1\r\n\r\n", timeout=40)
        self.assertIn(b"200 OK", answer)
        self.assertGreater(waited, 29)
        self.assertLess(waited, 35)


LOG_LINE = re.compile(r"<([3-6])>\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z "
                      r"(error|warning|notice|info) (.*)")


class Log(unittest.TestCase):
    """One line per request and per pulse on stderr, with the journal's level."""

    def run_session(self, *options, virtual=True, env=None):
        server = Server(*options, virtual=virtual, env=env)
        try:
            client = Client(self, server)
            client.put("pulseguide", Direction="2", Duration="50", ClientID="7")
            client.put("connected", Connected="True", ClientID="7")
            client.put("pulseguide", Direction="2", Duration="80", ClientID="7")
            client.get("name", ClientID="3")
            client.request("GET", "/api/v1/telescope/0/no%0Asuch")
            # The 80 ms pulse's end, in the adapter's record: its log line
            # follows it.
            deadline = time.monotonic() + 60
            while virtual and not (0x02 in [r & 0x0F for r in server.reports()]
                                   and server.reports()[-1] & 0x0F == 0):
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.01)
            client.conn.close()
        finally:
            _, _, err = server.stop()
        lines = err.splitlines()
        for line in lines:
            self.assertRegex(line, LOG_LINE)
        return [LOG_LINE.match(line).groups() for line in lines]

    def test_every_request_and_pulse(self):
        entries = self.run_session("--log", "requests")
        levels = {"3": "error", "4": "warning", "5": "notice", "6": "info"}
        for number, name, _ in entries:
            self.assertEqual(levels[number], name)
        texts = [text for _, _, text in entries]
        expected = [
            ("notice", r"127\.0\.0\.1:\d+ ClientID=7 PUT pulseguide 200 error=0x407 [\d.]+ms: "
                       r"not connected"),
            ("info", r"127\.0\.0\.1:\d+ ClientID=7 PUT connected 200 error=0 [\d.]+ms$"),
            ("info", r"127\.0\.0\.1:\d+ ClientID=7 PUT pulseguide 200 error=0 [\d.]+ms$"),
            ("info", r"127\.0\.0\.1:\d+ ClientID=3 GET name 200 error=0 [\d.]+ms$"),
            ("notice", r"127\.0\.0\.1:\d+ ClientID=0 GET no%0Asuch\S* 400 error=0 [\d.]+ms: "),
            ("info", r"pulse east asked=80ms measured=([\d.]+)ms$"),
        ]
        self.assertEqual(len(entries), len(expected), texts)
        for (_, name, text), (level, pattern) in zip(entries, expected):
            with self.subTest(text=text):
                self.assertEqual(name, level)
                self.assertRegex(text, pattern)
        # The line is never released early; how late it may be released is
        # the machine's load, which the benchmarks measure, not this test:
        # only a release late by tenfold (a missed deadline) fails.
        measured = float(re.search(r"measured=([\d.]+)ms", texts[-1])[1])
        self.assertGreaterEqual(measured, 79.9)
        self.assertLess(measured, 800)

    def test_levels_chosen_by_option(self):
        for options, names in [((), {"notice"}), (("--log", "errors"), {"notice"}),
                               (("--log", "off"), set())]:
            with self.subTest(options=options):
                self.assertEqual({name for _, name, _ in self.run_session(*options)}, names)

    def test_failing_to_reach_the_adapter_is_a_warning(self):
        folder = tempfile.mkdtemp(prefix="kovra-serve-log-")
        os.mkdir(os.path.join(folder, "dev"))
        env = dict(os.environ, KOVRA_HIDRAW_DIR=os.path.join(folder, "dev"))
        entries = self.run_session("--log", "errors", virtual=False, env=env)
        self.assertIn("warning", [name for _, name, _ in entries])
        self.assertTrue(any("PUT connected 200 error=0x501" in text for _, _, text in entries))

    def test_control_bytes_are_escaped(self):
        server = Server("--log", "requests")
        try:
            client = Client(self, server)
            client.request("PUT", API + "pulseguide",
                           raw_body="Direction=%1b%5b31mRED%1b%5b0m%07%c2%9b%ff&Duration=5")
            client.conn.request("GET", "/favicon.ico")
            response = client.conn.getresponse()
            self.assertEqual((response.status, response.getheader("Content-Type")),
                             (200, "image/x-icon"))
            self.assertTrue(response.read().startswith(b"\0\0\1\0\1\0"))
            client.conn.close()
        finally:
            _, _, log = server.stop()
        self.assertNotRegex(log.replace("\n", ""), "[\x00-\x1f\x7f\x80-\x9f]")
        self.assertIn("\\x1b[31mRED", log)

    def test_a_log_file(self):
        path = os.path.join(tempfile.mkdtemp(prefix="kovra-serve-log-"), "serve.log")
        self.assertEqual(self.run_session("--log", "requests", "--log-file", path), [])
        with open(path) as f:
            lines = f.read().splitlines()
        self.assertEqual(len(lines), 6)
        for line in lines:
            self.assertRegex(line, r"^\d{4}-\d\d-\d\dT[\d:.]+Z (info|notice) ")


class CommandLine(unittest.TestCase):
    def run_kovra(self, *args):
        return subprocess.run([KOVRA, *args], capture_output=True, text=True, timeout=10)

    def test_bad_options_are_usage_errors(self):
        for args in [["--port", "65536"], ["--port"], ["--bind", "localhost"],
                     ["--longitude", "181"], ["--latitude", "x"], ["--elevation", "20000"],
                     ["--guide-rate", "0"], ["--guide-rate", "abc"], ["--max-pulse", "0"],
                     ["--name", ""], ["--frobnicate"], ["extra"], ["--virtual=1"],
                     # One number grammar: no blanks, no hexadecimal, no sign on a port.
                     ["--longitude", " 5"], ["--latitude", "0x10"], ["--elevation", "1e"],
                     ["--guide-rate", "0x0.1"], ["--port", "+80"], ["--max-pulse", "100 "]]:
            with self.subTest(args=args):
                result = self.run_kovra("serve", *args)
                self.assertEqual(result.returncode, 2)
                self.assertTrue(result.stderr.startswith("kovra: "))
                self.assertEqual(result.stderr.count("\n"), 1)

    def test_help(self):
        for args in [["serve", "--help"], ["help", "serve"], ["--help", "serve"]]:
            with self.subTest(args=args):
                result = self.run_kovra(*args)
                self.assertEqual(result.returncode, 0)
                self.assertIn("Usage: kovra [--virtual] serve", result.stdout)
                self.assertIn("NO AUTHENTICATION", result.stdout)
        self.assertIn("serve", self.run_kovra("--help").stdout)

    def test_a_port_in_use(self):
        server = Server()
        try:
            result = self.run_kovra("--virtual", "serve", "--port", str(server.port))
            self.assertEqual(result.returncode, 1)
            self.assertIn("cannot serve HTTP", result.stderr)
        finally:
            server.stop()

    def test_without_an_adapter_the_server_holds_nothing(self):
        folder = tempfile.mkdtemp(prefix="kovra-serve-lock-")
        os.mkdir(os.path.join(folder, "dev"))
        env = dict(os.environ, KOVRA_HIDRAW_DIR=os.path.join(folder, "dev"))
        server = Server(virtual=False, env=env)
        try:
            # Without an adapter, Connected=true fails and nothing is held open.
            client = Client(self, server)
            status, answer = client.put("connected", Connected="True")
            self.assertGreaterEqual(answer["ErrorNumber"], 0x500)
            self.assertFalse(client.ok("GET", "connected"))
            client.conn.close()
            result = subprocess.run([KOVRA, "status"], capture_output=True, text=True,
                                    timeout=10, env=env)
            self.assertIn("no adapter found", result.stderr)
        finally:
            server.stop()

    def test_bound_to_every_interface_the_start_up_line_names_addresses(self):
        server = Server("--bind", "0.0.0.0")
        try:
            hosts = re.findall(r"http://([^/:\s]+):%d/" % server.port, server.banner[0])
            self.assertNotIn("0.0.0.0", hosts)
            self.assertIn("127.0.0.1", hosts)
            for host in hosts:
                with self.subTest(host=host):
                    conn = http.client.HTTPConnection(host, server.port, timeout=10)
                    conn.request("GET", API + "name")
                    self.assertEqual(conn.getresponse().status, 200)
                    conn.close()
        finally:
            server.stop()

    def test_max_pulse(self):
        server = Server("--max-pulse", "100")
        try:
            client = Client(self, server)
            client.ok("PUT", "connected", Connected="True")
            self.assertEqual(client.put("pulseguide", Direction="0", Duration="101")[1]
                             ["ErrorNumber"], INVALID_VALUE)
            client.ok("PUT", "pulseguide", Direction="0", Duration="100")
            client.conn.close()
        finally:
            server.stop()


if __name__ == "__main__":
    KOVRA = sys.argv.pop(1)
    unittest.main()
