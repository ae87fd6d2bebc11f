// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Every verdict label of the library, each text stored once. Classifiers return these
// addresses only, so equal labels are equal pointers across every export and path.
#ifndef QUORVEX_RULES_LABELS_H
#define QUORVEX_RULES_LABELS_H

#include <array>

namespace quorvex::labels {

// Protocol tags: hello packets.
inline constexpr char16_t DodgeBoardsDarkMule[] = u"[DodgeBoards & DarkMule eVorteX]";
inline constexpr char16_t DarkMuleV6[] = u"[DarkMule v6 eVorteX]";
inline constexpr char16_t Md4[] = u"[md4]";
inline constexpr char16_t Bionic[] = u"[Bionic]";
inline constexpr char16_t Fusspi[] = u"[Fusspi]";
inline constexpr char16_t Donkey2002[] = u"[donkey2002]";
inline constexpr char16_t Lsd7c[] = u"[LSD7c]";
inline constexpr char16_t Unknown0x8d[] = u"[0x8d] unknown Leecher - (client version:60)";
inline constexpr char16_t Rammstein[] = u"[RAMMSTEIN]";
inline constexpr char16_t ZKavoReactor[] = u"[zKavoReactor]";
inline constexpr char16_t Md5Community[] = u"[MD5 Community]";
inline constexpr char16_t SpeedMule[] = u"[SpeedMule]";
inline constexpr char16_t NewDarkMule[] = u"[new DarkMule]";
inline constexpr char16_t Pimp[] = u"[pimp]";
inline constexpr char16_t ChineseLeecher[] = u"[Chinese Leecher]";
// Protocol tags: info packets.
inline constexpr char16_t OmegaVusko[] = u"[OMEGA v.07 Vusko]";
inline constexpr char16_t ZKavo026Leecher[] = u"[zKavo v0.26 Leecher]";
inline constexpr char16_t Hunter[] = u"[Hunter]";
inline constexpr char16_t Bionic020Beta[] = u"[Bionic 0.20 Beta]";
inline constexpr char16_t Rumata[] = u"[Rumata (rus)(Plus v1f)]";
// Protocol tags: both packets.
inline constexpr char16_t DodgeBoards[] = u"[DodgeBoards]";

// Nicknames.
inline constexpr char16_t BadUsername[] = u"Bad USERNAME";
inline constexpr char16_t CommunityUsername[] = u"Community-Username";
inline constexpr char16_t NUvark[] = u"N-Uvark";
inline constexpr char16_t NewKetamine[] = u"new Ketamine";
// Mod strings.
inline constexpr char16_t BadModstring[] = u"Bad MODSTRING";
inline constexpr char16_t Flashget[] = u"Flashget";
inline constexpr char16_t FakeNuvark[] = u"Fake Nuvark";
inline constexpr char16_t BadModstringScheme[] = u"Bad Modstring Scheme";
// Name, hash and mod together.
inline constexpr char16_t FakeVeryCD[] = u"Fake VeryCD";
inline constexpr char16_t CommunityUserhash[] = u"Community Userhash";
inline constexpr char16_t CorruptUserhash[] = u"Corrupt Userhash";
inline constexpr char16_t BadUserhash[] = u"Bad Userhash";
inline constexpr char16_t AEdit[] = u"AEdit";
inline constexpr char16_t HexModstring[] = u"Hex-Modstring";
inline constexpr char16_t HexCodeAddon[] = u"Hex-Code-Addon";
inline constexpr char16_t TlhCommunity[] = u"TLH Community";
inline constexpr char16_t GhostMod[] = u"GhostMod";
inline constexpr char16_t FakeSilverSurfer[] = u"Fake Silver Surfer";
inline constexpr char16_t MysteryModString[] = u"Mystery ModString";
inline constexpr char16_t ModStringThief[] = u"ModString Thief";
inline constexpr char16_t BadUsernamePaddings[] = u"Bad Username Paddings";
// Upper-case H: a second hash list, distinct from CommunityUserhash.
inline constexpr char16_t CommunityUserHash[] = u"Community UserHash";
// Chat.
inline constexpr char16_t SpamMessage[] = u"Spam-Message";

// All labels, for tests and tools that enumerate them.
inline constexpr std::array<const char16_t*, 44> kAll = {
    DodgeBoardsDarkMule,
    DarkMuleV6,
    Md4,
    Bionic,
    Fusspi,
    Donkey2002,
    Lsd7c,
    Unknown0x8d,
    Rammstein,
    ZKavoReactor,
    Md5Community,
    SpeedMule,
    NewDarkMule,
    Pimp,
    ChineseLeecher,
    OmegaVusko,
    ZKavo026Leecher,
    Hunter,
    Bionic020Beta,
    Rumata,
    DodgeBoards,
    BadUsername,
    CommunityUsername,
    NUvark,
    NewKetamine,
    BadModstring,
    Flashget,
    FakeNuvark,
    BadModstringScheme,
    FakeVeryCD,
    CommunityUserhash,
    CorruptUserhash,
    BadUserhash,
    AEdit,
    HexModstring,
    HexCodeAddon,
    TlhCommunity,
    GhostMod,
    FakeSilverSurfer,
    MysteryModString,
    ModStringThief,
    BadUsernamePaddings,
    CommunityUserHash,
    SpamMessage,
};

}  // namespace quorvex::labels

#endif  // QUORVEX_RULES_LABELS_H
