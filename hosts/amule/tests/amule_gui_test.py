#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2027 The Quorvex developers
# SPDX-License-Identifier: GPL-2.0-or-later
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
"""aMule's GUI client from the packages of build-amule-host.sh --packages, started under Xvfb with
the library configured: it loads it and writes its start line, as the daemon does.

The client runs as nobody (as root it stops at a warning box), in a network namespace of the
test's own with its loopback alone, its files in a folder of the test's own; everything is
removed on every exit path. Exits 77 with the reason where the machine cannot run it.
"""

from __future__ import annotations

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SKIP = 77


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--packages", required=True, help="the folder of the built .debs")
    parser.add_argument("--library", required=True, help="the library the client loads")
    parser.add_argument("--limit", type=float, default=90, help="seconds to wait for the line")
    args = parser.parse_args()
    debs = sorted(Path(args.packages).glob("amule_*.deb"))
    if os.geteuid() != 0:
        print("SKIPPED: needs root for a network namespace", file=sys.stderr)
        return SKIP
    for tool in ("ip", "xvfb-run", "setpriv", "dpkg-deb"):
        if not shutil.which(tool):
            print(f"SKIPPED: {tool} is missing", file=sys.stderr)
            return SKIP
    if not debs:
        print(f"SKIPPED: no amule_*.deb in {args.packages}: run tools/build-amule-host.sh --packages", file=sys.stderr)
        return SKIP

    work = Path(tempfile.mkdtemp(prefix="qvgui-"))
    ns = f"qvgui{os.getpid()}"
    process = None
    try:
        subprocess.run(["dpkg-deb", "-x", str(debs[0]), str(work / "root")], check=True)
        # A copy the client's user can read, wherever the build lies.
        library = work / "lib" / Path(args.library).resolve().name
        library.parent.mkdir()
        shutil.copy(Path(args.library).resolve(), library)
        config = work / "config"
        config.mkdir()
        (config / "lastversion").write_text("2.3.3\n")  # no first-run box for this version
        (config / "amule.conf").write_text(
            "[eMule]\nNick=Quorvex GUI\nPort=4662\nUDPPort=4672\nConnectToED2K=0\nConnectToKad=0\nAutoconnect=0\n"
            "NewVersionCheck=0\nEd2kServersUrl=\nKadNodesUrl=\nIPFilterURL=\nIPFilterAutoLoad=0\n"
            f"[Quorvex]\nLibrary={library}\nCheck=hard\n", encoding="utf-8")
        for path in [work, *work.rglob("*")]:
            os.chown(path, 65534, 65534, follow_symlinks=False)
        subprocess.run(["ip", "netns", "add", ns], check=True, capture_output=True)
        subprocess.run(["ip", "-n", ns, "link", "set", "lo", "up"], check=True)
        process = subprocess.Popen(
            ["ip", "netns", "exec", ns, "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env",
             f"HOME={work}", "xvfb-run", "-a", "-s", "-screen 0 1024x768x24", str(work / "root/usr/bin/amule"),
             f"--config-dir={config}"],
            stdin=subprocess.DEVNULL, stdout=open(work / "amule.out", "wb"), stderr=subprocess.STDOUT,
            start_new_session=True, env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8"})
        logfile = config / "logfile"
        wanted = f"Quorvex: loaded {library} (rule set 41), hard checks"
        deadline = time.monotonic() + args.limit
        while time.monotonic() < deadline:
            text = logfile.read_text(encoding="utf-8", errors="replace") if logfile.exists() else ""
            lines = [x for x in text.splitlines() if "Quorvex: " in x]
            if lines:
                if len(lines) == 1 and wanted in lines[0]:
                    print(f"aMule's GUI client: {lines[0].strip()}")
                    print("aMule GUI client test passed")
                    return 0
                print(f"FAILED: the GUI client's lines: {lines}", file=sys.stderr)
                return 1
            if process.poll() is not None:
                break
            time.sleep(0.5)
        print(f"FAILED: no start line from the GUI client in {args.limit:.0f} s; it wrote: "
              f"{(work / 'amule.out').read_text(errors='replace')[-2000:]}", file=sys.stderr)
        return 1
    finally:
        if process is not None and process.poll() is None:
            os.killpg(process.pid, signal.SIGTERM)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        subprocess.run(["ip", "netns", "del", ns], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
