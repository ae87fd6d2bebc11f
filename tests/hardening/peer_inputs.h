// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Peer data of the kinds that reach each classifier's deeper paths: the ones that build working
// string objects (trimmed copies, scans, name parts, mod tags) and the one-time mod-name table.
// The hardening tests run every export over these under allocation failure and from many
// threads; they compare against the export's own answer, so they hold whatever the rules say.
#ifndef QUORVEX_TESTS_HARDENING_PEER_INPUTS_H
#define QUORVEX_TESTS_HARDENING_PEER_INPUTS_H

#include <array>
#include <cstdint>
#include <string_view>

namespace quorvex::hardening {

inline constexpr std::array<std::int32_t, 12> kTagNumbers = {0,   18,  21,  34,  47, 118,
                                                             141, 200, 218, 244, -1, 0x100 | 18};

inline constexpr std::array<std::u16string_view, 12> kUserNames = {
    u"",
    u"peer",
    u"[CHN][VeryCD]yourname",
    u"peer\u00ab\u00abTag\u00bb\u00bb",
    u"abc\u00abA\u00bb\u00abA\u00bb",
    u"\u0001peer",
    u"http://tlh-board.example [ab.c]",
    u"peer[A1B2C3]",
    u"Ketamine[Ketamine]",
    u"   ",
    u"\xD800peer\xDFFF\uFFFF",
    u"N-Uvark \u00bbpeer\u00ab",
};

struct ModAndVersion {
  std::u16string_view modString;
  std::u16string_view clientVersion;
};

inline constexpr std::array<ModAndVersion, 14> kModStrings = {{
    {u"", u"zKavo v0.48a"},
    {u" \t\u00a0", u"zKavo v0.48a"},
    {u"RIAA", u"zKavo Compat v0.26.2"},
    {u"MyMod 1.0", u"zKavo v0.48a"},
    {u"MyMod 1ab", u"zKavo v0.48a"},
    {u"MyMod 1--c", u"zKavo v0.47c"},
    {u"CHN 1234!", u"zKavo v0.48a"},
    {u" Mod", u"zKavo v0.48a"},
    {u"a", u"zKavo v0.48a"},
    {u"nuvark 7.1", u"zKavo v0.47c"},
    {u"Nuvark 7.1", u"zKavo v0.48a"},
    {u"easyMule 10", u"zKavo v0.48a"},
    {u"X-Ray 2.", u"eDonkey"},
    {u"M\u00f8rph \u00d7 \xD800", u"\uffff"},
}};

inline constexpr std::array<std::u16string_view, 9> kMessages = {
    u"",
    u"   \t\r\n\u00a0",
    u"hello there",
    u"  hi  ",
    u"say ZamBoR now",
    u"[te@m projekt",
    u"---> ed2k://|file|Ketamin",
    u"\u3000\u2028",
    u"\xD800",
};

struct Peer {
  std::u16string_view userName;
  std::u16string_view userHash;
  std::u16string_view modString;
};

// A user hash in none of the lists, so that a peer's other fields decide.
inline constexpr std::u16string_view kPlainHash = u"0123456789ABCDEF0123456789ABCDEF";

// Each of the nine mod names at or above its threshold, with a nickname that lacks its tag:
// every answer here needs the whole mod-name table.
inline constexpr std::array<Peer, 9> kTheftPeers = {{
    {u"peer", kPlainHash, u"Nuvark 4.4"},
    {u"peer", kPlainHash, u"ScarAngel 2.5"},
    {u"peer", kPlainHash, u"Mephisto 1.5"},
    {u"peer", kPlainHash, u"MorphXT 9.7"},
    {u"peer", kPlainHash, u"EastShare 13.0"},
    {u"peer", kPlainHash, u"StullzKavo 6.0"},
    {u"peer", kPlainHash, u"DreaMule 3.0"},
    {u"peer", kPlainHash, u"X-Mod beta"},
    {u"peer", kPlainHash, u"RaJiL 2.2"},
}};

inline constexpr std::array<Peer, 16> kPeers = {{
    {u"", kPlainHash, u"abc"},
    {u"peer", u"", u"abc"},
    {u"[CHN][VeryCD]yourname", kPlainHash, u"VeryCD 080307"},
    {u"peer", u"154ce646120e96cc798c439a20d26f8d", u""},
    {u"peer ", kPlainHash, u""},
    {u"peer", kPlainHash, u"4F3A2B1C0D"},
    {u"peer[A1B2C3]", kPlainHash, u"abc"},
    {u"peer[1.23]", kPlainHash, u""},
    {u"Silver Surfer User[1.23]", kPlainHash, u"abc"},
    {u"http://tlh-board.example [ab.c]", kPlainHash, u"x"},
    {u"peer[SE]x/]", kPlainHash, u"abcdefghij"},
    {u"peer \u00abScarAngel\u00bb", kPlainHash, u"ScarAngel 3.0"},
    {u"a\u00abWXYZ\u00bb123456\u00bb", kPlainHash, u"abc"},
    {u"[CHN][VeryCD]yourname", kPlainHash, u"VeryCD 080126"},
    {u"peer", u"CB42F563EE0EA7907395420CAC146FF5", u"abc"},
    {std::u16string_view(u"pe\0er]", 6), kPlainHash, u"MorphXT v9.7"},  // NUL inside the object
}};

}  // namespace quorvex::hardening

#endif  // QUORVEX_TESTS_HARDENING_PEER_INPUTS_H
