#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
"""Writes the third benchmark corpus, bench/data/mods/: 2,000 (mod string, client version) rows
where nearly every mod string is a real one (85 % non-empty), made up for this project from a
fixed seed. The other corpora have many empty mod strings, which cost the mod-string
classifiers almost nothing; here each call reads a mod name and a version in the shapes clients
send ("Name 1.2b", "Name-12.1", "Name 13.5.9", "Name v46b9", a few with brackets or a "beta"
word), beside client versions as clients spell them ("zKavo v0.50a", "lphant v3.51"). About 3 %
of the rows hold something that a rule answers.

Same file format as the first corpus (see make_corpus.py). Only the mod-string classifiers are
measured on it; nicknames and chat stay with the other two corpora.

Run from anywhere: python3 bench/data/make_mods_corpus.py (rewrites bench/data/mods/).
"""
import os
import random
import sys

sys.dont_write_bytecode = True  # nothing but the corpus is written beside the script
from make_corpus import write as write_beside  # noqa: E402
from make_traffic_corpus import GLUED, MOD_HITS, MOD_NAMES  # noqa: E402

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mods")
R = random.Random(27)
COUNT = 2000
NON_EMPTY = 0.85
FLAGGED = 0.03

# Words that some mods put after the version, and the brackets a few put around a part of it.
STAGES = ["beta", "Beta", "alpha", "final", "RC1"]
BRACKETED = ["[{n}] {v}", "{n} [{v}]", "{n} ({v})", "[{n}]-{v}"]


def version():
    f = R.random()
    if f < 0.28:
        return "%d.%d%s" % (R.randint(0, 14), R.randint(0, 9), R.choice("abcdef"))  # 1.2b
    if f < 0.48:
        return "%d.%d" % (R.randint(0, 19), R.randint(0, 9))  # 12.1
    if f < 0.66:
        return "%d.%d.%d" % (R.randint(0, 14), R.randint(0, 9), R.randint(0, 9))  # 13.5.9
    if f < 0.80:
        return "v%d%s%d" % (R.randint(1, 60), R.choice("abcdef"), R.randint(1, 9))  # v46b9
    return "%d.%02d" % (R.randint(0, 9), R.randint(0, 99))  # 3.51


def modstring():
    name = R.choice(GLUED) if R.random() < 0.12 else R.choice(MOD_NAMES)
    f = R.random()
    if f < 0.06:
        return R.choice(BRACKETED).format(n=name, v=version())
    if f < 0.14:
        return "%s %s %s" % (name, version(), R.choice(STAGES))
    separator = "-" if f < 0.40 else " "
    return name + separator + version()


def client_version():
    f = R.random()
    if f < 0.45:
        return "zKavo v0.%d%s" % (R.choice([47, 48, 49, 50, 50, 50, 51]), R.choice("abc"))
    if f < 0.65:
        return "zKavo Compat v0.%d" % R.choice([50, 51, 51, 52])
    if f < 0.78:
        return "lphant v3.%d" % R.choice([50, 51, 51, 52])
    if f < 0.90:
        return "aKavo v2.%d.%d" % (R.randint(0, 3), R.randint(0, 9))
    return "Shareaza v2.%d.%d.0" % (R.randint(0, 7), R.randint(0, 5))


def main():
    os.makedirs(HERE, exist_ok=True)
    rows = []
    for _ in range(COUNT):
        if R.random() < FLAGGED:
            m, v = R.choice(MOD_HITS)
            rows.append((m, v or client_version()))
        elif R.random() < (NON_EMPTY - FLAGGED) / (1 - FLAGGED):  # every flagged row has a mod string
            rows.append((modstring(), client_version()))
        else:
            rows.append(("", client_version()))
    write_beside(os.path.join("mods", "modstrings.txt"), "mod string, client version", rows)


if __name__ == "__main__":
    main()
