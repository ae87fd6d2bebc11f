#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2027 The Quorvex developers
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
"""Writes the first patch of the series, which adds the host's files (hosts/amule/src/) to aMule's
src/, from those files: they are edited, built and tested where they are, and the patch that
carries them into Debian's tree is made from them.

    make_files_patch.py            rewrite patches/0001-add-the-quorvex-host.patch
    make_files_patch.py --check    exit 1, saying so, when the patch is not what the files make
"""

import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
PATCH = HERE / "patches" / "0001-add-the-quorvex-host.patch"
HEADER = """\
Description: The Quorvex host: its files
 QuorvexHost.cpp loads the Quorvex library (path in amule.conf, [Quorvex] Library=), checks its
 major version and exports, and judges each peer's hello, extended info and chat messages with
 it; QuorvexJudge.h holds the order of the checks and the Ban= rule, QuorvexText.h the text
 conversion and the log-line escaping, QuorvexBans.* the bans kept in the gate's ban journal.
 Nothing is built or called without --enable-quorvex (the next patch).
Author: The Quorvex developers
Forwarded: not-needed
Last-Update: 2027-01-03
SPDX-FileCopyrightText: 2027 The Quorvex developers
SPDX-License-Identifier: GPL-2.0-or-later
---
"""


def patch_text() -> str:
    out = [HEADER]
    for path in sorted((HERE / "src").iterdir()):
        lines = path.read_text(encoding="utf-8").splitlines(keepends=True)
        if lines and not lines[-1].endswith("\n"):
            raise SystemExit(f"{path}: no newline at the end")
        out.append(f"--- /dev/null\n+++ b/src/{path.name}\n@@ -0,0 +1,{len(lines)} @@\n")
        out.extend("+" + line for line in lines)
    return "".join(out)


def main() -> int:
    text = patch_text()
    if sys.argv[1:] == ["--check"]:
        if not PATCH.exists() or PATCH.read_text(encoding="utf-8") != text:
            print(f"{PATCH.relative_to(HERE.parents[1])} is not what hosts/amule/src/ makes: "
                  f"run {Path(__file__).relative_to(HERE.parents[1])}", file=sys.stderr)
            return 1
        return 0
    PATCH.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
