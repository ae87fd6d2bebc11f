#!/usr/bin/env python3
"""The gate in front of a real aMule, with real aMule peers, in network namespaces of the test's own.

A shares a file and listens behind the gate, which runs in A's namespace with --transparent (the
nftables mark rule and the policy route below bring A's replies back to it). The test server
hands out the gate's address as the file's source. B has a nickname that the hard nickname check
flags; C and D have ordinary ones. Shown: C and D download the whole file through the gate at the
same time and get A's bytes; B gets nothing, is logged refused with its label, and refused-banned
when it comes back; after the gate is restarted with its ban file, B is still refused.

With --obfuscation the same run goes through the obfuscation layer: the test server offers it and
hands out the gate's address with A's user hash, so B, C and D greet the gate obfuscated; the gate
reads A's hash from A's configuration folder (--client-config) and must judge them exactly as
before, names decoded from the obfuscated hellos. The bridge is captured to show that the first
byte each peer sent on each of its connections to the gate was no ed2k protocol byte.

Exits 77 with the reason where the machine cannot run it (not root, no namespaces, no aMule, no
nftables).
"""

from __future__ import annotations

import argparse
import json
import random
import shutil
import signal
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "testbed"))
import testbed  # noqa: E402

SKIP = 77
GATE_PORT = 4662
CLIENT_PORT = 4663
FILE_NAME = "gate-test.bin"
FLAGGED = "TUOTU leech"  # the hard nickname check flags it, the soft one does not
ORDINARY = ["kestrel", "Petra K."]
LABEL = "Bad USERNAME"


def fail(message: str) -> None:
    raise AssertionError(message)


def decisions(path: Path) -> list[dict]:
    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines() if line]


def lines_from(path: Path, ip: str) -> list[dict]:
    return [d for d in decisions(path) if d["peer"].startswith(ip + ":")]


def wait_until(condition, seconds: float, what: str) -> None:
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            fail(f"waited {seconds:.0f} s for {what}")
        time.sleep(1)


def transparent_setup(tb: testbed.Testbed, host: testbed.Host) -> None:
    """The client's replies to a peer's own address come back to the gate: packets leaving the
    client's ed2k port are marked, and marked packets are delivered locally."""
    tb.run(host, ["nft", "add", "table", "ip", "quorvex_gate"])
    tb.run(host, ["nft", "add", "chain", "ip", "quorvex_gate", "out",
                  "{ type route hook output priority mangle; }"])
    tb.run(host, ["nft", "add", "rule", "ip", "quorvex_gate", "out", "tcp", "sport", str(CLIENT_PORT),
                  "meta", "mark", "set", "1"])
    tb.run(host, ["ip", "rule", "add", "fwmark", "1", "lookup", "100"])
    tb.run(host, ["ip", "route", "add", "local", "0.0.0.0/0", "dev", "lo", "table", "100"])


def start_gate(tb: testbed.Testbed, host: testbed.Host, gate: str, log: Path, bans: Path, run: int,
               extra: list[str] | None = None):
    argv = [gate, "gate", "--listen", f"{host.ip}:{GATE_PORT}", "--forward", f"{host.ip}:{CLIENT_PORT}",
            "--transparent", "--check", "hard", "--log", str(log), "--ban-file", str(bans)] + (extra or [])
    process = tb.spawn(host, argv, f"gate{run}.out")
    out = tb.workdir / f"gate{run}.out"
    testbed.wait_for(lambda: out.exists() and "listening on" in out.read_text(), 10, "the gate to listen", process)
    return process


def restart(tb: testbed.Testbed, amule: testbed.Amule) -> None:
    """A fresh daemon keeps its download but none of its memory of the source that failed."""
    amule.stop()
    tb.start_amule(amule)
    tb.wait_connected(amule)


def first_bytes_to(capture: Path, target: tuple[str, int], peers: list[testbed.Amule]) -> dict[str, list[int]]:
    """The first byte of every connection each peer opened to `target`, from the bridge capture."""
    watch = testbed.GreetingWatch(capture, target, [p.host.ip for p in peers])
    watch.poll()
    out: dict[str, list[int]] = {p.nick: [] for p in peers}
    for (ip, _port), first in sorted(watch.first_bytes.items()):
        out[next(p.nick for p in peers if p.host.ip == ip)].append(first)
    return out


def run(gate: str, keep: bool, obfuscation: bool = False) -> None:
    if not shutil.which("nft"):
        raise testbed.Skip("nft is missing (Debian package nftables)")
    data = random.Random(15).randbytes(400 * 1024)
    link = testbed.ed2k_link(FILE_NAME, data)
    file_hash = testbed.ed2k_hash(data)
    with testbed.Testbed(prefix="qvgate", keep=keep) as tb:
        # The server is host 2 and the sharer host 3: the gate's address is known in advance.
        gate_ip = f"{testbed.SUBNET}.3"
        capture = tb.workdir / "bridge.pcap"
        if obfuscation:
            tb.start_capture(capture)
        tb.start_server(obfuscation=obfuscation, sources={file_hash: f"{gate_ip}:{GATE_PORT}"})
        a = tb.add_amule("sharer", "Quorvex sharer", port=CLIENT_PORT, share={FILE_NAME: data}, start=False)
        if a.host.ip != gate_ip:
            fail(f"the sharer got {a.host.ip}, not {gate_ip}")
        transparent_setup(tb, a.host)
        log = tb.workdir / "decisions.log"
        bans = tb.workdir / "bans"
        # A's user hash, from the folder it keeps it in: its first run (add_amule) wrote it.
        extra = ["--client-config", str(a.config)] if obfuscation else []
        gate_process = start_gate(tb, a.host, gate, log, bans, 1, extra)
        tb.start_amule(a)
        tb.wait_connected(a)
        b = tb.add_amule("b", FLAGGED)
        c = tb.add_amule("c", ORDINARY[0])
        d = tb.add_amule("d", ORDINARY[1])
        for peer in (b, c, d):
            tb.wait_connected(peer)
        tb.wait_offered(a, file_hash, timeout=120)
        for peer in (b, c, d):
            peer.add(link)

        # Who A is connected to on its ed2k port, sampled while the downloads run: with
        # --transparent it sees each peer from the peer's own address.
        seen: set[str] = set()
        together = False
        # Bytes that reached a downloader's kernel on its connections to the gate and that its
        # aMule has not read, since when they have been waiting, and the longest such wait: what
        # a stalled download shows when the client stopped reading its socket.
        unread: dict[str, tuple[int, float]] = {}
        longest: dict[str, tuple[float, int]] = {}

        def downloaded() -> bool:
            nonlocal together
            out = tb.run(a.host, ["ss", "-Htn", "state", "established", f"( sport = :{CLIENT_PORT} )"],
                         check=False).stdout
            now = {line.split()[3].rsplit(":", 1)[0] for line in out.splitlines() if len(line.split()) >= 4}
            seen.update(now)
            together = together or {c.host.ip, d.host.ip} <= now
            for peer in (c, d):
                queued = tb.run(peer.host, ["ss", "-Htn", "state", "established", f"( dport = :{GATE_PORT} )"],
                                check=False).stdout
                total = sum(int(line.split()[0]) for line in queued.splitlines() if line.split())
                since = unread.get(peer.nick, (0, time.monotonic()))[1] if total else time.monotonic()
                unread[peer.nick] = (total, since)
                if total and time.monotonic() - since > longest.get(peer.nick, (0.0, 0))[0]:
                    longest[peer.nick] = (time.monotonic() - since, total)
            return c.holds_file(FILE_NAME, data) and d.holds_file(FILE_NAME, data)

        try:
            wait_until(downloaded, 240, "C and D to download the file through the gate")
        except AssertionError as error:
            stuck = [f"{nick}'s aMule left {total} bytes unread on its connection to the gate for {seconds:.0f} s"
                     for nick, (seconds, total) in longest.items() if seconds >= 5]
            raise AssertionError("; ".join([str(error)] + stuck)) from None
        testbed.log(f"C and D have A's bytes; A saw {sorted(seen)}, both at once: {together}")
        if not {c.host.ip, d.host.ip} <= seen:
            fail(f"A did not see C and D from their own addresses: {sorted(seen)}")
        if b.host.ip in seen or gate_ip in seen:
            fail(f"A saw a connection it should not have: {sorted(seen)}")
        if not together:
            fail("C and D were never connected to A at the same time")
        for peer in (c, d):
            mine = lines_from(log, peer.host.ip)
            if not mine or any(x["action"] != "forwarded" for x in mine):
                fail(f"{peer.nick}: expected only forwarded decisions, got {mine}")
            if mine[0]["name"] != peer.nick:
                fail(f"{peer.nick}: logged as {mine[0]['name']!r}")
        first = lines_from(log, b.host.ip)
        if not first or first[0]["action"] != "refused" or first[0]["verdicts"].get("QVZCheckUsername_Hard") != LABEL:
            fail(f"B: expected refused with {LABEL}, got {first}")
        if len(first) != 1:
            fail(f"B: expected one decision before it comes back, got {first}")
        if b.has_file(FILE_NAME, data):
            fail("B got the file")
        testbed.log("B refused with its label")

        restart(tb, b)
        wait_until(lambda: len(lines_from(log, b.host.ip)) >= 2, 120, "B to come back")
        again = lines_from(log, b.host.ip)[1]
        if again["action"] != "refused-banned":
            fail(f"B: expected refused-banned when it came back, got {again}")
        testbed.log("B refused-banned when it came back")

        tb.stop_process(gate_process, 10)
        if gate_process.returncode != 0:
            fail(f"the gate exited {gate_process.returncode} on SIGTERM")
        if b.host.ip not in bans.read_text():
            fail(f"B's address is not in the ban file: {bans.read_text()}")
        log2 = tb.workdir / "decisions-2.log"
        start_gate(tb, a.host, gate, log2, bans, 2, extra)
        restart(tb, b)
        wait_until(lambda: lines_from(log2, b.host.ip), 120, "B to come back to the restarted gate")
        after = lines_from(log2, b.host.ip)[0]
        if after["action"] != "refused-banned":
            fail(f"B after the restart: expected refused-banned, got {after}")
        testbed.log("B still refused after the gate restarted with its ban file")
        if b.has_file(FILE_NAME, data):
            fail("B got the file")
        if obfuscation:
            tb.stop_capture()
            firsts = first_bytes_to(capture, (gate_ip, GATE_PORT), [b, c, d])
            for nick, seen in firsts.items():
                if not seen or any(byte in testbed.PROTOCOL_BYTES for byte in seen):
                    fail(f"{nick}: the first bytes of its connections to the gate were {seen}")
            testbed.log("first bytes to the gate: " +
                        ", ".join(f"{nick} {' '.join(f'{x:02X}' for x in seen)}" for nick, seen in firsts.items()))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--gate", required=True, help="the quorvex-ed2k program")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--obfuscation", action="store_true",
                        help="the peers greet the gate through the obfuscation layer")
    parser.add_argument("--limit", type=float, default=600, help="overall time limit in seconds")
    args = parser.parse_args()
    signal.signal(signal.SIGALRM, lambda *_: (_ for _ in ()).throw(testbed.Timeout("the time limit ran out")))
    signal.signal(signal.SIGTERM, lambda signum, _: (_ for _ in ()).throw(KeyboardInterrupt(f"signal {signum}")))
    signal.alarm(int(args.limit))
    try:
        run(str(Path(args.gate).resolve()), args.keep, args.obfuscation)
    except testbed.Skip as reason:
        print(f"SKIPPED: {reason}", file=sys.stderr)
        return SKIP
    except (AssertionError, RuntimeError, testbed.Timeout, KeyboardInterrupt) as error:
        print(f"FAILED: {error}", file=sys.stderr)
        return 1
    finally:
        signal.alarm(0)
    print("gate real-client test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
