#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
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

With --installed BUILD_DIR the run is the deployment an operator makes, in the topology of a real
network: the project is installed into a prefix of the test's own (`cmake --install`), A keeps
its usual port and announces it, and the test server hands out what A offered, as a real server
does, so every peer connects to A's own port and only the installed firewall brings it to the
gate, which listens on a port of its own. The installed configuration file is edited (addresses,
the ban file and log in a state folder, the client's hash, the firewall's set for the bans), and
the installed unit's commands are run as systemd would run them: ExecStartPre= as root,
ExecStart= as a user of its own (DynamicUser=: an unused uid) with only the unit's capabilities
(setpriv, ambient and bounding sets, no new privileges), ExecStopPost= as root when it has
stopped. B's ban then also lands in the firewall's set: when B comes back, before and after the
gate's restart, the kernel drops its connections and its datagrams to A's UDP port, and the gate
hears nothing of it. A stopped gate leaves A reachable directly on its port.

With --package DIR the same deployment is made from the Debian packages in DIR, as the README's
steps have an operator make it: a clean Debian root (mmdebstrap) gets `apt-get install
./libquorvex1_*.deb ./quorvex-tools_*.deb ./quorvex-gate_*.deb` from a chroot, before it boots, so
a missing dependency shows; it boots with systemd as PID 1 (systemd-nspawn) in A's network
namespace, so the gate and A share one network stack as on one real host; the test edits
/etc/quorvex/gate.conf in it and nothing else, and runs `systemctl enable --now quorvex-gate`.
Beyond the deployed run: the gate runs as a dynamic user (a name of systemd's, an unused uid)
with CAP_NET_ADMIN alone, read from /proc; `systemctl restart` keeps the bans; `systemctl stop`
removes the firewall; and `apt-get purge` of the running gate leaves no file of the packages, no
process and no firewall.

Exits 77 with the reason where the machine cannot run it (not root, no namespaces, no aMule, no
nftables, no setpriv; with --package, no systemd-nspawn or mmdebstrap, or no packages).
"""

from __future__ import annotations

import argparse
import json
import grp
import os
import pwd
import random
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "testbed"))
import container  # noqa: E402
import testbed  # noqa: E402

SKIP = 77
# In the test bed's topology the client's port is moved behind the gate, which takes the port the
# client had. Deployed, the client keeps its port (the one it announces) and the gate listens on one
# of its own: the firewall sends the peers to it.
GATE_PORT = 4662
CLIENT_PORT = 4663
DEPLOYED_CLIENT_PORT = testbed.ED2K_PORT
DEPLOYED_GATE_PORT = 4663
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


@dataclass
class Unit:
    """What systemd would run for the installed unit: the commands and whom they run as."""

    start_pre: list[list[str]]  # ExecStartPre=+...: as root
    start: list[str]  # ExecStart=: as the unit's user, with its capabilities
    stop_post: list[list[str]]  # ExecStopPost=+...: as root
    user: str | None  # User=, or None with DynamicUser=yes
    ambient: list[str]  # AmbientCapabilities=, as setpriv names them (net_admin)
    bounding: list[str]  # CapabilityBoundingSet=
    no_new_privileges: bool


def read_unit(path: Path) -> Unit:
    keys: dict[str, list[str]] = {}
    section = None
    for line in path.read_text(encoding="utf-8").splitlines():
        line = line.strip()
        if not line or line[0] in "#;":
            continue
        if line.startswith("["):
            section = line
            continue
        if section == "[Service]" and "=" in line:
            key, value = line.split("=", 1)
            keys.setdefault(key.strip(), []).append(value.strip())

    def privileged(key: str) -> list[list[str]]:
        out = []
        for value in keys.get(key, []):
            if not value.startswith("+"):
                fail(f"{path}: {key}={value} is not a privileged (+) command")
            out.append(shlex.split(value[1:]))
        return out

    def caps(key: str) -> list[str]:
        return [word.lower().removeprefix("cap_") for value in keys.get(key, []) for word in value.split()]

    if len(keys.get("ExecStart", [])) != 1:
        fail(f"{path}: expected one ExecStart=, got {keys.get('ExecStart')}")
    dynamic = keys.get("DynamicUser", ["no"])[-1] == "yes"
    user = None if dynamic else keys.get("User", [None])[-1]
    if not dynamic and user in (None, "root", "0"):
        fail(f"{path}: the gate would run as root")
    return Unit(privileged("ExecStartPre"), shlex.split(keys["ExecStart"][0]), privileged("ExecStopPost"), user,
                caps("AmbientCapabilities"), caps("CapabilityBoundingSet"),
                keys.get("NoNewPrivileges", ["no"])[-1] == "yes")


def unused_id() -> int:
    """A uid and gid that name nobody here, from the range systemd takes dynamic users from."""
    for candidate in range(61184, 65520):
        try:
            pwd.getpwuid(candidate)
            continue
        except KeyError:
            pass
        try:
            grp.getgrgid(candidate)
            continue
        except KeyError:
            return candidate
    raise testbed.Skip("no unused uid in 61184-65519")


def as_unit_user(unit: Unit, uid: int, gid: int) -> list[str]:
    """The setpriv prefix that gives a command the unit's user and capabilities and nothing else."""
    argv = ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups"]
    wanted = ",".join("+" + cap for cap in unit.ambient)
    argv += [f"--inh-caps=-all{',' + wanted if wanted else ''}", f"--ambient-caps=-all{',' + wanted if wanted else ''}"]
    if unit.bounding:
        argv.append("--bounding-set=-all," + ",".join("+" + cap for cap in unit.bounding))
    if unit.no_new_privileges:
        argv.append("--no-new-privs")
    return argv + ["--"]


def edit_config(path: Path, values: dict[str, str | list[str]]) -> None:
    """Sets `key = "value"` lines of the gate's configuration, as an operator edits it: the line
    of that key, or its commented-out example, else a new line at the end."""
    lines = path.read_text(encoding="utf-8").splitlines()
    for key, value in values.items():
        line = f"{key} = {json.dumps(value)}"
        pattern = re.compile(rf"^#?\s*{re.escape(key)}\s*=")
        matches = [i for i, text in enumerate(lines) if pattern.match(text)]
        if matches:
            lines[matches[0]] = line
        else:
            lines.append(line)
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")


def install(build: Path, prefix: Path) -> None:
    result = subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)], capture_output=True,
                            text=True)
    if result.returncode != 0:
        raise RuntimeError(f"cmake --install {build}: {result.stderr.strip()}")


def reachable(tb: testbed.Testbed, peer: testbed.Amule, target: testbed.Amule, port: int) -> None:
    """A TCP connection from the peer reaches the target's own socket on that port: the target
    shows it established from the peer's address and port (nothing else listens there)."""
    probe = ("import socket, sys, time\n"
             f"s = socket.create_connection(('{target.host.ip}', {port}), 5)\n"
             "print(s.getsockname()[1], flush=True)\n"
             "time.sleep(3)\n")
    process = subprocess.Popen(["ip", "netns", "exec", peer.host.ns, sys.executable, "-c", probe],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        line = process.stdout.readline().strip()
        if not line:
            fail(f"{peer.nick} could not connect to {target.host.ip}:{port}: {process.stderr.read().strip()}")
        out = tb.run(target.host, ["ss", "-Htn", "state", "established", f"( sport = :{port} )"]).stdout
        if f"{peer.host.ip}:{line}" not in out.split():
            fail(f"{target.nick} has no connection from {peer.host.ip}:{line} on port {port}: {out!r}")
    finally:
        process.wait(10)


def kernel_drops(tb: testbed.Testbed, installed: "Installed", b: testbed.Amule, a: testbed.Amule, log: Path) -> None:
    """B, banned and in the firewall's set, comes back: its connections to A's port are dropped
    by the kernel (the drop counter grows, the gate logs nothing of it), and so are datagrams it
    sends to A's UDP port."""
    logged = len(lines_from(log, b.host.ip))
    before = installed.dropped()
    restart(tb, b)
    wait_until(lambda: installed.dropped() > before, 120, "B's connection to be dropped by the kernel")
    sent = 5
    udp = a.port + 10  # the test bed's UDP port of a client
    tb.run(b.host, [sys.executable, "-c", "import socket\n"
                    "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                    f"for _ in range({sent}): s.sendto(b'\\xe3ping', ('{a.host.ip}', {udp}))\n"])
    counted = installed.dropped()
    if counted < before + 1 + sent:
        fail(f"the firewall dropped {counted - before} packets of B, fewer than its connection and {sent} datagrams")
    if len(lines_from(log, b.host.ip)) != logged:
        fail(f"B reached the gate although banned in the firewall: {lines_from(log, b.host.ip)[logged:]}")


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


class Installed:
    """The gate as the installed unit runs it, in A's namespace: its firewall applied and removed
    by the unit's privileged commands, the gate itself as a user of its own."""

    def __init__(self, tb: testbed.Testbed, host: testbed.Host, build: Path):
        if not shutil.which("setpriv"):
            raise testbed.Skip("setpriv is missing (Debian package util-linux)")
        self.tb = tb
        self.host = host
        prefix = tb.workdir / "prefix"
        install(build, prefix)
        self.unit = read_unit(prefix / "lib/systemd/system/quorvex-gate.service")
        self.config = Path(self.unit.start[-1])
        if self.unit.start[-2:-1] != ["--config"] or not self.config.is_relative_to(prefix):
            fail(f"the unit does not start the installed gate with its configuration: {self.unit.start}")
        self.uid = self.gid = unused_id()
        # Whatever the unit's user must reach: the prefix below the work folder, and its own
        # state and log folders, as StateDirectory= and LogsDirectory= make them.
        tb.workdir.chmod(0o711)
        self.state = tb.workdir / "state"
        self.logs = tb.workdir / "logs"
        for folder in (self.state, self.logs):
            folder.mkdir(mode=0o700)
            os.chown(folder, self.uid, self.gid)

    def configure(self, a: testbed.Amule, client_hash: str | None) -> None:
        values = {"listen": f"{a.host.ip}:{DEPLOYED_GATE_PORT}", "forward": f"{a.host.ip}:{a.port}",
                  "ban-file": str(self.state / "gate.bans"), "log": str(self.logs / "gate.log"),
                  "nft-set": ["ip", "quorvex_gate", "banned"]}
        if client_hash:
            values["client-hash"] = client_hash
        edit_config(self.config, values)

    @property
    def log(self) -> Path:
        return self.logs / "gate.log"

    @property
    def bans(self) -> Path:
        return self.state / "gate.bans"

    def in_set(self, ip: str) -> bool:
        out = self.tb.run(self.host, ["nft", "list", "set", "ip", "quorvex_gate", "banned"]).stdout
        return re.search(rf"\b{re.escape(ip)} timeout", out) is not None

    def dropped(self) -> int:
        """Packets the firewall dropped from banned addresses (its input chain's counter)."""
        out = self.tb.run(self.host, ["nft", "list", "chain", "ip", "quorvex_gate", "input"]).stdout
        found = re.search(r"@banned counter packets (\d+)", out)
        if not found:
            fail(f"the installed firewall counts no drops of banned addresses: {out}")
        return int(found.group(1))

    def firewall_applied(self) -> bool:
        firewall = self.unit.stop_post[0][0]
        return self.tb.run(self.host, [firewall, "status", str(self.config)], check=False).returncode == 0

    def start(self, run: int):
        for argv in self.unit.start_pre:
            self.tb.run(self.host, argv)
        process = self.tb.spawn(self.host, as_unit_user(self.unit, self.uid, self.gid) + self.unit.start,
                                f"gate{run}.out")
        out = self.tb.workdir / f"gate{run}.out"
        testbed.wait_for(lambda: out.exists() and "listening on" in out.read_text(), 10, "the gate to listen",
                         process)
        status = Path(f"/proc/{process.pid}/status").read_text()
        ids = {line.split(":")[0]: line.split()[1:] for line in status.splitlines()}
        if ids["Uid"][0] != str(self.uid) or ids["CapEff"] != ["0000000000001000"]:
            fail(f"the gate runs as uid {ids['Uid']} with capabilities {ids['CapEff']}, not as {self.uid} with "
                 "CAP_NET_ADMIN alone")
        return process

    def stop(self, process) -> None:
        self.tb.stop_process(process, 10)
        if process.returncode != 0:
            fail(f"the gate exited {process.returncode} on SIGTERM")
        for argv in self.unit.stop_post:
            self.tb.run(self.host, argv)


def capabilities_alone(status: str, wanted: int) -> str | None:
    """What is wrong with a /proc/PID/status for a process that must hold exactly the capability
    set `wanted`, effective, permitted, ambient and bounding, and no new privileges; else None."""
    fields = {line.split(":")[0]: line.split()[1:] for line in status.splitlines() if ":" in line}
    wrong = [f"{name} {fields.get(name)}" for name in ("CapEff", "CapPrm", "CapAmb", "CapBnd")
             if int((fields.get(name) or ["-1"])[0], 16) != wanted]
    if fields.get("NoNewPrivs") != ["1"]:
        wrong.append(f"NoNewPrivs {fields.get('NoNewPrivs')}")
    return ", ".join(wrong) or None


CAP_NET_ADMIN = 1 << 12
# The packages that README's second step installs, in the order of its command.
PACKAGES = ["libquorvex1", "quorvex-tools", "quorvex-gate"]
CONFIG = "/etc/quorvex/gate.conf"


class Packaged:
    """The gate as the Debian packages install it, in a container booted with systemd in A's
    network namespace: only its configuration file edited, the unit run by systemctl."""

    def __init__(self, tb: testbed.Testbed, host: testbed.Host, packages: Path):
        debs = []
        for name in PACKAGES:
            found = sorted(packages.glob(f"{name}_*.deb"))
            if len(found) != 1:
                raise testbed.Skip(f"expected one {name}_*.deb in {packages}, found {len(found)}: "
                                   "bash tools/build-packages.sh builds them")
            debs.append(found[0])
        self.tb = tb
        self.host = host
        self.box = container.Container(tb, host, debs)
        self.starts = 0
        # Installed, the unit waits for its configuration: neither enabled nor started.
        state = [self.box.run(["systemctl", verb, "quorvex-gate"], check=False).stdout.strip()
                 for verb in ("is-enabled", "is-active")]
        if state != ["disabled", "inactive"]:
            fail(f"the installed gate is {' and '.join(state)}, not disabled and inactive")

    def configure(self, a: testbed.Amule, client_hash: str | None) -> None:
        values = {"listen": f"{a.host.ip}:{DEPLOYED_GATE_PORT}", "forward": f"{a.host.ip}:{a.port}",
                  "nft-set": ["ip", "quorvex_gate", "banned"]}
        if client_hash:
            values["client-hash"] = client_hash
        edit_config(self.box.path(CONFIG), values)

    @property
    def log(self) -> Path:
        return self.box.path("/var/log/quorvex-gate/gate.log")

    @property
    def bans(self) -> Path:
        return self.box.path("/var/lib/quorvex-gate/gate.bans")

    in_set = Installed.in_set
    dropped = Installed.dropped

    def firewall_applied(self) -> bool:
        return self.box.run(["/usr/libexec/quorvex/quorvex-gate-firewall", "status", CONFIG], check=False).returncode == 0

    def show(self, *properties: str) -> dict[str, str]:
        out = self.box.run(["systemctl", "show", "quorvex-gate", *[f"--property={p}" for p in properties]]).stdout
        return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)

    def _running(self, verb: list[str]) -> int:
        """Runs `systemctl VERB... quorvex-gate`, waits until the new gate listens, and checks
        whom it runs as: a dynamic user, CAP_NET_ADMIN alone. Answers its PID in the container."""
        result = self.box.run(["systemctl", *verb, "quorvex-gate"], check=False)
        if result.returncode != 0:
            journal = self.box.run(["journalctl", "--no-pager", "-o", "cat", "-u", "quorvex-gate"], check=False)
            fail(f"systemctl {' '.join(verb)} quorvex-gate exited {result.returncode}: {journal.stdout.strip()[-3000:]}")
        self.starts += 1
        invocation = self.show("InvocationID")["InvocationID"]
        journal = ["journalctl", "--no-pager", "-o", "cat", f"_SYSTEMD_INVOCATION_ID={invocation}"]

        def listening() -> bool:
            if self.show("ActiveState")["ActiveState"] == "failed":
                raise AssertionError(f"the gate failed: {self.box.run(journal, check=False).stdout.strip()}")
            return "listening on" in self.box.run(journal, check=False).stdout

        wait_until(listening, 20, "the gate to listen")
        pid = self.show("MainPID")["MainPID"]
        status = self.box.path(f"/proc/{pid}/status").read_text()
        uid = int(next(line.split()[1] for line in status.splitlines() if line.startswith("Uid:")))
        if not 61184 <= uid <= 65519:
            fail(f"the gate runs as uid {uid}, not as a dynamic user")
        user = self.box.run(["getent", "passwd", str(uid)], check=False).stdout.split(":")[0]
        if user != "quorvex-gate":
            fail(f"uid {uid} of the gate is {user!r}, not the dynamic user quorvex-gate")
        wrong = capabilities_alone(status, CAP_NET_ADMIN)
        if wrong:
            fail(f"the gate does not hold CAP_NET_ADMIN alone: {wrong}")
        testbed.log(f"the gate runs as {user} ({uid}) with CAP_NET_ADMIN alone")
        return int(pid)

    def start(self, run: int) -> int:
        # The README's last step first, a plain start after a stop.
        return self._running(["enable", "--now"] if self.starts == 0 else ["start"])

    def restart(self) -> int:
        return self._running(["restart"])

    def stop(self, _pid: int) -> None:
        self.box.run(["systemctl", "stop", "quorvex-gate"])
        state = self.show("Result", "ExecMainStatus")
        if state != {"Result": "success", "ExecMainStatus": "0"}:
            fail(f"the gate did not stop cleanly: {state}")

    def purge(self) -> None:
        """apt-get purge of the running gate: nothing of the packages stays, no file, no process, no
        firewall, no policy route."""
        files = self.box.run(["dpkg", "-L", *PACKAGES]).stdout.split()
        self.box.run(["apt-get", "-q", "-y", "purge", *PACKAGES], timeout=300)
        left = [path for path in files if "quorvex" in path and self.box.path(path).exists()]
        left += self.box.run(["find", "/", "-xdev", "-name", "*quorvex*"]).stdout.split()
        if left:
            fail(f"left after apt-get purge: {sorted(set(left))}")
        for process in self.box.path("/proc").iterdir():
            try:
                if process.name.isdigit() and (process / "comm").read_text().strip() == "quorvex-ed2k":
                    fail(f"a gate still runs after apt-get purge: process {process.name}")
            except OSError:
                continue
        ruleset = self.tb.run(self.host, ["nft", "list", "ruleset"]).stdout.strip()
        if ruleset:
            fail(f"the firewall is left after apt-get purge: {ruleset}")
        if self.tb.run(self.host, ["ip", "rule", "list", "fwmark", "1"]).stdout.strip():
            fail("the policy route of the firewall is left after apt-get purge")


def dump_stalled(tb: testbed.Testbed, peers: list[testbed.Amule], target: tuple[str, int]) -> None:
    """Writes what a stalled downloader's daemon is doing into the work folder: its sockets to
    the gate, each thread's kernel stack and user-space backtrace, and its epoll registrations."""
    for peer in peers:
        if peer.process is None:
            continue
        pid = peer.process.pid
        out = [tb.run(peer.host, ["ss", "-tnmpie", f"( dport = :{target[1]} )"], check=False).stdout]
        for task in sorted(Path(f"/proc/{pid}/task").glob("*")):
            for name in ("comm", "wchan", "stack", "syscall"):
                try:
                    out.append(f"{task.name} {name}: {(task / name).read_text().strip()}")
                except OSError as error:
                    out.append(f"{task.name} {name}: {error}")
        for info in sorted(Path(f"/proc/{pid}/fdinfo").glob("*")):
            try:
                text = info.read_text()
            except OSError:
                continue
            if "tfd:" in text:
                out.append(f"fdinfo {info.name} -> {os.readlink(f'/proc/{pid}/fd/{info.name}')}:\n{text}")
        for fd in sorted(Path(f"/proc/{pid}/fd").glob("*")):
            try:
                out.append(f"fd {fd.name} -> {os.readlink(fd)}")
            except OSError:
                pass
        gdb = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt"],
                             capture_output=True, text=True, timeout=120, check=False)
        out.append(gdb.stdout[-20000:])
        (tb.workdir / f"stall-{peer.nick.replace(' ', '_')}.txt").write_text("\n".join(out))
        subprocess.run(["gcore", "-o", str(tb.workdir / f"core-{peer.host.name}"), str(pid)],
                       capture_output=True, timeout=120, check=False)


def run(gate: str | None, keep: bool, obfuscation: bool = False, build: Path | None = None,
        packages: Path | None = None) -> None:
    if not shutil.which("nft"):
        raise testbed.Skip("nft is missing (Debian package nftables)")
    data = random.Random(15).randbytes(400 * 1024)
    link = testbed.ed2k_link(FILE_NAME, data)
    file_hash = testbed.ed2k_hash(data)
    real = build is not None or packages is not None
    with testbed.Testbed(prefix="qvgate", keep=keep) as tb:
        # The server is host 2 and the sharer host 3: the gate's address is known in advance.
        gate_ip = f"{testbed.SUBNET}.3"
        # A's port, and where the peers are sent: the gate's port, or in a real network A's own.
        client_port = DEPLOYED_CLIENT_PORT if real else CLIENT_PORT
        target = (gate_ip, client_port if real else GATE_PORT)
        capture = tb.workdir / "bridge.pcap"
        if obfuscation or real:
            tb.start_capture(capture)
        tb.start_server(obfuscation=obfuscation, sources={} if real else {file_hash: f"{gate_ip}:{GATE_PORT}"})
        a = tb.add_amule("sharer", "Quorvex sharer", port=client_port, share={FILE_NAME: data}, start=False)
        if a.host.ip != gate_ip:
            fail(f"the sharer got {a.host.ip}, not {gate_ip}")
        if real:
            installed = Packaged(tb, a.host, packages) if packages else Installed(tb, a.host, build)
            log, bans = installed.log, installed.bans
            tb.start_amule(a)
            tb.wait_connected(a)
            # A's user hash as its hellos carry it, from its login to the server.
            logins = [e for e in tb.server_events("login") if e["peer"].startswith(a.host.ip + ":")]
            if logins[-1]["port"] != client_port:
                fail(f"A announced port {logins[-1]['port']}, not {client_port}")
            installed.configure(a, logins[-1]["hash"] if obfuscation else None)
            gate_process = installed.start(1)
            extra: list[str] = []
        else:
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
            out = tb.run(a.host, ["ss", "-Htn", "state", "established", f"( sport = :{client_port} )"],
                         check=False).stdout
            now = {line.split()[3].rsplit(":", 1)[0] for line in out.splitlines() if len(line.split()) >= 4}
            seen.update(now)
            together = together or {c.host.ip, d.host.ip} <= now
            for peer in (c, d):
                queued = tb.run(peer.host, ["ss", "-Htn", "state", "established", f"( dport = :{target[1]} )"],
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
            if stuck and os.environ.get("QUORVEX_STALL_DUMP"):
                dump_stalled(tb, [c, d], target)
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

        if real:
            # The ban is in the firewall's set too: B's connections and datagrams end in the
            # kernel, before the gate's socket or A's UDP port.
            wait_until(lambda: installed.in_set(b.host.ip), 10, "B's address in the firewall's set")
            kernel_drops(tb, installed, b, a, log)
            testbed.log("B's connections and datagrams dropped by the kernel once banned")
            if packages:
                gate_process = installed.restart()
                wait_until(lambda: installed.in_set(b.host.ip), 10, "B's address in the firewall's set after "
                           "systemctl restart")
                kernel_drops(tb, installed, b, a, log)
                testbed.log("systemctl restart kept the bans: B still dropped by the kernel")
        else:
            restart(tb, b)
            wait_until(lambda: len(lines_from(log, b.host.ip)) >= 2, 120, "B to come back")
            again = lines_from(log, b.host.ip)[1]
            if again["action"] != "refused-banned":
                fail(f"B: expected refused-banned when it came back, got {again}")
            testbed.log("B refused-banned when it came back")

        if real:
            # A stopped gate leaves A open to anyone, B too: B waits, stopped, until the gate is back.
            b.stop()
            installed.stop(gate_process)
            # The firewall went with the gate: A answers on its own port, directly.
            if installed.firewall_applied():
                fail("the firewall is still in place after the gate stopped")
            reachable(tb, c, a, client_port)
            testbed.log("the gate stopped: firewall removed, A reachable directly on its port")
        else:
            tb.stop_process(gate_process, 10)
            if gate_process.returncode != 0:
                fail(f"the gate exited {gate_process.returncode} on SIGTERM")
        if b.host.ip not in bans.read_text():
            fail(f"B's address is not in the ban file: {bans.read_text()}")
        if real:
            # The firewall was applied anew, its set empty: the gate hands it the ban file's bans.
            gate_process = installed.start(2)
            wait_until(lambda: installed.in_set(b.host.ip), 10, "B's address in the firewall's set after the restart")
            kernel_drops(tb, installed, b, a, log)
            testbed.log("B still dropped after the gate restarted with its ban file")
        else:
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
            firsts = first_bytes_to(capture, target, [b, c, d])
            for nick, seen in firsts.items():
                if not seen or any(byte in testbed.PROTOCOL_BYTES for byte in seen):
                    fail(f"{nick}: the first bytes of its connections to the gate were {seen}")
            testbed.log("first bytes to the gate: " +
                        ", ".join(f"{nick} {' '.join(f'{x:02X}' for x in seen)}" for nick, seen in firsts.items()))
        if packages:
            # Last: the running gate purged, as an operator removes it.
            installed.purge()
            testbed.log("apt-get purge left no file, no process and no firewall")
        elif real:
            # Last: without the gate, B reaches A directly again.
            installed.stop(gate_process)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--gate", help="the quorvex-ed2k program (not with --package)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--obfuscation", action="store_true",
                        help="the peers greet the gate through the obfuscation layer")
    parser.add_argument("--installed", metavar="BUILD_DIR", type=Path,
                        help="install this build and run it as its unit does, peers sent to A's own port")
    parser.add_argument("--package", metavar="DIR", type=Path,
                        help="install the Debian packages of DIR into a container booted with systemd in A's "
                             "network namespace, and run the gate as its unit there")
    parser.add_argument("--limit", type=float, default=600, help="overall time limit in seconds")
    args = parser.parse_args()
    if (args.gate is None) == (args.package is None):
        parser.error("give --gate or --package")
    signal.signal(signal.SIGALRM, lambda *_: (_ for _ in ()).throw(testbed.Timeout("the time limit ran out")))
    signal.signal(signal.SIGTERM, lambda signum, _: (_ for _ in ()).throw(KeyboardInterrupt(f"signal {signum}")))
    signal.alarm(int(args.limit))
    try:
        run(str(Path(args.gate).resolve()) if args.gate else None, args.keep, args.obfuscation, args.installed,
            args.package)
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
