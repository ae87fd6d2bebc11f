#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
"""Decodes and judges an aMule capture and checks both against expected.py.

    check_capture.py --decoder QUORVEX_ED2K --check QUORVEX_CHECK [--fixture] CAPTURE...

With --fixture every record must be the row of the fixture table at its place (peer, packet,
name, hash); without it (a live capture) the records must be the hellos of the nicknames of the
table, each once, and the sharer's hello answers. Every record must carry the aMule version and
tags, its info packet's tags (a live capture may end before an info packet came), and an ISO
8601 time. `quorvex-ed2k judge` must write exactly what `decode | quorvex-check`
writes, and each record's verdicts must be those of the table.
"""

from __future__ import annotations

import argparse
import json
import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import expected  # noqa: E402

TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z$")
EXPORTS = ("QVZCheckUsername_Soft", "QVZCheckUsername_Hard", "QVZCheckModstring_Soft", "QVZCheckModstring_Hard",
           "QVZCheckNameAndHashAndMod")


def run(argv: list[str], stdin: bytes | None = None) -> tuple[int, bytes]:
    done = subprocess.run(argv, input=stdin, capture_output=True)
    return done.returncode, done.stdout


def check(args, capture: str) -> list[str]:
    errors: list[str] = []
    status, decoded = run([args.decoder, "decode", "--quiet", capture])
    if status != 0:
        errors.append(f"decode exited {status}")
    records = [json.loads(line) for line in decoded.decode().splitlines()]

    if args.fixture:
        got = [(r["peer"], r["packet"], r.get("name"), r["hash"]) for r in records]
        if got != expected.FIXTURE:
            errors.append(f"records {got} are not the fixture table {expected.FIXTURE}")
    else:
        hellos = sorted(r.get("name") for r in records if r["packet"] == "hello")
        if hellos != sorted(expected.NICKS):
            errors.append(f"hellos from {hellos}, expected {sorted(expected.NICKS)}")
        answers = {r.get("name") for r in records if r["packet"] == "hello-answer"}
        if answers != {"Quorvex sharer"}:
            errors.append(f"hello answers from {answers}")
    for r in records:
        where = f"{r['peer']} {r.get('name')!r}"
        if r["version"] != expected.AMULE_VERSION or r["hello_tags"] != expected.AMULE_HELLO_TAGS:
            errors.append(f"{where}: version {r['version']!r}, hello tags {r['hello_tags']}")
        # A live capture may stop once the hellos are in, before an info packet came.
        if r.get("info_tags") != expected.AMULE_INFO_TAGS and (args.fixture or "info_tags" in r):
            errors.append(f"{where}: info tags {r.get('info_tags')}")
        if not re.fullmatch(r"[0-9A-F]{32}", r["hash"]) or not TIME.match(r["time"]) or r["mod"] != "":
            errors.append(f"{where}: hash {r['hash']}, time {r['time']}, mod {r['mod']!r}")

    status, judged = run([args.decoder, "judge", "--quiet", capture])
    if status != 0:
        errors.append(f"judge exited {status}")
    _, piped = run([args.check], decoded)
    if judged != piped:
        errors.append("judge and decode | quorvex-check disagree")
    verdicts = [json.loads(line) for line in judged.decode().splitlines()]
    if len(verdicts) != len(records):
        errors.append(f"{len(verdicts)} verdict lines for {len(records)} records")
    for record, verdict in zip(records, verdicts):
        want = expected.VERDICTS.get(record.get("name"), {})
        got = {name: verdict.get(name) for name in EXPORTS if verdict.get(name) is not None}
        if got != want:
            errors.append(f"{record.get('name')!r}: verdicts {got}, expected {want}")
        if any(verdict.get("QVZCheckHelloTag", [])) or any(verdict.get("QVZCheckInfoTag", [])):
            errors.append(f"{record.get('name')!r}: a tag verdict {verdict}")
    return errors


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--decoder", required=True)
    parser.add_argument("--check", required=True, help="the quorvex-check program")
    parser.add_argument("--fixture", action="store_true", help="compare with the fixture table row by row")
    parser.add_argument("captures", nargs="+")
    args = parser.parse_args()
    failed = False
    for capture in args.captures:
        errors = check(args, capture)
        for error in errors:
            print(f"{capture}: {error}", file=sys.stderr)
        print(f"{capture}: {'FAILED' if errors else 'decoded and judged as the table says'}")
        failed = failed or bool(errors)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
