#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
"""Writes the benchmark corpus: peer data of the kinds the classifiers see, made up for this
project from a fixed seed. Most records are ordinary; a few per cent hold something that a rule
answers. One record per line, fields separated by a tab, with non-printing and non-ASCII units
written as \\uXXXX so that the files stay plain ASCII.

Run from anywhere: python3 bench/data/make_corpus.py (rewrites the files beside this script).
"""
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
R = random.Random(41)

FIRST = ["anna", "marco", "peter", "julia", "tom", "lena", "nils", "sofia", "ivan", "mei", "ali", "kai",
         "sven", "eva", "omar", "lucia", "jan", "yuki", "ben", "nora", "paul", "ida", "leo", "mia", "Jürgen",
         "Ørjan", "Zoë", "Şeyma", "Inés", "François", "Ильяс", "Дарья", "李明", "王芳", "Σοφία", "Håkon"]
WORDS = ["wolf", "shadow", "music", "movies", "retro", "pixel", "storm", "lucky", "blue", "sun", "night",
         "tiger", "coffee", "jazz", "ninja", "rock", "dream", "star", "fox", "river", "green", "delta",
         "echo", "nova", "zen", "byte", "turbo", "silver", "iron", "maple", "sky", "flux", "orbit"]
TLDS = ["de", "it", "fr", "es", "pl", "nl", "se", "at", "ch", "ru", "cn", "br"]


def cap(w):
    return w[:1].upper() + w[1:]


def nickname():
    f = R.random()
    a, b = R.choice(WORDS), R.choice(WORDS)
    n = R.choice(FIRST)
    if f < 0.18:
        return n + str(R.randint(1, 99999))
    if f < 0.30:
        return cap(a) + "_" + cap(b)
    if f < 0.40:
        return "[" + R.choice(["CHN", "DE", "ITA", "ES", "PL", "FR", "RU", "BR"]) + "]" + n
    if f < 0.48:
        return n + "." + R.choice(TLDS)
    if f < 0.56:
        return "xX" + cap(a) + "Xx"
    if f < 0.66:
        return cap(n) + " " + cap(R.choice(FIRST))
    if f < 0.74:
        return a + b + str(R.randint(1, 99))
    if f < 0.80:
        return cap(a) + "-" + cap(b) + " " + "[" + R.choice(["Clan", "Team", "Crew", "Gang"]) + "]"
    if f < 0.86:
        return n + "@" + a + "." + R.choice(TLDS)
    if f < 0.92:
        return cap(a) + cap(b) + cap(R.choice(WORDS))
    return "«" + cap(a) + "» " + n


NAME_HITS = ["Ketamine_" + "{w}", "[ePlus]{w}[ePlus]", "MUSE", "{w}qobfxb", "ZZ-R {w}", "TUOTU {w}",
             "{w}@ Raptor", "PlayMule {w}", "{w} mkp2p", "DONKEY2007", "{w}MOYAM", "a\u0001b\u0002{w}",
             "v{w}:com x", "[KOREA] {w}", "{w} [TEC]", "Titandonkey {w}"]


def nickname_hit():
    return R.choice(NAME_HITS).format(w=R.choice(WORDS))


MODS = ["MorphXT", "ScarAngel", "Nuvark", "EastShare", "StullzKavo", "DreaMule", "X-Mod", "RaJiL", "Quill",
        "Brightfeather", "Lumen", "NeoPeer", "Spark", "Corvid", "Tessellate", "Kestrel", "Amber", "Vireo"]


def version():
    f = R.random()
    if f < 0.4:
        return "%d.%d" % (R.randint(0, 14), R.randint(0, 9))
    if f < 0.6:
        return "%d.%d%s" % (R.randint(0, 9), R.randint(0, 99), R.choice("abcdef"))
    if f < 0.75:
        return "v%d.%d" % (R.randint(0, 9), R.randint(0, 9))
    if f < 0.85:
        return "%d.%d beta" % (R.randint(0, 3), R.randint(0, 9))
    return "%d.%d.%d" % (R.randint(0, 3), R.randint(0, 9), R.randint(0, 9))


def client_version():
    f = R.random()
    if f < 0.55:
        return "zKavo v0.%d%s" % (R.choice([47, 48, 49, 50, 50, 50, 51]), R.choice("abc"))
    if f < 0.75:
        return "zKavo Compat v2.%d.%d" % (R.choice([2, 2, 3, 3, 3, 4]), R.randint(0, 9))
    if f < 0.85:
        return "lphant v%d.%02d" % (R.randint(2, 3), R.randint(0, 99))
    if f < 0.92:
        return "Shareaza v2.%d.%d.0" % (R.randint(0, 7), R.randint(0, 5))
    if f < 0.97:
        return "zKavo v0.%d%s" % (R.randint(30, 46), R.choice("abcdefg"))
    return ""


def modstring():
    f = R.random()
    if f < 0.30:
        return ""
    return R.choice(MODS) + " " + version()


MOD_HITS = [("RIAA 1.0", None), ("LSD 2.1", None), ("Element 3.0", None), ("Morph Max", None),
            ("[CHN] 1.0", None), ("nuvark 7.1", None), ("MyMod_1.0", None), ("Mod 1.0 ", None),
            ("X-Ray 2.1", None), ("   ", None), ("Shadow 3", None), ("Anonymous Mod", None),
            ("Lumen 1.0", "zKavo Compat v0.26.2"), ("Spark 2.0", "eDonkey 60"), ("EastShare 12.0", "zKavo v0.29"),
            ("ab", "zKavo v0.48a"), ("Quill 1.2!", None), ("Ultimate 3.1", None), ("uptempo 2.0", None),
            ("Corvid 1.0", "zKavo v0.47f"), ("Spark.NET 2.0", None)]


CHAT = ["hi", "hello, thanks for the file!", "do you have part 2?", "please wait, my upload is slow",
        "danke!", "merci beaucoup", "\u00bftienes m\u00e1s de esta serie?", "\u0441\u043f\u0430\u0441\u0438\u0431\u043e",
        "can you share the rest of the album?", "ok", ":)", "the link is in my nick", "sorry, queue is full",
        "\u8c22\u8c22", "bye", "I'll be back tomorrow", "grazie mille", "it stops at 99%, any idea?"]
CHAT_HITS = ["ZamBoR says hi", "Join the L33cher army", "get HyperMule now", "use FXzKavo", "   ",
             "", "\t", "---> ed2k://|file|Ketamine.avi", "[Sangue-Suga] rules"]


def message():
    if R.random() < 0.03:
        return R.choice(CHAT_HITS)
    m = R.choice(CHAT)
    if R.random() < 0.3:
        m += " " + R.choice(WORDS)
    return m


TAGGED = {"Nuvark", "ScarAngel", "Mephisto", "MorphXT", "EastShare", "StullzKavo", "DreaMule", "X-Mod", "RaJiL"}
LISTED_HASHES = ["154CE646120E96CC798C439A20D26F8D", "00000000000E00000000000000006F00",
                 "DA1CEEE05B0E5319B3B48CAED24C6F4A", "cb42f563ee0ea7907395420cac146ff5"]
PEER_HITS = [("{n} \u00abNuvark\u00bb", None, "ScarAngel 3.0"), ("{n}", None, "Nuvark 4.4"),
             ("{n}[A1B2C3]", None, ""), ("{n}", None, "4F3A2B1C0D"), ("{n} ", None, ""),
             ("{n}[1.23]", None, ""), ("[CHN][VeryCD]yourname", None, "VeryCD 080307"),
             ("{n}", "listed", "MorphXT 12.0"), ("{n}", None, "X-Mod 1.0")]


def esc(s):
    out = []
    for ch in s:
        if 0x20 <= ord(ch) < 0x7F and ch != "\\":
            out.append(ch)
        else:
            cp = ord(ch)
            if cp > 0xFFFF:
                cp -= 0x10000
                out.append("\\u%04X\\u%04X" % (0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF)))
            else:
                out.append("\\u%04X" % cp)
    return "".join(out)


def write(name, header, rows):
    with open(os.path.join(HERE, name), "w", encoding="ascii", newline="\n") as f:
        # Split so that licence scanners read this script's own header only.
        f.write("# SPDX-" "FileCopyrightText: 2026 The Quorvex developers\n")
        f.write("# SPDX-" "License-Identifier: MIT\n")
        f.write("# " + header + "\n")
        for row in rows:
            f.write("\t".join(esc(x) for x in row) + "\n")


def hexhash():
    return "".join(R.choice("0123456789ABCDEF") for _ in range(32))


def main():
    count = 2000
    names = [(nickname_hit() if R.random() < 0.03 else nickname(),) for _ in range(count)]
    write("usernames.txt", "nickname", names)

    mods = []
    for _ in range(count):
        if R.random() < 0.04:
            m, v = R.choice(MOD_HITS)
            mods.append((m, v or client_version()))
        else:
            mods.append((modstring(), client_version()))
    write("modstrings.txt", "mod string, client version", mods)

    write("messages.txt", "chat message", [(message(),) for _ in range(count)])

    peers = []
    for _ in range(count):
        if R.random() < 0.04:
            n, h, m = R.choice(PEER_HITS)
            n = n.format(n=R.choice(FIRST))
            h = R.choice(LISTED_HASHES) if h else hexhash()
            peers.append((n, h, m))
        else:
            m = modstring()
            n = nickname()
            # Builds of the mods whose tag the theft test knows put the tag into the nickname.
            tagged = m.split(" ")[0] if m else ""
            if tagged in TAGGED and R.random() < 0.9:
                n += " \u00ab" + tagged + "\u00bb"
            peers.append((n, hexhash(), m))
    write("peers.txt", "nickname, user hash, mod string", peers)


if __name__ == "__main__":
    main()
