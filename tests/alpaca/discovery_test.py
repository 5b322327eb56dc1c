#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Alpaca discovery of `kovra --virtual serve` in every bind mode, done as
Alpaca clients do it: a datagram to the server, to a subnet's broadcast, to
255.255.255.255 and to the IPv6 group ff12::a1:9aca. Every answer must name
a port where HTTP answers, at the address the answer came from.

The server runs in a network namespace of its own with two interfaces, each
a veth pair to a client namespace:

    client A  10.20.0.2/24 fd20::2/64  <->  10.20.0.1/24 fd20::1/64  server
    client B  10.30.0.2/24 fd30::2/64  <->  10.30.0.1/24 fd30::1/64  server

Needs root and iproute2; exits 77 (skipped) without them.

    discovery_test.py KOVRA_BINARY [unittest arguments]
"""
import ctypes
import json
import os
import shutil
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_test  # noqa: E402

CLONE_NEWNET = 0x40000000
GROUP = "ff12::a1:9aca"
TAG = "kd%d" % os.getpid()
SERVER, CLIENT_A, CLIENT_B = TAG + "s", TAG + "a", TAG + "b"
libc = ctypes.CDLL(None, use_errno=True)


def ip(*args, ns=None):
    command = ["ip", *(["netns", "exec", ns, "ip"] if ns else []), *args]
    subprocess.run(command, check=True, capture_output=True)


def sysctl(ns, setting):
    subprocess.run(["ip", "netns", "exec", ns, "sysctl", "-qw", setting], check=True,
                   capture_output=True)


def make_namespaces():
    for ns in (SERVER, CLIENT_A, CLIENT_B):
        ip("netns", "add", ns)
        # Addresses usable at once, without duplicate address detection.
        sysctl(ns, "net.ipv6.conf.default.accept_dad=0")
        sysctl(ns, "net.ipv6.conf.all.accept_dad=0")
        ip("link", "set", "lo", "up", ns=ns)
    for client, net in ((CLIENT_A, "20"), (CLIENT_B, "30")):
        inside, outside = "s" + net, "c" + net
        ip("link", "add", inside, "type", "veth", "peer", "name", outside, "netns", client,
           ns=SERVER)
        for ns, name, host in ((SERVER, inside, "1"), (client, outside, "2")):
            ip("addr", "add", "10.%s.0.%s/24" % (net, host), "broadcast", "10.%s.0.255" % net,
               "dev", name, ns=ns)
            ip("addr", "add", "fd%s::%s/64" % (net, host), "nodad", "dev", name, ns=ns)
            ip("link", "set", name, "up", ns=ns)


def remove_namespaces():
    for ns in (SERVER, CLIENT_A, CLIENT_B):
        subprocess.run(["ip", "netns", "del", ns], capture_output=True)


class InNamespace:
    """Runs the block in a network namespace; sockets made there stay there."""

    def __init__(self, ns):
        self.ns = ns

    def __enter__(self):
        self.home = os.open("/proc/self/ns/net", os.O_RDONLY)
        target = os.open("/var/run/netns/" + self.ns, os.O_RDONLY)
        try:
            if libc.setns(target, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns " + self.ns)
        finally:
            os.close(target)

    def __exit__(self, *exc):
        libc.setns(self.home, CLONE_NEWNET)
        os.close(self.home)


def discover(ns, destination, port, device=None, wait=1.0):
    """Sends one discovery request from namespace ns; the answers heard
    within wait seconds, and within half a second of the first, as (sender
    address, AlpacaPort)."""
    ipv6 = ":" in destination
    with InNamespace(ns):
        udp = socket.socket(socket.AF_INET6 if ipv6 else socket.AF_INET, socket.SOCK_DGRAM)
    with udp:
        if device:
            udp.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, device.encode())
        if not ipv6:
            udp.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        scope = 0
        if ipv6 and destination == GROUP:
            with InNamespace(ns):
                scope = socket.if_nametoindex(device)
            udp.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, scope)
        target = (destination, port, 0, scope) if ipv6 else (destination, port)
        udp.sendto(b"alpacadiscovery1", target)
        answers = []
        end = time.monotonic() + wait
        while time.monotonic() < end:
            udp.settimeout(max(0.01, end - time.monotonic()))
            try:
                data, sender = udp.recvfrom(1024)
            except socket.timeout:
                break
            answers.append((sender, json.loads(data)["AlpacaPort"]))
            end = min(end, time.monotonic() + 0.5)
        return answers


def http_answers(ns, sender, port):
    """Whether GET /management/apiversions is answered at the sender's address
    on port, from namespace ns."""
    family = socket.AF_INET6 if ":" in sender[0] else socket.AF_INET
    with InNamespace(ns):
        tcp = socket.socket(family, socket.SOCK_STREAM)
    with tcp:
        tcp.settimeout(3)
        address = (sender[0], port, 0, sender[3]) if family == socket.AF_INET6 else (sender[0],
                                                                                       port)
        try:
            tcp.connect(address)
            tcp.sendall(b"GET /management/apiversions HTTP/1.1\r\nConnection: close\r\n\r\n")
            return tcp.recv(1024).startswith(b"HTTP/1.1 200")
        except OSError:
            return False


class Discovery(unittest.TestCase):
    # bind mode: [(client namespace, destination, client's interface, answered)]
    CASES = {
        "127.0.0.1": [
            (SERVER, "127.0.0.1", None, True),
            (SERVER, "127.255.255.255", None, True),
            (CLIENT_A, "10.20.0.255", "c20", False),
            (CLIENT_A, "255.255.255.255", "c20", False),
        ],
        "10.20.0.1": [
            (CLIENT_A, "10.20.0.1", None, True),
            (CLIENT_A, "10.20.0.255", "c20", True),
            (CLIENT_A, "255.255.255.255", "c20", True),
            (CLIENT_B, "10.30.0.255", "c30", False),
            (CLIENT_B, "255.255.255.255", "c30", False),
            (CLIENT_A, GROUP, "c20", False),
        ],
        "0.0.0.0": [
            (CLIENT_A, "10.20.0.1", None, True),
            (CLIENT_A, "10.20.0.255", "c20", True),
            (CLIENT_B, "255.255.255.255", "c30", True),
            (SERVER, "127.0.0.1", None, True),
            # HTTP is IPv4 only: an IPv6 answer would name an address where nothing listens.
            (CLIENT_A, GROUP, "c20", False),
            (CLIENT_A, "fd20::1", None, False),
        ],
        "::": [
            (CLIENT_A, GROUP, "c20", True),
            (CLIENT_B, GROUP, "c30", True),
            (CLIENT_A, "fd20::1", None, True),
            (CLIENT_A, "10.20.0.1", None, True),
            (CLIENT_A, "10.20.0.255", "c20", True),
            (CLIENT_B, "255.255.255.255", "c30", True),
            (SERVER, "127.0.0.1", None, True),
        ],
        "fd20::1": [
            (CLIENT_A, "fd20::1", None, True),
            (CLIENT_A, GROUP, "c20", True),
            (CLIENT_B, GROUP, "c30", False),
            (CLIENT_A, "10.20.0.255", "c20", False),
        ],
    }

    def test_every_bind_mode(self):
        for bind, cases in self.CASES.items():
            server = http_test.Server("--bind", bind, wrapper=["ip", "netns", "exec", SERVER])
            try:
                for ns, destination, device, answered in cases:
                    with self.subTest(bind=bind, client=ns[-1], destination=destination):
                        answers = discover(ns, destination, server.discovery_port, device,
                                           wait=30.0 if answered else 0.4)
                        if not answered:
                            self.assertEqual(answers, [])
                            continue
                        self.assertEqual(len(answers), 1, answers)
                        sender, port = answers[0]
                        self.assertEqual(port, server.port)
                        self.assertTrue(http_answers(ns, sender, port),
                                        "no HTTP at %s port %d" % (sender[0], port))
            finally:
                server.stop()


if __name__ == "__main__":
    http_test.KOVRA = sys.argv.pop(1)
    if os.geteuid() != 0 or shutil.which("ip") is None:
        print("SKIP: needs root and iproute2 for network namespaces")
        sys.exit(77)
    try:
        make_namespaces()
    except (subprocess.CalledProcessError, OSError) as e:
        remove_namespaces()
        print("SKIP: cannot make network namespaces:", e)
        sys.exit(77)
    try:
        result = unittest.main(exit=False).result
    finally:
        remove_namespaces()
    sys.exit(0 if result.wasSuccessful() else 1)
