#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
"""Writes the second benchmark corpus, bench/data/traffic/: peer data shaped like what real clients
send, made up for this project from a fixed seed. Mod strings are a mod name and a version in the
usual shapes ("Name 7.3", "Name 12.9c", "Name v46b9", "Name-1.4", "Name 4.1 beta"), many are empty,
some names are glued to the client's name; client versions are spelled as clients spell them
("zKavo v0.50a", "zKavo Compat v0.51", "aKavo v2.3.1", "lphant v3.51"). Nicknames and chat
messages are the everyday kind. About 5 % of the records hold something that a rule answers.

Same file format as the first corpus (see make_corpus.py): one record per line, fields separated
by a tab, non-printing and non-ASCII units written as \\uXXXX.

Run from anywhere: python3 bench/data/make_traffic_corpus.py (rewrites bench/data/traffic/).
"""
import os
import random
import sys

sys.dont_write_bytecode = True  # nothing but the corpus is written beside the script
from make_corpus import TLDS, cap  # noqa: E402
from make_corpus import WORDS as EVERYDAY_WORDS  # noqa: E402
from make_corpus import write as write_beside  # noqa: E402

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "traffic")
R = random.Random(18)
COUNT = 2000
FLAGGED = 0.05

# --- Nicknames -----------------------------------------------------------------------------------

GIVEN = ["Andrea", "Marco", "Peter", "Julia", "Thomas", "Lena", "Nils", "Sofia", "Ivan", "Mei", "Ali", "Kai",
         "Sven", "Eva", "Omar", "Lucia", "Jan", "Yuki", "Ben", "Nora", "Paul", "Ida", "Leo", "Mia", "Jürgen",
         "Ørjan", "Zoë", "Şeyma", "Inés", "François", "Ильяс", "Дарья", "李明", "王芳", "Σοφία", "Håkon",
         "Giovanni", "Pierre", "Carlos", "Miguel", "Hans", "Wojtek", "Dmitri", "Katja", "Ahmet", "Chen"]
WORDS = EVERYDAY_WORDS + ["dragon", "angel", "master", "king", "power", "speed", "black", "dark", "fire", "ice",
                          "metal", "hunter"]
COUNTRIES = ["CHN", "DE", "ITA", "ES", "PL", "FR", "RU", "BR", "TR", "NL", "KOR", "JP"]


def nickname():
    f = R.random()
    a, b = R.choice(WORDS), R.choice(WORDS)
    g = R.choice(GIVEN)
    if f < 0.14:  # the client's default nickname, with the host's address or a number
        return "http://zkavo-project.example" if R.random() < 0.3 else "zKavoUser" + str(R.randint(1, 9999))
    if f < 0.30:
        return g.lower() + str(R.randint(1, 99999))
    if f < 0.42:
        return cap(a) + R.choice(["_", "-", ""]) + cap(b) + (str(R.randint(1, 99)) if R.random() < 0.4 else "")
    if f < 0.52:
        return "[" + R.choice(COUNTRIES) + "]" + g
    if f < 0.58:
        return g.lower() + "." + R.choice(TLDS)
    if f < 0.64:
        return "xX" + cap(a) + "Xx"
    if f < 0.74:
        return g + " " + R.choice(GIVEN)
    if f < 0.82:
        return a + b + str(R.randint(1960, 2009))
    if f < 0.88:
        return cap(a) + " [" + R.choice(["Clan", "Team", "Crew", "Gang"]) + " " + cap(b) + "]"
    if f < 0.94:
        return g.lower() + "@" + a + "." + R.choice(TLDS)
    return "\u00ab" + cap(a) + "\u00bb " + g


# Nicknames that a rule answers, as they occur: the rule's text with a nickname around it.
NICK_HITS = ["{g} [KOREA]", "DONKEY2007", "[zKavoBT]{g}", "MOYAM {w}", "TUOTU {g}", "Ketamine_{w}",
             "{g}@ Raptor", "PlayMule {w}", "{w} mkp2p", "[TEC] {g}", "{g} [ePlus]", "titanmule {w}",
             "{g} Flashget", "QQDownload {g}", "[CHN][VeryCD]QQ{g}", "nick-host-042.example.net",
             "http://www.nick-host-018.example.net", "{w}qobfxb", "superzkavo {g}", "{g}-zkavo-speed"]


def nickname_hit():
    return R.choice(NICK_HITS).format(g=R.choice(GIVEN), w=R.choice(WORDS))


# --- Mod strings and client versions -------------------------------------------------------------

MOD_NAMES = ["MorphXT", "ScarAngel", "Nuvark", "EastShare", "StullzKavo", "DreaMule", "Xtreme", "NeoMule",
             "Spark", "Corvid", "Kestrel", "Amber", "Vireo", "Lumen", "Quill", "iONiX", "Magic Angel", "beba",
             "Peace", "Tessellate", "Brightfeather", "NetF", "Sivka", "Stulle", "Mephisto", "X-Mod", "RaJiL"]
# Names glued to the client's name, before or after it.
GLUED = ["zKavoPlus", "zKavoXtreme", "NeozKavo", "StullzKavo", "zKavoMorph", "MagiczKavo", "zKavoDream"]


def mod_version():
    f = R.random()
    if f < 0.30:
        return " %d.%d" % (R.randint(0, 14), R.randint(0, 9))  # Name 7.3
    if f < 0.50:
        return " %d.%d%s" % (R.randint(0, 14), R.randint(0, 9), R.choice("abcdef"))  # Name 12.9c
    if f < 0.65:
        return " v%d%s%d" % (R.randint(1, 60), R.choice("abcdef"), R.randint(1, 9))  # Name v46b9
    if f < 0.80:
        return "-%d.%d" % (R.randint(0, 9), R.randint(0, 9))  # Name-1.4
    if f < 0.90:
        return " %d.%d %s" % (R.randint(0, 9), R.randint(0, 9), R.choice(["beta", "alpha", "final"]))
    return " %d.%d.%d" % (R.randint(0, 3), R.randint(0, 9), R.randint(0, 9))


def client_version():
    f = R.random()
    if f < 0.50:
        return "zKavo v0.%d%s" % (R.choice([47, 48, 49, 50, 50, 50, 51]), R.choice("abc"))
    if f < 0.70:
        return "zKavo Compat v0.%d" % R.choice([50, 51, 51, 52])
    if f < 0.82:
        return "aKavo v2.%d.%d" % (R.randint(0, 3), R.randint(0, 9))
    if f < 0.92:
        return "lphant v3.%d" % R.choice([50, 51, 51, 52])
    return "Shareaza v2.%d.%d.0" % (R.randint(0, 7), R.randint(0, 5))


def modstring():
    f = R.random()
    if f < 0.45:
        return ""
    if f < 0.55:
        return R.choice(GLUED) + mod_version()
    return R.choice(MOD_NAMES) + mod_version()


# Mod strings (and client versions) that a rule answers.
MOD_HITS = [("RIAA 1.0", None), ("LSD 2.1", None), ("MorphXT Max 1.2", None), ("[CHN] 1.0", None),
            ("nuvark 7.1", None), ("X-Ray 2.1", None), ("Shadow 3.1", None), ("Anonymous Mod", None),
            ("Lumen 1.0", "zKavo Compat v0.26.2"), ("Spark 2.0", "eDonkey 60"), ("EastShare 12.0", "zKavo v0.29"),
            ("ab", "zKavo v0.48a"), ("Quill 1.2!", None), ("Ultimate 3.1", None), ("Raptor 1.4", None),
            ("Xtreme 7.3 ", None), ("PlayMule 1.0", None), ("Kestrel 1.0.", None), ("MorphXT v9.6", "zKavo v0.48a"),
            ("Spark", "zKavo v0.50a")]


# --- Chat messages -------------------------------------------------------------------------------

CHAT = ["hi", "hello", "hello, thanks for the file!", "do you have part 2?", "please wait, my upload is slow",
        "danke!", "danke sch\u00f6n", "merci beaucoup", "\u00bftienes m\u00e1s de esta serie?", "gracias",
        "\u0441\u043f\u0430\u0441\u0438\u0431\u043e", "can you share the rest of the album?", "ok", ":)", ";-)",
        "the link is in my nick", "sorry, queue is full", "\u8c22\u8c22", "bye", "I'll be back tomorrow",
        "grazie mille", "it stops at 99%, any idea?", "do you speak english?", "where are you from?",
        "you are in my friends list now", "could you release the other files too?", "thx", "np",
        "my client says you are a low id", "wie lange dauert es noch?", "ciao, hai altri film?"]
CHAT_HITS = ["ZamBoR says hi", "Join the L33cher army", "get HyperMule now", "use FXzKavo today", "   ", "\t",
             "---> ed2k://|file|Ketamine.avi", "[Sangue-Suga] rules", "zKavo PRO Ultra is faster",
             "DI-Zkavo community", "visit spam-link.example for more"]


def message():
    m = R.choice(CHAT)
    if R.random() < 0.3:
        m += " " + R.choice(WORDS)
    return m


# --- Peers (nickname, user hash, mod string) -----------------------------------------------------

TAGGED = {"Nuvark", "ScarAngel", "Mephisto", "MorphXT", "EastShare", "StullzKavo", "DreaMule", "X-Mod", "RaJiL"}
LISTED_HASHES = ["154CE646120E96CC798C439A20D26F8D", "DA1CEEE05B0E5319B3B48CAED24C6F4A"]
PEER_HITS = [("{g} \u00abNuvark\u00bb", None, "ScarAngel 3.0"), ("{g}", None, "Nuvark 4.4"),
             ("{g}[A1B2C3]", None, ""), ("{g}", None, "4F3A2B1C0D"), ("{g}[1.23]", None, ""),
             ("[CHN][VeryCD]yourname", None, "VeryCD 080307"), ("{g}", "listed", "MorphXT 12.0")]


def hexhash():
    return "".join(R.choice("0123456789ABCDEF") for _ in range(32))


def peer():
    m = modstring()
    n = nickname()
    tagged = m.split(" ")[0].split("-")[0] if m else ""
    if tagged in TAGGED and R.random() < 0.9:
        n += " \u00ab" + tagged + "\u00bb"
    return (n, hexhash(), m)


def write(name, header, rows):
    os.makedirs(HERE, exist_ok=True)
    write_beside(os.path.join("traffic", name), header, rows)


def main():
    names = [(nickname_hit() if R.random() < FLAGGED else nickname(),) for _ in range(COUNT)]
    write("usernames.txt", "nickname", names)

    mods = []
    for _ in range(COUNT):
        if R.random() < FLAGGED:
            m, v = R.choice(MOD_HITS)
            mods.append((m, v or client_version()))
        else:
            mods.append((modstring(), client_version()))
    write("modstrings.txt", "mod string, client version", mods)

    write("messages.txt", "chat message", [(R.choice(CHAT_HITS) if R.random() < FLAGGED else message(),)
                                           for _ in range(COUNT)])

    peers = []
    for _ in range(COUNT):
        if R.random() < FLAGGED:
            n, h, m = R.choice(PEER_HITS)
            peers.append((n.format(g=R.choice(GIVEN)), R.choice(LISTED_HASHES) if h else hexhash(), m))
        else:
            peers.append(peer())
    write("peers.txt", "nickname, user hash, mod string", peers)


if __name__ == "__main__":
    main()
