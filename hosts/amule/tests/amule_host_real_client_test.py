#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: GPL-2.0-or-later
#
# This file is part of the Quorvex host for aMule.
#
# This program is free software; you can redistribute it and/or modify it under the terms of the
# GNU General Public License as published by the Free Software Foundation; either version 2 of
# the License, or (at your option) any later version.
#
# This program is distributed in the hope that it will be useful, but WITHOUT ANY WARRANTY;
# without even the implied warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE. See
# the GNU General Public License for more details.
#
# You should have received a copy of the GNU General Public License along with this program; if
# not, write to the Free Software Foundation, Inc., 51 Franklin Street, Fifth Floor, Boston, MA
# 02110-1301, USA.
"""aMule built to load the library (A), with stock aMule peers, in network namespaces of the test's own.

A is the patched daemon, configured with the library and the hard checks. The test server hands
out A's own address for A's file. B has a nickname that the hard nickname check flags, C and D
ordinary ones; E is a stock aMule with a flagged nickname that shares a file of its own, for which
it is the only source.

First A downloads E's file: A connects to E, judges E's hello answer, logs and bans E and closes
the connection, so none of E's file arrives. Then B, C, D and E all ask A for A's file: C and D
download the whole of it; A judges B's hello, logs B with its label and bans it, and B gets
nothing; E, banned already, is refused at once and gets nothing either.

--obfuscation: the test server offers obfuscation and hands out sources with their user hashes,
so every connection (B, C, D and E to A, A to E) is obfuscated, which the bridge capture shows;
the verdicts are the same, since the host judges the packets behind the layer.

--unloaded: A is the same patched daemon without a library configured: it logs that once, every
download completes (E's file to A, A's file to B, C, D and E), and nobody is banned.

--ban-other: A judges as before but its Ban= list names only other labels: B and E are logged with
their label and let pass, and every download completes.

Exits 77 with the reason where the machine cannot run it (not root, no namespaces, no aMule, no
patched daemon: build it with tools/build-amule-host.sh).
"""

from __future__ import annotations

import argparse
import os
import random
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "ed2k" / "testbed"))
import testbed  # noqa: E402

A_FILE = "host-share.bin"
E_FILE = "leecher-share.bin"
FLAGGED_B = "TUOTU leech"  # the hard nickname check flags both
FLAGGED_E = "Razorback seeder"
ORDINARY = ["kestrel", "Zoë 𝄞 山田"]  # one beyond the Basic Multilingual Plane
LABEL = "Bad USERNAME"
OTHER_LABELS = ["Spam-Message", "[0x8d] unknown Leecher - (client version:60)"]  # a Ban= list without LABEL
EXPORT = "QVZCheckUsername_Hard"


def fail(message: str) -> None:
    raise AssertionError(message)


def quorvex_lines(amule: testbed.Amule) -> list[str]:
    if not amule.logfile.exists():
        return []
    text = amule.logfile.read_text(encoding="utf-8", errors="replace")
    return [line for line in text.splitlines() if "Quorvex: " in line]


def verdicts_about(amule: testbed.Amule, peer: testbed.Amule) -> list[str]:
    return [line for line in quorvex_lines(amule) if f"Quorvex: {peer.host.ip}:" in line]


def bytes_of(amule: testbed.Amule, name: str, data: bytes) -> int:
    """How much of the file the client holds: all when complete, else its part files' blocks."""
    if amule.holds_file(name, data):
        return len(data)
    return sum(p.stat().st_blocks * 512 for p in amule.config.joinpath("Temp").glob("*.part"))


def run(amuled: str, library: str, keep: bool, obfuscation: bool, unloaded: bool, ban_other: bool) -> None:
    judged = not unloaded  # A calls the library
    bans = judged and not ban_other  # and bans on B's and E's label
    rng = random.Random(24)
    a_data = rng.randbytes(400 * 1024)
    e_data = rng.randbytes(300 * 1024)
    a_hash, e_hash = testbed.ed2k_hash(a_data), testbed.ed2k_hash(e_data)
    with testbed.Testbed(prefix="qvhost", keep=keep) as tb:
        capture = tb.workdir / "bridge.pcap"
        tb.start_capture(capture)
        # Host 2 is the server, host 3 A, then B, C, D and E: every address is known in advance.
        a_ip, e_ip = f"{testbed.SUBNET}.3", f"{testbed.SUBNET}.7"
        tb.start_server(obfuscation=obfuscation, sources={a_hash: f"{a_ip}:{testbed.ED2K_PORT}",
                                                          e_hash: f"{e_ip}:{testbed.ED2K_PORT}"})
        ban = ", ".join(OTHER_LABELS) if ban_other else ""
        quorvex = {"Quorvex": {"Library": library, "Check": "hard", "Ban": ban}} if judged else {}
        a = tb.add_amule("host", "Quorvex host", share={A_FILE: a_data}, settings=quorvex, program=amuled)
        b = tb.add_amule("b", FLAGGED_B)
        c = tb.add_amule("c", ORDINARY[0])
        d = tb.add_amule("d", ORDINARY[1])
        e = tb.add_amule("e", FLAGGED_E, share={E_FILE: e_data})
        if (a.host.ip, e.host.ip) != (a_ip, e_ip):
            fail(f"A and E got {a.host.ip} and {e.host.ip}, not {a_ip} and {e_ip}")
        tb.wait_shared(a, a_hash)
        tb.wait_shared(e, e_hash)
        for peer in (a, b, c, d, e):
            tb.wait_connected(peer)

        loaded = [line for line in quorvex_lines(a) if "Quorvex: loaded " in line]
        unconfigured = [line for line in quorvex_lines(a) if "no library configured" in line]
        if unloaded and (loaded or len(unconfigured) != 1):
            fail(f"A without a library: expected one line saying so, got {quorvex_lines(a)}")
        if judged and len(loaded) != 1:
            fail(f"A did not log loading the library once: {quorvex_lines(a)}")

        # Our own connection: A downloads from E.
        a.add(testbed.ed2k_link(E_FILE, e_data))
        if not bans:
            testbed.wait_until(lambda: a.holds_file(E_FILE, e_data), 120, "A to download E's file")
        if judged:
            testbed.wait_until(lambda: verdicts_about(a, e), 120, "A to judge E's hello answer")
            line = verdicts_about(a, e)[0]
            action = "banned for two hours, connection closed" if bans else "not a banned label, let pass"
            if not all(part in line for part in (f'"{FLAGGED_E}"', EXPORT, f'"{LABEL}"', "hello answer (0x4C)",
                                                   action)):
                fail(f"A's line about E: {line}")
            testbed.log(f"A judged E: {line}")

        # A stock aMule that was just in touch with a client waits before it connects to it again
        # for a file; restarted, E asks the server for sources and connects to A at once.
        e.stop()
        tb.start_amule(e)
        tb.wait_connected(e)

        # Their connections: B, C, D and E ask A for A's file.
        downloaders = [b, c, d, e]
        for peer in downloaders:
            peer.add(testbed.ed2k_link(A_FILE, a_data))
        expected = [c, d] if bans else downloaders
        refused = [b, e] if bans else []
        watch = testbed.GreetingWatch(capture, (a_ip, testbed.ED2K_PORT), [p.host.ip for p in downloaders])

        def done() -> bool:
            state = watch.poll()
            return (all(p.holds_file(A_FILE, a_data) for p in expected) and all(state[p.host.ip].tried for p in refused)
                    and (not judged or verdicts_about(a, b)))

        try:
            testbed.wait_until(done, 180, "the downloads from A")
        except AssertionError as error:
            fail(f"{error}: {delivery(capture, a_ip, expected, a_data)}")
        for peer in expected:
            testbed.log(f"{peer.nick} has A's file")
        if judged and not bans:
            # Logged each time they greet, and let through: nobody is banned.
            for peer in (b, e):
                lines = verdicts_about(a, peer)
                if not lines or not all(f'"{peer.nick}"' in x and f'"{LABEL}"' in x and x.endswith("let pass")
                                        for x in lines):
                    fail(f"A's lines about {peer.nick}: {lines}")
            testbed.log(f"A let B and E pass: {verdicts_about(a, b)[0]}")
        elif judged:
            lines = verdicts_about(a, b)
            if len(lines) != 1 or not all(part in lines[0] for part in (f'"{FLAGGED_B}"', EXPORT, f'"{LABEL}"',
                                                                         "hello (0x01)", "banned")):
                fail(f"A's lines about B: {lines}")
            testbed.log(f"A judged B: {lines[0]}")
            if len(verdicts_about(a, e)) != 1:
                fail(f"E was judged again after its ban: {verdicts_about(a, e)}")
            for peer in refused:
                got = bytes_of(peer, A_FILE, a_data)
                if got:
                    fail(f"{peer.nick} got {got} bytes of A's file")
            got = bytes_of(a, E_FILE, e_data)
            if got:
                fail(f"A got {got} bytes of E's file")
        if judged:
            others = [line for line in quorvex_lines(a) if "Quorvex: loaded " not in line and
                      line not in verdicts_about(a, b) + verdicts_about(a, e)]
            if others:
                fail(f"A judged others too: {others}")
        elif [line for line in quorvex_lines(a) if line not in unconfigured]:
            fail(f"A without a library logged verdicts: {quorvex_lines(a)}")

        tb.stop_capture()
        if obfuscation:
            check_obfuscated(capture, a_ip, e_ip, downloaders, a)


def delivery(capture: Path, a_ip: str, peers: list[testbed.Amule], data: bytes) -> str:
    """For a failure's message: per downloader, what its disk holds and how many bytes A sent it, so
    that a downloader that stopped reading what A delivered is told from A not delivering."""
    segments = testbed.PcapFollower(capture).segments()
    parts = []
    for peer in peers:
        sent = sum(len(s.payload) for s in segments if s.src == (a_ip, testbed.ED2K_PORT) and s.dst[0] == peer.host.ip)
        parts.append(f"{peer.nick}: {bytes_of(peer, A_FILE, data)} of {len(data)} bytes on disk, A sent it {sent}")
    return "; ".join(parts)


def check_obfuscated(capture: Path, a_ip: str, e_ip: str, downloaders: list[testbed.Amule],
                     a: testbed.Amule) -> None:
    """The first byte of every connection to A's port, and of A's to E's, was no protocol byte."""
    port = testbed.ED2K_PORT
    to_a = testbed.GreetingWatch(capture, (a_ip, port), [p.host.ip for p in downloaders])
    to_a.poll()
    to_e = testbed.GreetingWatch(capture, (e_ip, port), [a.host.ip])
    to_e.poll()
    firsts = {(ip, p): byte for (ip, p), byte in to_a.first_bytes.items()}
    firsts.update({(ip, p): byte for (ip, p), byte in to_e.first_bytes.items()})
    plain = {k: v for k, v in firsts.items() if v in testbed.PROTOCOL_BYTES}
    if plain:
        fail(f"connections that began in clear: {plain}")
    # E may be closed on accept before it sends a byte; every other connection carries some.
    seen = {ip for ip, _ in to_a.first_bytes} | ({a.host.ip} if to_e.first_bytes else set())
    wanted = {p.host.ip for p in downloaders if p.nick != FLAGGED_E} | {a.host.ip}
    if not wanted <= seen:
        fail(f"no obfuscated connection with bytes from {sorted(wanted - seen)}")
    testbed.log(f"{len(firsts)} connections, every one obfuscated")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--amuled", required=True, help="the patched daemon (tools/build-amule-host.sh)")
    parser.add_argument("--library", required=True, help="the shared library A loads")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--obfuscation", action="store_true", help="every connection obfuscated")
    parser.add_argument("--unloaded", action="store_true", help="A with no library configured")
    parser.add_argument("--ban-other", action="store_true", help="A bans only labels that B and E do not get")
    parser.add_argument("--limit", type=float, default=540, help="overall time limit in seconds")
    args = parser.parse_args()

    def body() -> None:
        if not os.access(args.amuled, os.X_OK):
            raise testbed.Skip(f"{args.amuled} is missing: build it with tools/build-amule-host.sh")
        run(str(Path(args.amuled).resolve()), str(Path(args.library).resolve()), args.keep, args.obfuscation,
            args.unloaded, args.ban_other)

    return testbed.run_test(body, args.limit, "aMule host real-client test passed")


if __name__ == "__main__":
    sys.exit(main())
