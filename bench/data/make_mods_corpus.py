#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
"""Writes the third benchmark corpus, bench/data/mods/: 3,000 (mod string, client version) rows
in the shapes clients send, made up for this project from a fixed seed, each row tagged with its
shape so that the benchmark measures every shape on its own as well as the whole. About 95 % of
the rows are clean; the rest hold something that a rule answers.

The mix of shapes, as a share of the rows (SHAPES below):

  plain      28 %  a mod name and its version: "Name 1.2b", "Name-12.1", "Name 13.5.9",
                   "Name v46b9", "Name 3.51"
  stage       6 %  a word after the version: "Name 1.2 beta", "Name 3.1 final", "Name 2.0 RC1"
  glued       7 %  a name glued to the client's own: "zKavoXtreme 1.0", "NeozKavo 2.1b"
  morph       8 %  the Morph family ("MorphXT 12.0", "Morph 3.1"): opens the Morph rule's gate
  eastshare   4 %  "EastShare 13.0": opens the EastShare rule's gate
  nuvark      4 %  "Nuvark 4.4": the Nuvark bracket test, and the patterns built on the name
  stock       7 %  names that patterns build on: "ScarAngel 4.1", "DreaMule 3.0", "NeoMule 5.1",
                   "Stulle 2.4", "easyMule 1.1.7"
  non-ascii   6 %  names in other scripts and with accents: "Hélène 2.1", "Мод 1.2", "极速 3.0"
  long        5 %  several words, versions and dates: "Xtreme 8.5c final build 1205 Tessellate"
  short       3 %  at most six units: "beba", "X1", "Mod 1"
  brackets    1 %  brackets and parentheses, which the scheme refuses: "[Name] 1.2", "Name (1.2)"
  spaces      3 %  doubled spaces and hyphens: "Name  1.2", "Name - 1.2"
  empty      15 %  no mod string at all
  flagged     3 %  texts that a rule answers, beside client versions as clients send them

The client versions are spelled as clients spell them ("zKavo v0.50a", "zKavo Compat v0.51",
"lphant v3.51", "aKavo v2.3.1", "Shareaza v2.4.5.0"). Same file format as the first corpus (see
make_corpus.py), with the shape as a third field.

Run from anywhere: python3 bench/data/make_mods_corpus.py (rewrites bench/data/mods/).
"""
import os
import random
import sys

sys.dont_write_bytecode = True  # nothing but the corpus is written beside the script
from make_corpus import write as write_beside  # noqa: E402
from make_traffic_corpus import GLUED, MOD_HITS  # noqa: E402

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mods")
R = random.Random(35)
COUNT = 3000

# Names that no pattern builds on.
PLAIN = ["Xtreme", "Spark", "Corvid", "Kestrel", "Amber", "Vireo", "Lumen", "Quill", "iONiX", "beba", "Peace",
         "Tessellate", "Brightfeather", "NetF", "Sivka", "Mephisto", "X-Mod", "RaJiL", "Heron", "Cobalt"]
# Names that patterns build on: words of the trade that many rules add to.
STOCK = ["ScarAngel", "Magic Angel", "DreaMule", "NeoMule", "Stulle", "easyMule", "SuperMule"]
MORPH = ["MorphXT", "MorphXT", "Morph", "MorphCA"]
STAGES = ["beta", "Beta", "alpha", "final", "RC1", "Final"]
NON_ASCII = ["H\u00e9l\u00e8ne", "\u00c6r\u00f8", "J\u00fcrgen", "Se\u00f1or", "M\u00f6rk\u00f6", "\u00d1and\u00fa",
             "\u041c\u043e\u0434", "\u0420\u0430\u043a\u0435\u0442\u0430", "\u0417\u0432\u0435\u0437\u0434\u0430",
             "\u7535\u9a74", "\u6781\u901f", "\u98de\u9e70", "\u0394\u03ad\u03bb\u03c4\u03b1"]
SHORT = ["beba", "X1", "Mod 1", "NetF", "Q 2", "Ab 1.0"]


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


def named(name):
    return name + ("-" if R.random() < 0.25 else " ") + version()


def long_modstring():
    words = [R.choice(PLAIN), version(), R.choice(STAGES), "build", str(R.randint(100, 9999)), R.choice(PLAIN)]
    if R.random() < 0.5:
        words += [version(), "%d%02d%02d" % (R.randint(2006, 2010), R.randint(1, 12), R.randint(1, 28))]
    return " ".join(words)


SHAPES = [  # name, share, make
    ("plain", 0.28, lambda: named(R.choice(PLAIN))),
    ("stage", 0.06, lambda: "%s %s %s" % (R.choice(PLAIN), version(), R.choice(STAGES))),
    ("glued", 0.07, lambda: named(R.choice(GLUED))),
    ("morph", 0.08, lambda: named(R.choice(MORPH))),
    ("eastshare", 0.04, lambda: named("EastShare")),
    ("nuvark", 0.04, lambda: named("Nuvark")),
    ("stock", 0.07, lambda: named(R.choice(STOCK))),
    ("non-ascii", 0.06, lambda: named(R.choice(NON_ASCII))),
    ("long", 0.05, long_modstring),
    ("short", 0.03, lambda: R.choice(SHORT)),
    ("brackets", 0.01, lambda: R.choice(["[%s] %s", "%s [%s]", "%s (%s)"]) % (R.choice(PLAIN), version())),
    ("spaces", 0.03, lambda: R.choice(["%s  %s", "%s - %s", "%s %s  beta"]) % (R.choice(PLAIN), version())),
    ("empty", 0.15, lambda: ""),
    ("flagged", 0.03, None),
]
assert abs(sum(share for _, share, _ in SHAPES) - 1) < 1e-9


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
    for name, share, make in SHAPES:
        for _ in range(round(share * COUNT)):
            if make is None:
                m, v = R.choice(MOD_HITS)
                rows.append((m, v or client_version(), name))
            else:
                rows.append((make(), client_version(), name))
    R.shuffle(rows)  # so that no shape runs in one stretch that a predictor learns
    write_beside(os.path.join("mods", "modstrings.txt"), "mod string, client version, shape", rows)


if __name__ == "__main__":
    main()
