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
their label once each and let pass, and every download completes.

--ban-file: A keeps its bans in a ban journal ([Quorvex] BanFile=). A bans E on its hello answer
and the journal holds it; an operator bans C with quorvex-ed2k bans add while A runs, and C is
refused; A is restarted and still refuses E (without judging it again) and C; the operator lifts
C's ban with quorvex-ed2k bans remove, and C downloads A's file.

--raw: peers that say what a stock aMule would not, or could not: B's nickname holds a line
break (A writes one line about it, the break escaped); a raw peer's nickname hides a flagged word
behind a NUL (judged whole, banned, closed without an answer); another raw peer's old-form
extended info packet carries a flagged mod string (answered, then judged on that packet and
closed).

--settings: A started with one [Quorvex] section after another, each checked by the line it writes
at start: names and values trimmed and of any letter case, an empty Check= meaning soft, an unknown
Ban= label refused with the labels close to it, a library of the next major version refused
(aMule runs as stock), and one that lacks some exports used for the others.

In every mode A's log holds no critical line of aMule's sockets before it stops: a ban closes the
connection once, the way aMule closes others.

Exits 77 with the reason where the machine cannot run it (not root, no namespaces, no aMule, no
patched daemon: build it with tools/build-amule-host.sh).
"""

from __future__ import annotations

import argparse
import json
import os
import random
import subprocess
import sys
import time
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


def critical_socket_lines(amule: testbed.Amule) -> list[str]:
    """aMule's critical lines about its sockets before it began to stop (it writes some while it
    stops, stock or not)."""
    if not amule.logfile.exists():
        return []
    lines = amule.logfile.read_text(encoding="utf-8", errors="replace").splitlines()
    running = []
    for line in lines:
        if "Now, exiting main app" in line:
            break
        running.append(line)
    return [line for line in running if line.startswith("!") and "Asio Sockets" in line]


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
            # Let through, and logged once however often they greet (E on A's connection and on
            # its own): nobody is banned.
            for peer in (b, e):
                lines = verdicts_about(a, peer)
                if len(lines) != 1 or not all(f'"{peer.nick}"' in x and f'"{LABEL}"' in x and x.endswith("let pass")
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

        if critical_socket_lines(a):
            fail(f"A's log has critical socket lines: {critical_socket_lines(a)}")
        tb.stop_capture()
        if obfuscation:
            check_obfuscated(capture, a_ip, e_ip, downloaders, a)


def bans_command(tool: str, journal: Path, *args: str) -> str:
    result = subprocess.run([tool, "bans", *args, "--ban-file", str(journal)], capture_output=True, text=True,
                            timeout=30)
    if result.returncode != 0:
        fail(f"quorvex-ed2k bans {' '.join(args)}: {result.stderr.strip()}")
    return result.stdout


def run_ban_file(amuled: str, library: str, tool: str, keep: bool) -> None:
    rng = random.Random(32)
    a_data = rng.randbytes(300 * 1024)
    e_data = rng.randbytes(200 * 1024)
    a_hash, e_hash = testbed.ed2k_hash(a_data), testbed.ed2k_hash(e_data)
    with testbed.Testbed(prefix="qvhostbf", keep=keep) as tb:
        capture = tb.workdir / "bridge.pcap"
        tb.start_capture(capture)
        a_ip, c_ip, e_ip = f"{testbed.SUBNET}.3", f"{testbed.SUBNET}.4", f"{testbed.SUBNET}.5"
        tb.start_server(sources={a_hash: f"{a_ip}:{testbed.ED2K_PORT}", e_hash: f"{e_ip}:{testbed.ED2K_PORT}"})
        journal = tb.workdir / "bans"
        quorvex = {"Quorvex": {"Library": library, "Check": "hard", "Ban": "", "BanFile": str(journal)}}
        a = tb.add_amule("host", "Quorvex host", share={A_FILE: a_data}, settings=quorvex, program=amuled)
        c = tb.add_amule("c", ORDINARY[0])
        e = tb.add_amule("e", FLAGGED_E, share={E_FILE: e_data})
        if (a.host.ip, c.host.ip, e.host.ip) != (a_ip, c_ip, e_ip):
            fail(f"A, C and E got {a.host.ip}, {c.host.ip} and {e.host.ip}")
        tb.wait_shared(a, a_hash)
        tb.wait_shared(e, e_hash)
        for peer in (a, c, e):
            tb.wait_connected(peer)
        if not [line for line in quorvex_lines(a) if "Quorvex: loaded " in line and str(journal) in line]:
            fail(f"A did not say it keeps its bans in {journal}: {quorvex_lines(a)}")

        # A's own ban goes into the journal, with its label.
        a.add(testbed.ed2k_link(E_FILE, e_data))
        testbed.wait_until(lambda: verdicts_about(a, e), 120, "A to judge E's hello answer")
        testbed.wait_until(lambda: e_ip in bans_command(tool, journal, "list"), 10, "E's ban in the journal")
        listed = [line for line in bans_command(tool, journal, "list").splitlines() if e_ip in line]
        if len(listed) != 1 or LABEL not in listed[0]:
            fail(f"the journal's ban of E: {listed}")
        testbed.log(f"journal: {listed[0]}")

        # An operator's ban reaches the running host within a second.
        bans_command(tool, journal, "add", c_ip, "--label", "operator ban", "--seconds", "3600")
        added = time.monotonic()
        testbed.wait_until(lambda: [x for x in quorvex_lines(a) if f"{c_ip} banned in the ban file" in x], 5,
                           "A to take the operator's ban of C")
        testbed.log(f"A took the ban of C within {time.monotonic() - added:.1f} s")

        # A restarted keeps both bans: E and C ask for A's file and are refused at once.
        a.stop()
        a.logfile.unlink()
        tb.start_amule(a)
        tb.wait_connected(a)
        in_force = [x for x in quorvex_lines(a) if "address bans in force" in x]
        if not in_force or not in_force[0].split("Quorvex: ", 1)[1].startswith("2 "):
            fail(f"A after its restart: {quorvex_lines(a)}")
        for peer in (c, e):
            peer.stop()
            tb.start_amule(peer)
            tb.wait_connected(peer)
            peer.add(testbed.ed2k_link(A_FILE, a_data))
        watch = testbed.GreetingWatch(capture, (a_ip, testbed.ED2K_PORT), [c_ip, e_ip])
        testbed.wait_until(lambda: all(g.tried for g in watch.poll().values()), 120, "C and E to try A")
        time.sleep(5)
        for peer in (c, e):
            got = bytes_of(peer, A_FILE, a_data)
            if got:
                fail(f"{peer.nick} got {got} bytes of A's file from the restarted A")
        if verdicts_about(a, e) or verdicts_about(a, c):
            fail(f"the restarted A judged C or E again instead of refusing them: {quorvex_lines(a)}")

        # The operator lifts C's ban while A runs: C downloads.
        bans_command(tool, journal, "remove", c_ip)
        lifted = time.monotonic()
        testbed.wait_until(lambda: [x for x in quorvex_lines(a) if f"{c_ip} lifted in the ban file" in x], 5,
                           "A to take the lift of C's ban")
        testbed.log(f"A took the lift within {time.monotonic() - lifted:.1f} s")
        c.stop()
        tb.start_amule(c)
        tb.wait_connected(c)
        testbed.wait_until(lambda: c.holds_file(A_FILE, a_data), 120, "C to download A's file after the lift")
        testbed.log(f"{c.nick} has A's file")
        if bytes_of(e, A_FILE, a_data):
            fail("E got some of A's file")
        if critical_socket_lines(a):
            fail(f"A's log has critical socket lines: {critical_socket_lines(a)}")


def run_raw(amuled: str, library: str, keep: bool) -> None:
    rng = random.Random(40)
    a_data = rng.randbytes(200 * 1024)
    a_hash = testbed.ed2k_hash(a_data)
    forged = "Quorvex: 10.203.0.99:4662 forged line"
    with testbed.Testbed(prefix="qvhostraw", keep=keep) as tb:
        a_ip = f"{testbed.SUBNET}.3"
        tb.start_server(sources={a_hash: f"{a_ip}:{testbed.ED2K_PORT}"})
        quorvex = {"Quorvex": {"Library": library, "Check": "hard"}}
        a = tb.add_amule("host", "Quorvex host", share={A_FILE: a_data}, settings=quorvex, program=amuled)
        # amule.conf writes a line break in a value as \n, and aMule reads it back as one.
        b = tb.add_amule("b", "TUOTU\\n" + forged)
        tb.wait_shared(a, a_hash)
        for peer in (a, b):
            tb.wait_connected(peer)
        b.add(testbed.ed2k_link(A_FILE, a_data))
        testbed.wait_until(lambda: verdicts_about(a, b), 120, "A to judge B's hello")
        lines = [x for x in a.logfile.read_text(encoding="utf-8").splitlines() if forged in x or b.host.ip in x]
        if len(lines) != 1 or '"TUOTU\\nQuorvex: 10.203.0.99:4662 forged line"' not in lines[0]:
            fail(f"A's lines about B's two-line nickname: {lines}")
        testbed.log(f"A judged B: {lines[0]}")

        def raw(name: str, nick: bytes, mod: str | None = None) -> tuple[testbed.Host, dict]:
            host = tb.add_host(name)
            argv = [sys.executable, str(Path(__file__).with_name("raw_peer.py")), "--to", f"{a_ip}:{testbed.ED2K_PORT}",
                    "--me", host.ip, "--nick-hex", nick.hex()]
            if mod is not None:
                argv += ["--mod", mod]
            return host, json.loads(tb.run(host, argv, timeout=30).stdout)

        r1, seen = raw("r1", b"plain\x00TUOTU")
        line = [x for x in quorvex_lines(a) if f"Quorvex: {r1.ip}:" in x]
        if seen["answered"] or not seen["closed"] or len(line) != 1 or not all(
                part in line[0] for part in ('"plain\\x00TUOTU"', EXPORT, f'"{LABEL}"', "hello (0x01)", "banned")):
            fail(f"the raw peer with a NUL in its nickname: {seen}, A's lines: {line}")
        testbed.log(f"A judged a NUL nickname: {line[0]}")

        r2, seen = raw("r2", b"plainpeer", mod="riaa")
        line = [x for x in quorvex_lines(a) if f"Quorvex: {r2.ip}:" in x]
        if not seen["answered"] or not seen["closed"] or len(line) != 1 or not all(
                part in line[0] for part in ('"plainpeer"', "QVZCheckModstring_Hard", '"Bad MODSTRING"',
                                             "extended info (0xC5 0x01)", "banned")):
            fail(f"the raw peer with a flagged mod string in its info packet: {seen}, A's lines: {line}")
        testbed.log(f"A judged an info packet's mod string: {line[0]}")
        if critical_socket_lines(a):
            fail(f"A's log has critical socket lines: {critical_socket_lines(a)}")


def run_settings(amuled: str, library: str, next_major: str, partial: str, keep: bool) -> None:
    cases = [
        # (the section and its keys as written, what A's start line must hold)
        ({"quorvex": {" library ": library, "CHECK": " Hard "}}, ["Quorvex: loaded ", "(rule set 41), hard checks"]),
        ({"Quorvex": {"Library": library, "Check": ""}}, ["Quorvex: loaded ", "soft checks, banning every label"]),
        ({"Quorvex": {"Library": library, "Ban": "Bad USERNAME, bad username"}},
         ['Ban= names "bad username", which is no label of the library',
          '"Bad USERNAME", "Bad Userhash", "Bad Username Paddings"', "the library is not loaded"]),
        ({"Quorvex": {"Library": library, "Check": "strict"}}, ["Check=strict is neither soft nor hard"]),
        ({"Quorvex": {"Library": next_major}}, ["is libquorvex-next.so.2, not of major version 1, peers are not judged"]),
        ({"Quorvex": {"Library": partial}},
         ["has no QVZCheckInfoTag, QVZCheckModstring_Soft, QVZCheckModstring_Hard, QVZCheckNameAndHashAndMod, "
          "QVZCheckMessageSpam; the checks of the others are made"]),
    ]
    with testbed.Testbed(prefix="qvhostset", keep=keep) as tb:
        tb.start_server()
        for i, (settings, wanted) in enumerate(cases):
            a = tb.add_amule(f"a{i}", "Quorvex host", settings=settings, program=amuled)
            testbed.wait_until(lambda: any("Quorvex: " in x and "configured" not in x for x in quorvex_lines(a)), 30,
                               f"A's start line with {settings}")
            line = " | ".join(quorvex_lines(a))
            if not all(part in line for part in wanted):
                fail(f"A with {settings}: {line}")
            if "Quorvex: loaded " not in line and "has no " not in line and "address bans" not in line:
                # Not loaded: aMule runs on as stock.
                testbed.wait_until(lambda: "eD2k" in a.status(), 30, "A to run without the library")
            testbed.log(f"{settings}: {quorvex_lines(a)[0].split('Quorvex: ', 1)[1]}")
            if i == 0 and "Quorvex: loaded " not in a.cmd("show log"):
                fail("amulecmd's show log does not have A's start line")
            a.stop()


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
    parser.add_argument("--ban-file", action="store_true", help="A keeps its bans in a ban journal")
    parser.add_argument("--raw", action="store_true", help="nicknames and info packets no stock aMule sends")
    parser.add_argument("--tool", help="quorvex-ed2k, for --ban-file")
    parser.add_argument("--settings", action="store_true", help="A's start line under one setting after another")
    parser.add_argument("--next", help="a library of the next major version, for --settings")
    parser.add_argument("--partial", help="a library without some exports, for --settings")
    parser.add_argument("--limit", type=float, default=540, help="overall time limit in seconds")
    args = parser.parse_args()

    def body() -> None:
        if not os.access(args.amuled, os.X_OK):
            raise testbed.Skip(f"{args.amuled} is missing: build it with tools/build-amule-host.sh")
        amuled, library = str(Path(args.amuled).resolve()), str(Path(args.library).resolve())
        if args.ban_file:
            if not args.tool or not os.access(args.tool, os.X_OK):
                raise testbed.Skip("--ban-file needs quorvex-ed2k (--tool)")
            run_ban_file(amuled, library, str(Path(args.tool).resolve()), args.keep)
        elif args.raw:
            run_raw(amuled, library, args.keep)
        elif args.settings:
            run_settings(amuled, library, str(Path(args.next).resolve()), str(Path(args.partial).resolve()), args.keep)
        else:
            run(amuled, library, args.keep, args.obfuscation, args.unloaded, args.ban_other)

    return testbed.run_test(body, args.limit, "aMule host real-client test passed")


if __name__ == "__main__":
    sys.exit(main())
