#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
"""Tests of the test bed itself.

Without arguments: the test server over loopback, the amule.conf editor, the ed2k hash and the
live capture reader, none of which needs root. With --live: real aMule daemons in namespaces
(exit 77 when this machine cannot make them).
"""

from __future__ import annotations

import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import testbed  # noqa: E402

HASH_A = bytes(range(16))
HASH_B = bytes(range(16, 32))
FILE_1 = bytes.fromhex("00112233445566778899AABBCCDDEEFF")
FILE_2 = bytes.fromhex("FFEEDDCCBBAA99887766554433221100")


def frame(opcode: int, payload: bytes, protocol: int = 0xE3) -> bytes:
    return struct.pack("<BIB", protocol, len(payload) + 1, opcode) + payload


def string_tag(name: int, text: str) -> bytes:
    raw = text.encode("utf-8")
    return struct.pack("<BH", 0x02, 1) + bytes([name]) + struct.pack("<H", len(raw)) + raw


def compact_string_tag(name: int, text: str) -> bytes:
    raw = text.encode("utf-8")
    assert 1 <= len(raw) <= 16
    return bytes([0x80 | (0x10 + len(raw)), name]) + raw


def login(user_hash: bytes, port: int, nick: str, compact: bool = False) -> bytes:
    tags = [compact_string_tag(0x01, nick) if compact else string_tag(0x01, nick),
            bytes([0x83, 0x11]) + struct.pack("<I", 0x3C)]
    body = user_hash + struct.pack("<IHI", 0, port, len(tags)) + b"".join(tags)
    return frame(0x01, body)


def offer(*files: bytes) -> bytes:
    body = struct.pack("<I", len(files))
    for f in files:
        tags = [string_tag(0x01, "f.bin"), bytes([0x03]) + struct.pack("<H", 1) + b"\x02" + struct.pack("<I", 1000)]
        body += f + struct.pack("<IHI", 0, 0, len(tags)) + b"".join(tags)
    return frame(0x15, body)


class Peer:
    """A client of the test server on a loopback address of its own."""

    def __init__(self, port: int, ip: str):
        self.ip = ip
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5, source_address=(ip, 0))

    def send(self, data: bytes, pieces: int = 1) -> None:
        step = max(1, len(data) // pieces)
        for i in range(0, len(data), step):
            self.sock.sendall(data[i : i + step])
            if pieces > 1:
                time.sleep(0.01)

    def recv_exact(self, n: int) -> bytes:
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError("closed")
            data += chunk
        return data

    def packet(self) -> tuple[int, bytes]:
        protocol, length = struct.unpack("<BI", self.recv_exact(5))
        assert protocol == 0xE3, protocol
        body = self.recv_exact(length)
        return body[0], body[1:]

    def expect(self, opcode: int) -> bytes:
        while True:
            got, payload = self.packet()
            if got == opcode:
                return payload

    def logged_in(self, user_hash: bytes, nick: str, port: int = 4662, **kw) -> tuple[int, int]:
        self.send(login(user_hash, port, nick, **kw))
        return struct.unpack("<II", self.expect(0x40)[:8])

    def closed(self) -> bool:
        self.sock.settimeout(3)
        try:
            while self.sock.recv(4096):
                pass
            return True
        except ConnectionError:
            return True
        except socket.timeout:
            return False

    def close(self) -> None:
        self.sock.close()


class ServerTest(unittest.TestCase):
    def start(self, *args: str) -> int:
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.log = Path(folder.name) / "server.jsonl"
        process = subprocess.Popen([sys.executable, str(testbed.TEST_SERVER), "--listen", "127.0.0.1:0", "--log",
                                    str(self.log), *args])
        self.addCleanup(process.wait, 10)
        self.addCleanup(process.terminate)
        testbed.wait_for(lambda: self.log.exists() and self.log.read_text(), 10, "the server", process)
        self.process = process
        return int(self.events("listening")[0]["address"].rsplit(":", 1)[1])

    def events(self, kind: str) -> list[dict]:
        return [e for e in map(json.loads, self.log.read_text().splitlines()) if e["event"] == kind]

    def peer(self, port: int, ip: str) -> Peer:
        p = Peer(port, ip)
        self.addCleanup(p.close)
        return p

    def test_login_gives_the_address_as_high_id_and_the_flags(self):
        cases = [
            # (server arguments, peer address, ID, obfuscation flag expected)
            ((), "127.0.0.1", 0x0100007F, False),
            (("--obfuscation",), "127.0.0.1", 0x0100007F, True),
            ((), "127.1.2.3", 0x0302017F, False),  # the last address byte is the ID's high byte
        ]
        for args, ip, client_id, obfuscation in cases:
            with self.subTest(args=args, ip=ip):
                port = self.start(*args)
                got_id, flags = self.peer(port, ip).logged_in(HASH_A, "Zoë 山田")
                self.assertEqual(got_id, client_id)
                self.assertEqual(bool(flags & 0x400), obfuscation)
                self.assertEqual(self.events("login")[0]["nick"], "Zoë 山田")

    def test_sources_are_the_offerers_with_their_login_port_and_hash(self):
        port = self.start("--obfuscation")
        sharer = self.peer(port, "127.0.0.2")
        sharer.logged_in(HASH_A, "A", port=4663, compact=True)
        sharer.send(offer(FILE_1))
        testbed.wait_for(lambda: self.events("offer"), 5, "the offer")
        asker = self.peer(port, "127.0.0.3")
        asker.logged_in(HASH_B, "B")

        asker.send(frame(0x19, FILE_1 + struct.pack("<I", 1000)))
        found = asker.expect(0x42)
        self.assertEqual(found, FILE_1 + b"\x01" + socket.inet_aton("127.0.0.2") + struct.pack("<H", 4663))

        asker.send(frame(0x23, FILE_1 + struct.pack("<I", 1000)))
        found = asker.expect(0x44)
        self.assertEqual(found, FILE_1 + b"\x01" + socket.inet_aton("127.0.0.2") + struct.pack("<H", 4663) +
                         b"\x83" + HASH_A)

        # Nobody offers FILE_2, and the sharer is not its own source: no answer to either, so the
        # next answer the peers see is to the request after them.
        asker.send(frame(0x19, FILE_2))
        sharer.send(frame(0x19, FILE_1))
        asker.send(frame(0x19, FILE_1))
        self.assertEqual(asker.expect(0x42)[:16], FILE_1)
        sharer.send(frame(0x19, FILE_2))
        testbed.wait_for(lambda: len(self.events("sources")) == 6, 5, "every request")
        by_peer = {nick: [(e["file"], e["sources"]) for e in self.events("sources")[2:] if e["nick"] == nick]
                   for nick in ("A", "B")}
        self.assertEqual(by_peer, {
            "A": [(FILE_1.hex().upper(), []), (FILE_2.hex().upper(), [])],
            "B": [(FILE_2.hex().upper(), []), (FILE_1.hex().upper(), ["127.0.0.2:4663"])],
        })

    def test_fixed_source_address_carries_the_hash_of_the_client_at_it(self):
        cases = [
            # (--source, address handed out, hash handed out)
            (f"{FILE_1.hex().upper()}=127.0.0.2:5000", ("127.0.0.2", 5000), HASH_A),  # a gate in A's place
            ("*=127.0.0.9:5001", ("127.0.0.9", 5001), HASH_A),  # nobody there: the offerer's hash
        ]
        for source, (ip, src_port), user_hash in cases:
            with self.subTest(source=source):
                port = self.start("--source", source)
                a = self.peer(port, "127.0.0.2")
                a.logged_in(HASH_A, "A")
                a.send(offer(FILE_1))
                testbed.wait_for(lambda: self.events("offer"), 5, "the offer")
                b = self.peer(port, "127.0.0.3")
                b.logged_in(HASH_B, "B")
                b.send(frame(0x23, FILE_1))
                self.assertEqual(b.expect(0x44), FILE_1 + b"\x01" + socket.inet_aton(ip) +
                                 struct.pack("<H", src_port) + b"\x83" + user_hash)

    def test_framing_split_packed_and_malformed_input(self):
        port = self.start()
        a = self.peer(port, "127.0.0.2")
        # A login cut into one-byte writes, followed in the same write by an offer.
        a.send(login(HASH_A, 4662, "A") + offer(FILE_1), pieces=200)
        a.expect(0x40)
        # A packed offer, an unknown opcode and an offer whose tag count runs past its end are read
        # past; the connection stays usable.
        packed = zlib.compress(offer(FILE_2)[6:])
        a.send(frame(0x15, packed, protocol=0xD4) + frame(0x77, b"xyz") +
               frame(0x15, struct.pack("<I", 1) + FILE_1 + struct.pack("<IHI", 0, 0, 5)))
        b = self.peer(port, "127.0.0.3")
        b.logged_in(HASH_B, "B")
        b.send(frame(0x19, FILE_2))
        self.assertEqual(b.expect(0x42)[:16], FILE_2)
        self.assertEqual([e.get("opcode") for e in self.events("ignored")], ["0x77", "0x15"])

        cases = [
            # (bytes, why the server closes the connection)
            (b"\x00\x01\x00\x00\x00\x01", "not a protocol byte"),
            (struct.pack("<BI", 0xE3, 0xFFFFFFFF), "a length of 4 GiB is not waited for"),
            (struct.pack("<BI", 0xE3, 0), "a packet without an opcode"),
        ]
        for data, why in cases:
            with self.subTest(why=why):
                bad = self.peer(port, "127.0.0.4")
                bad.send(data)
                self.assertTrue(bad.closed())
        b.send(frame(0x19, FILE_2))
        self.assertEqual(b.expect(0x42)[:16], FILE_2, "the server keeps serving the others")
        self.assertIsNone(self.process.poll())


class ConfTest(unittest.TestCase):
    CONF = "[eMule]\nNick=x\nPort=4662\n[WebServer]\nEnabled=0\nPort=4711\n[Obfuscation]\nA=1\n"

    def test_keys_change_in_their_own_section_only(self):
        cases = [
            # (settings, expected file)
            ({"eMule": {"Port": "5000"}},
             "[eMule]\nNick=x\nPort=5000\n[WebServer]\nEnabled=0\nPort=4711\n[Obfuscation]\nA=1\n"),
            ({"WebServer": {"Port": "1"}, "eMule": {"Nick": "Zoë 山田"}},
             "[eMule]\nNick=Zoë 山田\nPort=4662\n[WebServer]\nEnabled=0\nPort=1\n[Obfuscation]\nA=1\n"),
            # A key that is missing goes at the end of its section; a missing section at the end.
            ({"eMule": {"Address": "10.203.0.3"}, "Obfuscation": {"B": "0"}, "New": {"K": ""}},
             "[eMule]\nNick=x\nPort=4662\nAddress=10.203.0.3\n[WebServer]\nEnabled=0\nPort=4711\n"
             "[Obfuscation]\nA=1\nB=0\n[New]\nK=\n"),
        ]
        for settings, expected in cases:
            with self.subTest(settings=settings), tempfile.TemporaryDirectory() as folder:
                path = Path(folder) / "amule.conf"
                path.write_text(self.CONF, encoding="utf-8")
                testbed.edit_conf(path, settings)
                self.assertEqual(path.read_text(encoding="utf-8"), expected)


class HashTest(unittest.TestCase):
    def test_single_part_files_hash_as_md4(self):
        cases = [
            (b"", "31D6CFE0D16AE931B73C59D7E0C089C0"),
            (b"abc", "A448017AAF21D8525FC10AE87AA6729D"),
            (b"message digest", "D9130A8164549FE818874806E1C7014B"),
        ]
        for data, expected in cases:
            with self.subTest(data=data):
                self.assertEqual(testbed.ed2k_hash(data), expected)


def pcap(*frames: bytes) -> bytes:
    out = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1)
    for f in frames:
        out += struct.pack("<IIII", 0, 0, len(f), len(f)) + f
    return out


def tcp_frame(src: tuple[str, int], dst: tuple[str, int], payload: bytes) -> bytes:
    tcp = struct.pack(">HHIIBBHHH", src[1], dst[1], 0, 0, 5 << 4, 0x18, 65535, 0, 0) + payload
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp), 0, 0, 64, 6, 0, socket.inet_aton(src[0]),
                     socket.inet_aton(dst[0])) + tcp
    return b"\x02" * 6 + b"\x04" * 6 + b"\x08\x00" + ip + b"\x00" * 4  # Ethernet padding after the IP packet


class GreetingWatchTest(unittest.TestCase):
    TARGET = ("10.203.0.3", 4662)

    def test_greetings_are_followed_as_the_capture_grows(self):
        hello = frame(0x01, b"\x10" + HASH_A)
        answer = frame(0x4C, HASH_B)
        c, d, e, f = ("10.203.0.4", 40000), ("10.203.0.5", 40001), ("10.203.0.6", 40002), ("10.203.0.7", 40003)
        frames = [
            tcp_frame(f, self.TARGET, answer),  # ed2k both ways, but no hello from this peer
            tcp_frame(self.TARGET, f, answer),
            tcp_frame(c, self.TARGET, hello),
            tcp_frame(d, ("10.203.0.3", 4663), hello),  # another port: not a greeting of the target
            tcp_frame(self.TARGET, c, answer),
            tcp_frame(e, self.TARGET, b"\x9a" + bytes(40)),  # obfuscated: no protocol byte first
            tcp_frame(self.TARGET, e, bytes(30)),
        ]
        data = pcap(*frames)
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "live.pcap"
            watch = testbed.GreetingWatch(path, self.TARGET, [c[0], d[0], e[0], f[0]])
            self.assertFalse(watch.done())
            cut = len(pcap(*frames[:4])) + 20  # the capture program is midway through a record
            path.write_bytes(data[:cut])
            state = watch.poll()
            self.assertTrue(state[c[0]].hello)
            self.assertFalse(state[c[0]].answer)
            path.write_bytes(data)
            state = watch.poll()
            self.assertEqual([state[p[0]].done() for p in (c, d, e, f)], [True, False, True, False])
            self.assertEqual([state[c[0]].obfuscated, state[e[0]].obfuscated], [False, True])
            self.assertEqual([state[p[0]].tried for p in (c, d, e, f)], [True, False, True, True])


def live() -> int:
    """Real daemons: aMule's own hash of a one-part and an exactly-one-part file against ours, the
    namespaces' isolation, both scenarios, and nothing left behind."""
    sizes = {"small.bin": 1000, "one-part.bin": testbed.CHUNK - 1, "two-parts.bin": testbed.CHUNK}
    try:
        with testbed.Testbed() as tb:
            tag = tb.tag
            files = {name: os.urandom(size) for name, size in sizes.items()}
            tb.start_server()
            sharer = tb.add_amule("sharer", "Ünal")
            for name, data in files.items():
                (sharer.incoming / name).write_bytes(data)
            sharer.cmd("reload shared")
            for data in files.values():
                tb.wait_shared(sharer, testbed.ed2k_hash(data), timeout=120)
            for host in tb.hosts.values():
                links = tb.run(host, ["ip", "-o", "link", "show"]).stdout
                routes = tb.run(host, ["ip", "route", "show", "table", "all"]).stdout
                names = sorted(line.split(":")[1].strip().split("@")[0] for line in links.splitlines())
                assert names == ["eth0", "lo"], names
                outside = [r for r in routes.splitlines() if r and not r.startswith("10.203.0.0/24") and
                           " dev lo " not in r and not r.startswith(("local", "broadcast"))]
                assert not outside, outside
    except testbed.Skip as reason:
        print(f"SKIPPED: {reason}")
        return testbed.SKIP
    leftover = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    assert tag not in leftover, leftover
    for command in ("capture", "download"):
        status = testbed.main([command, "--nick", "Zoë 山田", "--nick", "Carol", "--limit", "180"])
        if status != 0:
            print(f"{command} scenario failed with {status}")
            return 1
    print("live: 3 passed, 0 failed")
    return 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--live"]:
        sys.exit(live())
    unittest.main()
