#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
"""Real ed2k clients in network namespaces of their own, for live tests.

Makes a bridge namespace and one namespace per host (the test server, a sharing client and the
downloading clients), each joined to the bridge by a veth pair with an address of 10.203.0.0/24.
A host's namespace has only its loopback and that one interface, and no route beyond the /24, so
nothing the clients do can reach any other address. Everything made here is removed on every exit
path: processes stopped by their own ids, namespaces deleted, the work folder removed unless kept.

As a module: `with Testbed() as tb:` then tb.start_capture(), tb.start_server(), tb.add_amule().
As a command: `testbed.py capture --out FILE.pcap --nick NAME...` and `testbed.py download --nick
NAME...`; both exit 77 with the reason when this machine cannot run them.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import random
import re
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
TEST_SERVER = HERE / "test_server.py"

SKIP = 77
SUBNET = "10.203.0"
PREFIX_LEN = 24
SERVER_PORT = 4661
ED2K_PORT = 4662
EC_PORT = 4712
CHUNK = 9728000  # ed2k part size: the file hash is over the MD4 of each part


class Skip(Exception):
    """This machine cannot run the test bed; the message says why."""


class Timeout(Exception):
    pass


def log(message: str) -> None:
    print(f"[testbed {time.strftime('%H:%M:%S')}] {message}", file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------------------------
# ed2k file hash and link


def _md4_function():
    try:
        hashlib.new("md4", b"")
        return lambda data: hashlib.new("md4", data).digest()
    except ValueError:
        pass
    openssl = shutil.which("openssl")
    if openssl:
        # OpenSSL 3 keeps MD4 in its legacy provider, which Python's hashlib does not load.
        argv = [openssl, "dgst", "-md4", "-binary", "-provider", "legacy", "-provider", "default"]
        probe = subprocess.run(argv, input=b"", capture_output=True)
        if probe.returncode == 0 and len(probe.stdout) == 16:
            return lambda data: subprocess.run(argv, input=data, capture_output=True, check=True).stdout
    raise Skip("no MD4: neither hashlib nor the openssl command with its legacy provider has it")


def ed2k_hash(data: bytes) -> str:
    """The ed2k file hash: MD4 of the data below one part; above, MD4 of the parts' MD4s, where a
    size that is an exact multiple of the part size adds the MD4 of an empty last part."""
    md4 = _md4_function()
    if len(data) < CHUNK:
        return md4(data).hex().upper()
    parts = [md4(data[i : i + CHUNK]) for i in range(0, len(data), CHUNK)]
    if len(data) % CHUNK == 0:
        parts.append(md4(b""))
    return md4(b"".join(parts)).hex().upper()


def ed2k_link(name: str, data: bytes) -> str:
    return f"ed2k://|file|{name}|{len(data)}|{ed2k_hash(data)}|/"


# ---------------------------------------------------------------------------------------------
# Capture reading: just enough of pcap, Ethernet, IPv4 and TCP to follow the greetings live


@dataclass
class Segment:
    src: tuple[str, int]
    dst: tuple[str, int]
    payload: bytes


class PcapFollower:
    """Reads the records a capture program has written so far, as it keeps writing."""

    def __init__(self, path: Path):
        self.path = path
        self.offset = 0
        self.endian = "<"
        self.header_read = False

    def segments(self) -> list[Segment]:
        if not self.path.exists():
            return []
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            data = f.read()
        out = []
        pos = 0
        if not self.header_read:
            if len(data) < 24:
                return []
            magic = data[:4]
            if magic in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1"):
                self.endian = "<"
            elif magic in (b"\xa1\xb2\xc3\xd4", b"\xa1\xb2\x3c\x4d"):
                self.endian = ">"
            else:
                raise RuntimeError(f"{self.path}: not a pcap file")
            linktype = struct.unpack(self.endian + "I", data[20:24])[0]
            if linktype != 1:
                raise RuntimeError(f"{self.path}: link type {linktype}, expected Ethernet")
            self.header_read = True
            pos = 24
        while pos + 16 <= len(data):
            incl = struct.unpack(self.endian + "I", data[pos + 8 : pos + 12])[0]
            if pos + 16 + incl > len(data):
                break
            segment = _tcp_segment(data[pos + 16 : pos + 16 + incl])
            if segment:
                out.append(segment)
            pos += 16 + incl
        self.offset += pos
        return out


def _tcp_segment(frame: bytes) -> Segment | None:
    if len(frame) < 34 or frame[12:14] != b"\x08\x00":
        return None
    ip = frame[14:]
    ihl = (ip[0] & 0x0F) * 4
    if ip[9] != 6 or len(ip) < ihl + 20:
        return None
    total = struct.unpack(">H", ip[2:4])[0]
    tcp = ip[ihl:total]
    if len(tcp) < 20:
        return None
    src_port, dst_port = struct.unpack(">HH", tcp[:4])
    offset = (tcp[12] >> 4) * 4
    return Segment(
        (socket.inet_ntoa(ip[12:16]), src_port),
        (socket.inet_ntoa(ip[16:20]), dst_port),
        bytes(tcp[offset:]),
    )


PROTOCOL_BYTES = (0xE3, 0xC5, 0xD4)


@dataclass
class Greeting:
    """What the capture showed of one peer's greeting with the sharing client's address."""

    tried: bool = False  # any segment sent to the address, a connection attempt included
    hello: bool = False  # plain hello (opcode 0x01, hash size 16) sent to the address
    answer: bool = False  # hello answer (0x4C) sent back
    obfuscated: bool = False  # first bytes to the address were no protocol byte
    obfuscated_reply: bool = False  # and the address answered on that connection

    def done(self) -> bool:
        return (self.hello and self.answer) or (self.obfuscated and self.obfuscated_reply)


class GreetingWatch:
    def __init__(self, path: Path, target: tuple[str, int], peers: list[str]):
        self.follower = PcapFollower(path)
        self.target = target
        self.state = {ip: Greeting() for ip in peers}
        self.first_bytes: dict[tuple, int] = {}

    def poll(self) -> dict[str, Greeting]:
        for s in self.follower.segments():
            if s.dst == self.target and s.src[0] in self.state:
                self.state[s.src[0]].tried = True
            if not s.payload:
                continue
            if s.dst == self.target and s.src[0] in self.state:
                g = self.state[s.src[0]]
                if s.src not in self.first_bytes:
                    self.first_bytes[s.src] = s.payload[0]
                    if s.payload[0] not in PROTOCOL_BYTES:
                        g.obfuscated = True
                if len(s.payload) >= 7 and s.payload[0] == 0xE3 and s.payload[5] == 0x01 and s.payload[6] == 0x10:
                    g.hello = True
            elif s.src == self.target and s.dst[0] in self.state:
                g = self.state[s.dst[0]]
                if len(s.payload) >= 6 and s.payload[0] == 0xE3 and s.payload[5] == 0x4C:
                    g.answer = True
                if self.first_bytes.get(s.dst, 0xE3) not in PROTOCOL_BYTES:
                    g.obfuscated_reply = True
        return self.state

    def done(self) -> bool:
        return all(g.done() for g in self.poll().values())


# ---------------------------------------------------------------------------------------------
# Hosts, namespaces, processes


@dataclass
class Host:
    name: str
    ns: str
    ip: str


@dataclass
class Amule:
    """One aMule daemon in its own namespace, driven through its control port."""

    bed: "Testbed"
    host: Host
    nick: str
    port: int
    folder: Path
    password: str = field(default_factory=lambda: "tb%08x" % random.getrandbits(32))
    process: subprocess.Popen | None = None
    program: str = "amuled"  # the daemon to run: Debian's, or another build of it

    @property
    def logfile(self) -> Path:
        """The daemon's own log (what AddLogLine writes), in its configuration folder."""
        return self.config / "logfile"

    @property
    def config(self) -> Path:
        return self.folder / "config"

    @property
    def incoming(self) -> Path:
        return self.config / "Incoming"

    def env(self) -> dict:
        # The folder is its home too, so neither program writes into the invoking user's home.
        return {**self.bed.base_env, "HOME": str(self.folder)}

    def cmd(self, command: str, timeout: float = 20) -> str:
        argv = ["amulecmd", "-h", "127.0.0.1", "-p", str(EC_PORT), "-P", self.password, "-c", command]
        result = self.bed.run(self.host, argv, env=self.env(), timeout=timeout, check=False)
        return result.stdout

    def status(self) -> str:
        return self.cmd("status")

    def connected(self) -> bool:
        return bool(re.search(r"eD2k:\s+Connected to .* with HighID", self.status()))

    def add(self, link: str) -> str:
        return self.cmd(f"add {link}")

    def downloads(self) -> str:
        return self.cmd("show dl")

    def has_file(self, name: str, data: bytes) -> bool:
        path = self.incoming / name
        return path.exists() and path.stat().st_size == len(data) and path.read_bytes() == data

    def holds_file(self, name: str, data: bytes) -> bool:
        """Every byte of the file has arrived: completed into the incoming folder, or still a part
        file in Temp that holds exactly the data. aMule 2.3.3 can leave a finished download there
        for good; by its code, the task that moves the file can be added while the task
        scheduler's thread, out of work, is on its way out, and the scheduler starts no new
        thread while the old one is alive, so nothing runs the task until another one is added."""
        if self.has_file(name, data):
            return True
        return any(part.stat().st_size == len(data) and part.read_bytes() == data
                   for part in self.config.joinpath("Temp").glob("*.part"))

    def stop(self, grace: float = 10) -> None:
        if self.process:
            self.bed.stop_process(self.process, grace)
            self.process = None


class Testbed:
    def __init__(self, prefix: str = "qvtb", workdir: str | None = None, keep: bool = False):
        if os.geteuid() != 0:
            raise Skip("needs root to make network namespaces")
        for tool in ("ip", "amuled", "amulecmd"):
            if not shutil.which(tool):
                raise Skip(f"{tool} is missing (Debian packages iproute2, amule-daemon, amule-utils)")
        self.tag = f"{prefix}{os.getpid()}"
        self.keep = keep
        self.own_workdir = workdir is None
        self.workdir = Path(workdir or tempfile.mkdtemp(prefix=f"{self.tag}-"))
        self.workdir.mkdir(parents=True, exist_ok=True)
        self.namespaces: list[str] = []
        self.processes: list[subprocess.Popen] = []
        self.hosts: dict[str, Host] = {}
        self.amules: list[Amule] = []
        self.next_address = 2
        self.bridge_ns = f"{self.tag}-br"
        self.base_env = {
            "PATH": os.environ.get("PATH", "/usr/sbin:/usr/bin:/sbin:/bin"),
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
        }
        self.capture_path: Path | None = None
        self.capture_process: subprocess.Popen | None = None
        self.server_log: Path | None = None
        self._log_offsets: dict[Path, int] = {}
        self.closers: list = []

    # -- lifetime ---------------------------------------------------------------------------

    def __enter__(self) -> "Testbed":
        try:
            self._make_bridge()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, kind, *_) -> None:
        self.close(failed=kind is not None)

    def at_close(self, stop) -> None:
        """Has close() call `stop` first, before it stops the clients and deletes the namespaces
        (a container that lives in one of them, say)."""
        self.closers.append(stop)

    def close(self, failed: bool = False) -> None:
        for stop in reversed(self.closers):
            try:
                stop()
            except Exception as error:  # keep cleaning up whatever else is left
                log(f"stopping {stop}: {error}")
        self.closers.clear()
        for amule in reversed(self.amules):
            try:
                amule.stop()
            except Exception as error:  # keep cleaning up whatever else is left
                log(f"stopping {amule.nick}: {error}")
        for process in reversed(self.processes):
            self.stop_process(process, 5)
        self.processes.clear()
        for ns in reversed(self.namespaces):
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)
        self.namespaces.clear()
        # QUORVEX_KEEP_FAILED=DIR: the work folder of a run that failed is moved into DIR, for a
        # loop of runs to keep what it needs to find the cause.
        keep_failed = os.environ.get("QUORVEX_KEEP_FAILED")
        if failed and keep_failed and self.own_workdir and self.workdir.exists():
            Path(keep_failed).mkdir(parents=True, exist_ok=True)
            target = Path(keep_failed) / self.workdir.name
            shutil.move(str(self.workdir), target)
            log(f"kept {target}")
        elif self.own_workdir and not self.keep:
            shutil.rmtree(self.workdir, ignore_errors=True)
        elif self.workdir.exists():
            log(f"kept {self.workdir}")

    def stop_process(self, process: subprocess.Popen, grace: float) -> None:
        """Stops a process this test bed started, and its children, by its own process group."""
        if process.poll() is None:
            try:
                os.killpg(process.pid, signal.SIGTERM)
                process.wait(grace)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
            except ProcessLookupError:
                pass
        if process in self.processes:
            self.processes.remove(process)

    # -- network ----------------------------------------------------------------------------

    def _ip(self, *args: str) -> None:
        result = subprocess.run(["ip", *args], capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError(f"ip {' '.join(args)}: {result.stderr.strip()}")

    def _add_namespace(self, ns: str) -> None:
        result = subprocess.run(["ip", "netns", "add", ns], capture_output=True, text=True)
        if result.returncode != 0:
            raise Skip(f"cannot make network namespace {ns}: {result.stderr.strip()}")
        self.namespaces.append(ns)
        self._ip("-n", ns, "link", "set", "lo", "up")
        # ed2k is IPv4 only; without IPv6 the namespaces send no neighbour discovery either.
        subprocess.run(["ip", "netns", "exec", ns, "sysctl", "-q", "-w", "net.ipv6.conf.all.disable_ipv6=1",
                        "net.ipv6.conf.default.disable_ipv6=1"], capture_output=True)

    def _make_bridge(self) -> None:
        self._add_namespace(self.bridge_ns)
        self._ip("-n", self.bridge_ns, "link", "add", "br0", "type", "bridge")
        self._ip("-n", self.bridge_ns, "link", "set", "br0", "up")

    def add_host(self, name: str) -> Host:
        """A namespace with one interface on the bridge and an address of the test's own."""
        if name in self.hosts:
            raise ValueError(f"host {name} exists")
        if self.next_address > 250:
            raise ValueError("no addresses left on the test subnet")
        index = self.next_address
        self.next_address += 1
        ns = f"{self.tag}-{name}"
        ip = f"{SUBNET}.{index}"
        self._add_namespace(ns)
        port = f"p{index}"
        # The pair is made inside the bridge namespace with its far end placed straight into the
        # host's, so no interface ever appears in the namespace this program was started in.
        self._ip("-n", self.bridge_ns, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", ns)
        self._ip("-n", self.bridge_ns, "link", "set", port, "master", "br0", "up")
        self._ip("-n", ns, "addr", "add", f"{ip}/{PREFIX_LEN}", "dev", "eth0")
        self._ip("-n", ns, "link", "set", "eth0", "up")
        host = Host(name, ns, ip)
        self.hosts[name] = host
        return host

    # -- commands inside a namespace --------------------------------------------------------

    def run(self, host: Host | str, argv: list[str], env: dict | None = None, timeout: float = 60,
            check: bool = True) -> subprocess.CompletedProcess:
        """Runs a command inside a host's namespace (for firewall or routing lines, say)."""
        ns = host.ns if isinstance(host, Host) else host
        try:
            result = subprocess.run(["ip", "netns", "exec", ns, *argv], capture_output=True, text=True,
                                    env=env or self.base_env, timeout=timeout)
        except subprocess.TimeoutExpired as error:
            result = subprocess.CompletedProcess(error.cmd, 124, error.stdout or "", error.stderr or "")
            if isinstance(result.stdout, bytes):
                result.stdout = result.stdout.decode("utf-8", "replace")
        if check and result.returncode != 0:
            raise RuntimeError(f"in {ns}: {shlex.join(argv)} exited {result.returncode}: {result.stderr.strip()}")
        return result

    def shell(self, host: Host | str, line: str, timeout: float = 60) -> subprocess.CompletedProcess:
        return self.run(host, ["sh", "-c", line], timeout=timeout)

    def spawn(self, host: Host | str, argv: list[str], log_name: str, env: dict | None = None) -> subprocess.Popen:
        """Starts a long-running command inside a host's namespace; stopped by close()."""
        ns = host.ns if isinstance(host, Host) else host
        out = open(self.workdir / log_name, "ab")
        try:
            process = subprocess.Popen(["ip", "netns", "exec", ns, *argv], stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=subprocess.STDOUT, env=env or self.base_env,
                                       start_new_session=True)
        finally:
            out.close()
        self.processes.append(process)
        return process

    # -- the capture, the server, the clients -----------------------------------------------

    def start_capture(self, path: Path) -> subprocess.Popen:
        """Records every IPv4 frame that crosses the bridge, written packet by packet."""
        tcpdump = shutil.which("tcpdump")
        if not tcpdump:
            raise Skip("tcpdump is missing (Debian package tcpdump)")
        self.capture_path = Path(path)
        process = self.spawn(self.bridge_ns, [tcpdump, "-i", "br0", "-U", "-s", "0", "-Z", "root", "-w",
                                              str(self.capture_path), "ip"], "tcpdump.log")
        self.capture_process = process
        wait_for(lambda: self.capture_path.exists() and self.capture_path.stat().st_size >= 24, 10,
                 "tcpdump to start", process)
        return process

    def stop_capture(self) -> None:
        """Ends the capture; tcpdump writes out what it holds and closes the file."""
        if self.capture_process:
            self.stop_process(self.capture_process, 5)
            self.capture_process = None

    def start_server(self, obfuscation: bool = False, sources: dict[str, str] | None = None) -> Host:
        """The test ed2k server in a namespace of its own; sources maps a file hash (or *) to the
        IP:PORT it hands out instead of the clients that offered the file."""
        host = self.add_host("server")
        self.server_log = self.workdir / "server.jsonl"
        argv = [sys.executable, str(TEST_SERVER), "--listen", f"{host.ip}:{SERVER_PORT}", "--log",
                str(self.server_log)]
        if obfuscation:
            argv.append("--obfuscation")
        for file_hash, endpoint in (sources or {}).items():
            argv += ["--source", f"{file_hash}={endpoint}"]
        process = self.spawn(host, argv, "server.out")
        wait_for(lambda: self.server_events("listening"), 10, "the test server to listen", process)
        return host

    def server_events(self, kind: str | None = None) -> list[dict]:
        if not self.server_log or not self.server_log.exists():
            return []
        events = [json.loads(line) for line in self.server_log.read_text(encoding="utf-8").splitlines() if line]
        return [e for e in events if kind is None or e["event"] == kind]

    def add_amule(self, name: str, nick: str, port: int = ED2K_PORT, share: dict[str, bytes] | None = None,
                  settings: dict[str, dict[str, str]] | None = None, start: bool = True,
                  program: str = "amuled") -> Amule:
        """An aMule daemon in a new namespace, set up to know only the test server. `share` puts
        files into its incoming folder, which it shares; `settings` overrides amule.conf keys by
        section. With start=False, call start_amule() once the caller's own setup is done.
        `program` is the daemon to run (Debian's by default)."""
        if "server" not in self.hosts:
            raise RuntimeError("start the server before the clients")
        host = self.add_host(name)
        amule = Amule(self, host, nick, port, self.workdir / name, program=program)
        amule.config.mkdir(parents=True)
        self.amules.append(amule)
        # The first run writes a complete default amule.conf and stops by itself, since the
        # defaults accept no control connections; the test's settings then go into that file.
        first = self.run(host, [amule.program, "--config-dir", str(amule.config)], env=amule.env(), timeout=60,
                         check=False)
        conf = amule.config / "amule.conf"
        if not conf.exists():
            raise RuntimeError(f"amuled wrote no amule.conf: {first.stdout[-2000:]}")
        edit_conf(conf, amule_settings(amule, settings))
        write_server_met(amule.config / "server.met", self.hosts["server"].ip, SERVER_PORT)
        (amule.config / "addresses.dat").write_text("")
        amule.incoming.mkdir(exist_ok=True)
        for file_name, data in (share or {}).items():
            (amule.incoming / file_name).write_bytes(data)
        if start:
            self.start_amule(amule)
        return amule

    def start_amule(self, amule: Amule, timeout: float = 60) -> None:
        amule.process = self.spawn(amule.host, [amule.program, "--config-dir", str(amule.config)],
                                   f"{amule.host.name}.amuled.log", env=amule.env())
        self.processes.remove(amule.process)  # stopped by Amule.stop, before the others
        wait_for(lambda: "eD2k" in amule.status(), timeout, f"{amule.nick}'s control port", amule.process)

    def wait_connected(self, amule: Amule, timeout: float = 60) -> None:
        def connected():
            if amule.connected():
                return True
            amule.cmd("connect")
            return False

        wait_for(connected, timeout, f"{amule.nick} to get a high ID from the test server", amule.process,
                 interval=2)

    def wait_shared(self, amule: Amule, file_hash: str, timeout: float = 60) -> None:
        """Waits until the client has hashed the file; its hash must be the one computed here."""
        wait_for(lambda: file_hash in amule.cmd("show shared").upper(), timeout,
                 f"{amule.nick} to share a file of hash {file_hash}", amule.process)

    def wait_offered(self, amule: Amule, file_hash: str, timeout: float = 60) -> None:
        def offered():
            return any(e.get("peer", "").startswith(amule.host.ip + ":") and
                       any(f["hash"] == file_hash for f in e["files"]) for e in self.server_events("offer"))

        wait_for(offered, timeout, f"{amule.nick} to offer {file_hash} to the server", amule.process)


def wait_for(condition, timeout: float, what: str, process: subprocess.Popen | None = None,
             interval: float = 0.5) -> None:
    deadline = time.monotonic() + timeout
    while True:
        if condition():
            return
        if process is not None and process.poll() is not None:
            raise RuntimeError(f"waiting for {what}: the process exited with {process.returncode}")
        if time.monotonic() > deadline:
            raise RuntimeError(f"waited {timeout:.0f} s for {what}")
        time.sleep(interval)


def wait_until(condition, seconds: float, what: str) -> None:
    """For a test's own checks: an AssertionError naming `what` when it does not come true in time."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {seconds:.0f} s for {what}")
        time.sleep(1)


def run_test(body, limit: float, passed: str) -> int:
    """Runs a live test's body under an overall time limit and turns its outcome into an exit
    status: 0 (printing `passed`), 77 for Skip with the reason, 1 for a failed check, a time-out,
    SIGTERM or a setup error. The test bed's own cleanup runs on every one of these paths."""
    signal.signal(signal.SIGALRM, _on_alarm)
    signal.signal(signal.SIGTERM, _on_terminate)
    signal.alarm(int(limit))
    try:
        body()
    except Skip as reason:
        print(f"SKIPPED: {reason}", file=sys.stderr)
        return SKIP
    except (AssertionError, RuntimeError, Timeout, KeyboardInterrupt) as error:
        print(f"FAILED: {error}", file=sys.stderr)
        return 1
    finally:
        signal.alarm(0)
    print(passed)
    return 0


# ---------------------------------------------------------------------------------------------
# aMule's files


def amule_settings(amule: Amule, extra: dict[str, dict[str, str]] | None) -> dict[str, dict[str, str]]:
    empty = ""
    settings = {
        "eMule": {
            "Nick": amule.nick,
            "Port": str(amule.port),
            "UDPPort": str(amule.port + 10),
            "Address": amule.host.ip,
            "Autoconnect": "1",
            "Reconnect": "1",
            "ConnectToED2K": "1",
            "ConnectToKad": "0",
            "FilterLanIPs": "0",
            "ParanoidFiltering": "0",
            "IPFilterAutoLoad": "0",
            "AddServerListFromServer": "0",
            "AddServerListFromClient": "0",
            "Serverlist": "0",
            "GeoIPEnabled": "0",
            "NewVersionCheck": "0",
            "Ed2kServersUrl": empty,
            "KadNodesUrl": empty,
            "GeoLiteCountryUpdateUrl": empty,
            "StatsServerURL": empty,
            "IPFilterURL": empty,
            # The test network is a bridge in memory: without these an upload runs at a few
            # kB/s per peer, and a download of a few hundred KiB takes a minute.
            "MaxUpload": "100000",
            "UploadCapacity": "100000",
            "MaxDownload": "0",
            "DownloadCapacity": "100000",
            "SlotAllocation": "10000",
        },
        "ExternalConnect": {
            "AcceptExternalConnections": "1",
            "ECAddress": "127.0.0.1",
            "ECPort": str(EC_PORT),
            "ECPassword": hashlib.md5(amule.password.encode()).hexdigest(),
            "IpFilterClients": "0",
            "IpFilterServers": "0",
        },
    }
    for section, values in (extra or {}).items():
        settings.setdefault(section, {}).update(values)
    return settings


def edit_conf(path: Path, settings: dict[str, dict[str, str]]) -> None:
    """Sets keys in an ini-style file by section, adding the ones that are not there."""
    lines = path.read_text(encoding="utf-8").splitlines()
    pending = {section: dict(values) for section, values in settings.items()}
    out: list[str] = []
    section = None

    def flush(current):
        for key, value in pending.pop(current, {}).items():
            out.append(f"{key}={value}")

    for line in lines:
        match = re.fullmatch(r"\[(.*)\]", line.strip())
        if match:
            flush(section)
            section = match.group(1)
            out.append(line)
            continue
        key = line.split("=", 1)[0]
        if section in pending and "=" in line and key in pending[section]:
            out.append(f"{key}={pending[section].pop(key)}")
        else:
            out.append(line)
    flush(section)
    for rest in list(pending):
        out.append(f"[{rest}]")
        flush(rest)
    path.write_text("\n".join(out) + "\n", encoding="utf-8")


def write_server_met(path: Path, ip: str, port: int) -> None:
    """A server list with the test server alone: header byte, count, then per server its address,
    port and a tag list holding its name."""
    name = b"Quorvex test server"
    tag = struct.pack("<BH", 0x02, 1) + b"\x01" + struct.pack("<H", len(name)) + name
    entry = socket.inet_aton(ip) + struct.pack("<HI", port, 1) + tag
    path.write_bytes(b"\xe0" + struct.pack("<I", 1) + entry)


# ---------------------------------------------------------------------------------------------
# Scenarios


@dataclass
class Options:
    nicks: list[str]
    sharer_nick: str = "Quorvex sharer"
    file_name: str = "quorvex-testbed.bin"
    file_size: int = 300 * 1024
    share_port: int = ED2K_PORT
    source: str | None = None  # IP:PORT handed out for the file instead of the sharer's own
    sharer_setup: list[str] = field(default_factory=list)
    gate: str | None = None
    obfuscation: bool = False
    out: str | None = None
    limit: float = 240
    expect_refused: list[str] = field(default_factory=list)
    keep: bool = False
    workdir: str | None = None
    seed: int | None = None
    from_offers: bool = False
    transparent_setup: bool = False


def transparent_setup(client_port: int | str) -> list[str]:
    """Shell lines, run in the sharer's namespace, that bring the client's replies back to a
    transparent gate in the same namespace: its packets from its ed2k port are marked, and marked
    packets are delivered locally instead of being sent to the peer's address."""
    return [
        "nft add table ip testbed",
        # Doubled braces: these lines go through the same field filling as the caller's.
        "nft add chain ip testbed output '{{ type route hook output priority mangle; }}'",
        f"nft add rule ip testbed output tcp sport {client_port} meta mark set 1",
        "ip rule add fwmark 1 lookup 100",
        "ip route add local 0.0.0.0/0 dev lo table 100",
    ]


def _expand(template: str, values: dict[str, str]) -> str:
    try:
        return template.format(**values)
    except (KeyError, IndexError, ValueError) as error:
        raise RuntimeError(f"{template!r}: unknown field {error} (known: {', '.join(sorted(values))})")


def run_scenario(kind: str, opts: Options) -> dict:
    started = time.monotonic()
    rng = random.Random(opts.seed)
    data = rng.randbytes(opts.file_size)
    file_hash = ed2k_hash(data)
    link = f"ed2k://|file|{opts.file_name}|{len(data)}|{file_hash}|/"
    report: dict = {"scenario": kind, "link": link, "clients": {}}
    with Testbed(workdir=opts.workdir, keep=opts.keep) as tb:
        capture = Path(opts.out).resolve() if opts.out else tb.workdir / "capture.pcap"
        if opts.out:
            capture.parent.mkdir(parents=True, exist_ok=True)
            capture.unlink(missing_ok=True)
        tb.start_capture(capture)
        # The sharer's address is known before its namespace exists: the server is host 2,
        # the sharer host 3.
        sharer_ip = f"{SUBNET}.3"
        source = opts.source or f"{sharer_ip}:{opts.share_port}"
        # aMule first offers its files to a server about a minute after it starts, whatever is done
        # to it, so by default the server hands out the sharer's address without waiting for that.
        overrides = {} if opts.from_offers and not opts.source else {file_hash: source}
        tb.start_server(obfuscation=opts.obfuscation, sources=overrides)
        sharer = tb.add_amule("sharer", opts.sharer_nick, port=opts.share_port, share={opts.file_name: data},
                              start=False)
        assert sharer.host.ip == sharer_ip
        values = {"sharer_ip": sharer_ip, "share_port": str(opts.share_port), "source": source,
                  "ns": sharer.host.ns, "workdir": str(tb.workdir), "server_ip": tb.hosts["server"].ip}
        setup = (transparent_setup(opts.share_port) if opts.transparent_setup else []) + opts.sharer_setup
        for line in setup:
            log(f"in {sharer.host.ns}: {_expand(line, values)}")
            tb.shell(sharer.host, _expand(line, values))
        if opts.gate:
            log(f"gate in {sharer.host.ns}: {_expand(opts.gate, values)}")
            tb.spawn(sharer.host, ["sh", "-c", "exec " + _expand(opts.gate, values)], "gate.log")
        tb.start_amule(sharer)
        tb.wait_shared(sharer, file_hash)
        tb.wait_connected(sharer)
        log(f"{opts.sharer_nick} shares {link}")
        downloaders = []
        for i, nick in enumerate(opts.nicks):
            downloaders.append(tb.add_amule(f"peer{i + 1}", nick))
        for amule in downloaders:
            tb.wait_connected(amule)
        if opts.from_offers:
            tb.wait_offered(sharer, file_hash, timeout=120)
        setup_seconds = time.monotonic() - started
        for amule in downloaders:
            amule.add(link)
        source_ip, source_port = source.rsplit(":", 1)
        watch = GreetingWatch(capture, (source_ip, int(source_port)), [a.host.ip for a in downloaders])
        deadline = started + opts.limit
        expected = [a for a in downloaders if a.nick not in opts.expect_refused]

        def finished() -> bool:
            if kind == "capture":
                return watch.done()
            # A downloader that is to be refused must at least have tried the source by then.
            refused = [a for a in downloaders if a not in expected]
            state = watch.poll()
            return all(a.has_file(opts.file_name, data) for a in expected) and all(
                state[a.host.ip].tried for a in refused)

        while not finished() and time.monotonic() < deadline:
            time.sleep(1)
        watch.poll()
        elapsed = time.monotonic() - started
        for amule in downloaders:
            greeting = watch.state[amule.host.ip]
            entry = {"ip": amule.host.ip, "tried": greeting.tried, "hello": greeting.hello,
                     "hello_answer": greeting.answer,
                     "obfuscated": greeting.obfuscated}
            if kind == "download":
                got = amule.has_file(opts.file_name, data)
                entry["complete"] = got
                entry["expected"] = amule.nick not in opts.expect_refused
                partial = list(amule.config.joinpath("Temp").glob("*.part"))
                # A part file is sparse: its allocated blocks, not its size, tell what has arrived.
                entry["bytes_on_disk"] = len(data) if got else sum(p.stat().st_blocks * 512 for p in partial)
                entry["ok"] = got == entry["expected"]
            else:
                entry["ok"] = greeting.done()
            report["clients"][amule.nick] = entry
        report["setup_seconds"] = round(setup_seconds, 1)
        report["seconds"] = round(elapsed, 1)
        report["timed_out"] = not finished()
        tb.stop_capture()
        report["capture"] = str(capture) if opts.out else None
        report["sharer"] = {"ip": sharer_ip, "port": opts.share_port, "source": source}
        report["server_events"] = len(tb.server_events())
        if opts.keep or opts.workdir:
            report["workdir"] = str(tb.workdir)
    report["ok"] = all(c["ok"] for c in report["clients"].values())
    return report


def _alive(pid: int) -> bool:
    """A killed harness stays a zombie until its parent reaps it; that counts as gone."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat.rsplit(")", 1)[1].split()[0] != "Z"


def clean(prefix: str = "qvtb") -> list[str]:
    """Removes what a test bed killed without warning left behind: namespaces of this prefix whose
    creating process is gone, after stopping the processes still running inside them, and its
    work folder."""
    listing = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    removed = []
    for ns in sorted({line.split()[0] for line in listing.splitlines() if line.strip()}):
        match = re.fullmatch(re.escape(prefix) + r"(\d+)-.+", ns)
        if not match or _alive(int(match.group(1))):
            continue
        pids = subprocess.run(["ip", "netns", "pids", ns], capture_output=True, text=True).stdout.split()
        for pid in pids:
            try:
                os.kill(int(pid), signal.SIGKILL)
            except ProcessLookupError:
                pass
        subprocess.run(["ip", "netns", "del", ns], capture_output=True)
        removed.append(ns)
    # The cgroups of a container the test bed booted (container.py).
    import container  # noqa: PLC0415 (the container module builds on this one)

    try:
        hierarchies = container.hierarchies()
    except Skip:
        hierarchies = []
    for hierarchy in hierarchies:
        for group in hierarchy.glob(f"{prefix}*-container"):
            match = re.fullmatch(re.escape(prefix) + r"(\d+)-container", group.name)
            if match and not _alive(int(match.group(1))):
                container.remove_cgroups(group.name)
                removed.append(str(group))
    for folder in Path(tempfile.gettempdir()).glob(f"{prefix}*-*"):
        match = re.fullmatch(re.escape(prefix) + r"(\d+)-[^/]+", folder.name)
        if match and folder.is_dir() and not _alive(int(match.group(1))):
            shutil.rmtree(folder, ignore_errors=True)
            removed.append(str(folder))
    return removed


def _on_alarm(signum, frame):
    raise Timeout("the overall time limit ran out")


def _on_terminate(signum, frame):
    raise KeyboardInterrupt(f"signal {signum}")


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Real aMule clients in network namespaces of the test's own.")
    sub = parser.add_subparsers(dest="command", required=True)
    for name, text in (("capture", "hellos from each downloader to the sharing client, captured"),
                       ("download", "each downloader fetches the whole shared file")):
        p = sub.add_parser(name, help=text)
        p.add_argument("--nick", action="append", required=True, help="a downloading client's nickname")
        p.add_argument("--out", help="where to write the capture of the bridge (pcap)")
        p.add_argument("--sharer-nick", default="Quorvex sharer")
        p.add_argument("--file-size", type=int, default=300 * 1024)
        p.add_argument("--file-name", default="quorvex-testbed.bin")
        p.add_argument("--seed", type=int, help="seed of the shared file's bytes")
        p.add_argument("--share-port", type=int, default=ED2K_PORT, help="the sharing client's ed2k port")
        p.add_argument("--source", metavar="IP:PORT",
                       help="address the server hands out for the file (a gate in front of the sharer)")
        p.add_argument("--sharer-setup", action="append", default=[], metavar="SHELL",
                       help="run in the sharer's namespace before it starts; {sharer_ip} {share_port} "
                            "{source} {ns} {workdir} {server_ip} are filled in")
        p.add_argument("--transparent-setup", action="store_true",
                       help="before --sharer-setup, the nftables mark and local route that bring the "
                            "sharer's replies back to a transparent gate in its namespace")
        p.add_argument("--gate", metavar="COMMAND", help="started in the sharer's namespace before the sharer, "
                       "stopped at the end (same fields as --sharer-setup); output in gate.log")
        p.add_argument("--obfuscation", action="store_true",
                       help="the server offers obfuscation and hands out sources with the user hash")
        p.add_argument("--from-offers", action="store_true",
                       help="hand out the sources the sharer offered (aMule offers a minute after start)")
        p.add_argument("--expect-refused", action="append", default=[], metavar="NICK",
                       help="(download) this downloader must not get the file")
        p.add_argument("--limit", type=float, default=240 if name == "download" else 180,
                       help="overall time limit in seconds")
        p.add_argument("--keep", action="store_true", help="keep the work folder (logs, configurations)")
        p.add_argument("--workdir", help="work folder to use (kept)")
    cleaner = sub.add_parser("clean", help="remove namespaces left by a test bed that was killed")
    cleaner.add_argument("--prefix", default="qvtb")
    args = parser.parse_args(argv)
    if args.command == "clean":
        if os.geteuid() != 0:
            print("SKIPPED: needs root", file=sys.stderr)
            return SKIP
        for ns in clean(args.prefix):
            print(f"removed {ns}")
        return 0
    opts = Options(nicks=args.nick, sharer_nick=args.sharer_nick, file_name=args.file_name,
                   file_size=args.file_size, share_port=args.share_port, source=args.source,
                   sharer_setup=args.sharer_setup, gate=args.gate, obfuscation=args.obfuscation, out=args.out,
                   limit=args.limit, expect_refused=args.expect_refused, keep=args.keep, workdir=args.workdir,
                   seed=args.seed, from_offers=args.from_offers,
                   transparent_setup=args.transparent_setup)
    signal.signal(signal.SIGALRM, _on_alarm)
    signal.signal(signal.SIGTERM, _on_terminate)
    signal.signal(signal.SIGHUP, _on_terminate)
    # The scenario stops waiting at the limit; this stops a setup step that hangs, 30 s later.
    # Either way the exception unwinds through the test bed, which removes what it made.
    signal.alarm(int(opts.limit) + 30)
    try:
        report = run_scenario(args.command, opts)
    except Skip as reason:
        print(f"SKIPPED: {reason}", file=sys.stderr)
        return SKIP
    except (Timeout, KeyboardInterrupt, RuntimeError) as error:
        print(f"FAILED: {error}", file=sys.stderr)
        return 1
    finally:
        signal.alarm(0)
    print(json.dumps(report, ensure_ascii=False, indent=2))
    return 0 if report["ok"] else 1


if __name__ == "__main__":
    sys.exit(main())
