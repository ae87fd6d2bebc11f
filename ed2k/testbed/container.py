# SPDX-FileCopyrightText: 2027 The Quorvex developers
# SPDX-License-Identifier: MIT
"""A Debian system booted with systemd as PID 1 inside a host of the test bed, for the packages'
own test: the packages installed into a clean root as an operator installs them, then the root
booted with systemd-nspawn in the host's network namespace, so that a service in it and a client
in the host share one network stack, as on one real machine.

    with testbed.Testbed() as tb:
        a = tb.add_amule("sharer", "A", start=False)
        box = container.Container(tb, a.host, [libquorvex1_deb, ...])   # installs, boots
        box.run(["systemctl", "enable", "--now", "quorvex-gate"])
        box.path("/etc/quorvex/gate.conf")                            # a file inside, from here

The clean root is made once by mmdebstrap (minbase with systemd, dbus and libnss-systemd, from
this machine's apt sources and settings) and cached by key (QUORVEX_CONTAINER_CACHE, default
~/.cache/quorvex/container-root); each container is an overlay of it whose changes live on a tmpfs,
so every run starts clean and the cached root is never written. Everything a container makes goes
with it, on every exit path the test bed's own cleanup takes: its mounts are made in a mount
namespace of its own (container.sh), its processes are in cgroups of the test bed's own name,
which are emptied and removed, and `testbed.py clean` removes those of a test bed killed outright.
"""

from __future__ import annotations

import fcntl
import hashlib
import os
import shutil
import signal
import subprocess
import time
from pathlib import Path

import testbed

HERE = Path(__file__).resolve().parent
INCLUDE = ["systemd", "systemd-sysv", "dbus", "libnss-systemd"]
# Timers of the clean root that would reach out to the archive from inside the test's network.
MASKED = ["apt-daily.timer", "apt-daily-upgrade.timer"]
CGROUP_ROOT = Path("/sys/fs/cgroup")


def needs() -> None:
    """Skips with the reason where this machine cannot boot a container."""
    for tool, package in (("systemd-nspawn", "systemd-container"), ("mmdebstrap", "mmdebstrap"),
                          ("unshare", "util-linux"), ("nsenter", "util-linux")):
        if not shutil.which(tool):
            raise testbed.Skip(f"{tool} is missing (Debian package {package})")


def hierarchies() -> list[Path]:
    """The cgroup hierarchies a container's processes are put into: the unified one (cgroup2)
    and, where cgroups are hybrid, systemd's named v1 hierarchy beside it."""
    if (CGROUP_ROOT / "cgroup.controllers").exists():
        return [CGROUP_ROOT]
    found = [CGROUP_ROOT / name for name in ("unified", "systemd") if (CGROUP_ROOT / name / "cgroup.procs").exists()]
    if not found:
        raise testbed.Skip("no cgroup hierarchy for a container (/sys/fs/cgroup/unified or a cgroup2 mount)")
    return found


def remove_cgroups(name: str) -> None:
    """Ends every process left in the named cgroups and removes them, deepest first."""
    for hierarchy in hierarchies():
        top = hierarchy / name
        if not top.exists():
            continue
        for _ in range(50):
            pids = [int(pid) for procs in top.rglob("cgroup.procs") for pid in procs.read_text().split()]
            if not pids:
                break
            for pid in pids:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.1)
        for folder in sorted((p for p in top.rglob("*") if p.is_dir()), key=lambda p: len(p.parts), reverse=True):
            folder.rmdir()
        top.rmdir()


def _apt_settings() -> tuple[list[Path], list[Path]]:
    """This machine's apt sources and settings, which the clean root gets too: it fetches from
    where and how this machine does."""
    etc = Path("/etc/apt")
    sources = ([etc / "sources.list"] if (etc / "sources.list").is_file() else []) + sorted(
        p for p in (etc / "sources.list.d").glob("*") if p.suffix in (".list", ".sources"))
    settings = ([etc / "apt.conf"] if (etc / "apt.conf").is_file() else []) + sorted(
        p for p in (etc / "apt.conf.d").glob("*") if p.is_file())
    return sources, settings


def clean_root() -> Path:
    """The cached clean root, made by mmdebstrap if this key has none yet."""
    cache = Path(os.environ.get("QUORVEX_CONTAINER_CACHE") or
                 Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache") / "quorvex" / "container-root")
    cache.mkdir(parents=True, exist_ok=True)
    suite = next((line.split("=", 1)[1].strip().strip('"') for line in Path("/etc/os-release").read_text().splitlines()
                  if line.startswith("VERSION_CODENAME=")), "stable")
    sources, settings = _apt_settings()
    version = subprocess.run(["mmdebstrap", "--version"], capture_output=True, text=True).stdout.strip()
    key = hashlib.sha256("\n".join([version, suite, ",".join(INCLUDE), ",".join(MASKED)] +
                                   [f"{p}\n{p.read_text(errors='replace')}" for p in sources + settings])
                         .encode()).hexdigest()[:16]
    root = cache / key
    with open(cache / "lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)  # one build at a time per cache
        if (root / "etc" / "os-release").exists():
            return root
        building = cache / f"{key}.new"
        shutil.rmtree(building, ignore_errors=True)
        testbed.log(f"making the clean root {key} ({suite}, minbase with {', '.join(INCLUDE)})")
        argv = ["mmdebstrap", "--quiet", "--variant=minbase", f"--include={','.join(INCLUDE)}",
                *[f"--aptopt={p}" for p in settings],
                f"--customize-hook=systemctl --root=\"$1\" mask {' '.join(MASKED)}",
                suite, str(building), *map(str, sources)]
        result = subprocess.run(argv, capture_output=True, text=True, timeout=600)
        if result.returncode != 0:
            shutil.rmtree(building, ignore_errors=True)
            raise RuntimeError(f"mmdebstrap exited {result.returncode}: {result.stderr.strip()[-3000:]}")
        building.rename(root)
        # Keep the two newest roots.
        roots = sorted((p for p in cache.iterdir() if p.is_dir() and not p.name.endswith(".new")),
                       key=lambda p: p.stat().st_mtime, reverse=True)
        for old in roots[2:]:
            shutil.rmtree(old, ignore_errors=True)
        return root


class Container:
    """A clean root with the given packages installed, booted inside a host's network namespace.
    Stopped by stop() or by the test bed's close(), before the namespaces go."""

    def __init__(self, tb: testbed.Testbed, host: testbed.Host, packages: list[Path], boot_seconds: float = 120):
        needs()
        self.tb = tb
        self.host = host
        self.cgroup = f"{tb.tag}-container"
        self.work = tb.workdir / "container"
        self.work.mkdir()
        self.leader: int | None = None
        root = clean_root()
        self.log = self.work / "container.log"
        groups = [h / self.cgroup for h in hierarchies()]
        for group in groups:
            group.mkdir()
        tb.at_close(self.stop)

        def own_cgroups() -> None:
            # nspawn puts its payload/ and supervisor/ cgroups below the one it starts in.
            for group in groups:
                (group / "cgroup.procs").write_text(str(os.getpid()))

        out = open(self.log, "ab")
        try:
            self.process = subprocess.Popen(
                ["unshare", "--mount", "--propagation", "private", "sh", str(HERE / "container.sh"), str(root),
                 str(self.work), f"/run/netns/{host.ns}", *map(str, packages)],
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, preexec_fn=own_cgroups)
        finally:
            out.close()
        started = time.monotonic()
        testbed.wait_for(self._find_leader, 300, "the packages to install and the container to start", self.process)
        installed = time.monotonic()
        state = ""

        def booted() -> bool:
            nonlocal state
            state = self.run(["systemctl", "is-system-running"], check=False).stdout.strip()
            return state in ("running", "degraded")

        testbed.wait_for(booted, boot_seconds, "the container to boot", self.process, interval=0.2)
        if state == "degraded":
            failed = self.run(["systemctl", "--failed", "--no-legend", "--plain"], check=False).stdout.strip()
            testbed.log(f"container degraded: {failed}")
        testbed.log(f"container: installed in {installed - started:.1f} s, booted in {time.monotonic() - installed:.1f} s "
                    f"({state})")

    def _find_leader(self) -> bool:
        """The container's PID 1: the process of its cgroups that is 1 in its own PID namespace."""
        for procs in (hierarchies()[0] / self.cgroup).rglob("cgroup.procs"):
            for pid in procs.read_text().split():
                try:
                    status = Path(f"/proc/{pid}/status").read_text()
                except OSError:
                    continue
                nspid = next((line.split()[1:] for line in status.splitlines() if line.startswith("NSpid:")), [])
                if len(nspid) > 1 and nspid[-1] == "1":
                    self.leader = int(pid)
                    return True
        return False

    def run(self, argv: list[str], check: bool = True, timeout: float = 120,
            input: str | None = None) -> subprocess.CompletedProcess:
        """Runs a command inside the container, in all of its namespaces, root and folder."""
        if self.leader is None:
            raise RuntimeError("the container has not started")
        command = ["nsenter", "-t", str(self.leader), "-m", "-u", "-i", "-n", "-p", "-C", "-r", "-w",
                   "env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C.UTF-8", *argv]
        try:
            result = subprocess.run(command, capture_output=True, text=True, timeout=timeout, input=input)
        except subprocess.TimeoutExpired as error:
            raise RuntimeError(f"in the container: {' '.join(argv)} ran out of its {timeout:.0f} s") from error
        if check and result.returncode != 0:
            raise RuntimeError(f"in the container: {' '.join(argv)} exited {result.returncode}: "
                               f"{(result.stderr or result.stdout).strip()[-2000:]}")
        return result

    def path(self, inside: str) -> Path:
        """A path inside the container, as this process reaches it (through its PID 1's root)."""
        return Path(f"/proc/{self.leader}/root") / inside.lstrip("/")

    def stop(self, grace: float = 60) -> None:
        """Halts the container (SIGTERM to nspawn), then ends whatever is left in its cgroups and
        removes them; its mounts went with its mount namespace."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(grace)
            except subprocess.TimeoutExpired:
                testbed.log("the container did not halt in time: its processes are killed")
        remove_cgroups(self.cgroup)
        if self.process.poll() is None:
            self.process.wait(10)
        self.leader = None
