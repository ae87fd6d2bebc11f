// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The lists of the name, hash and mod classifier, in the order the classifier runs them.
//
// The first block of lists runs before the structural checks on mod string and nickname; the
// closing block runs only for a non-empty mod string, after the mod-tag theft test.
#ifndef QUORVEX_CROSSFIELD_NAME_HASH_MOD_LISTS_H
#define QUORVEX_CROSSFIELD_NAME_HASH_MOD_LISTS_H

#include <cstddef>
#include <string_view>

#include "rules/labels.h"
#include "rules/rules.h"
#include "rules/steps.h"

namespace quorvex::crossfield::lists {

using rules::allOf;
using rules::anyOf;
using rules::Mode;
// The texts searched: nickname, mod string, user hash.
inline constexpr auto N = rules::Field::UserName;
inline constexpr auto M = rules::Field::ModString;
inline constexpr auto H = rules::Field::UserHash;

// The default nickname of a counterfeit build, together with one of its version stamps.
inline constexpr rules::Rule kCounterfeitBuild[] = {
    allOf(anyOf({Mode::Contains, M, u"VeryCD 071107"}, {Mode::Contains, M, u"VeryCD 080307"}),
          {Mode::Contains, N, u"[CHN][VeryCD]yourname"}),
};

// User hashes that whole communities share: "Community Userhash".
inline constexpr rules::Rule kCommunityHashes[] = {
    {Mode::EqualsNoCaseAscii, H, u"154CE646120E96CC798C439A20D26F8D"},
    {Mode::EqualsNoCaseAscii, H, u"455361F9D95C3CD7E6BF2192D1CB3D02"},
    {Mode::EqualsNoCaseAscii, H, u"C8B5F41441C615FBABAD9A7E55294D01"},
    {Mode::EqualsNoCaseAscii, H, u"A2221641460E961C8B7FF21A53FB6F6C"},
    {Mode::EqualsNoCaseAscii, H, u"888F4742450EF75F9DD8B7E53FA06FF0"},
    {Mode::EqualsNoCaseAscii, H, u"0B76CC42CB0E81B0DC6120D2BCB36FF9"},
    {Mode::EqualsNoCaseAscii, H, u"EAA383FD9E0E68538C7AC8AD15526F7A"},
    {Mode::EqualsNoCaseAscii, H, u"65C3B2E8940E582630A7F58AF9F26F9E"},
    {Mode::EqualsNoCaseAscii, H, u"9BA09B83DC0EE78BE20280C387936F00"},
    {Mode::EqualsNoCaseAscii, H, u"C92859E4860EA0F15F7837750C886FB6"},
};

// User hashes of broken clients: "Corrupt Userhash".
inline constexpr rules::Rule kCorruptHashes[] = {
    {Mode::EqualsNoCaseAscii, H, u"00000000000E00000000000000006F00"},
    {Mode::EqualsNoCaseAscii, H, u"FE000000000E00000000000000006F00"},
};

// "Bad Userhash".
inline constexpr rules::Rule kBadHashes[] = {
    {Mode::EqualsNoCaseAscii, H, u"DA1CEEE05B0E5319B3B48CAED24C6F4A"},
};

// The same counterfeit build with a later version stamp.
inline constexpr rules::Rule kSecondCounterfeitBuild[] = {
    allOf({Mode::Contains, M, u"VeryCD 080126"}, {Mode::Contains, N, u"[CHN][VeryCD]yourname"}),
};

// More shared community hashes: "Community UserHash", a label of its own.
inline constexpr rules::Rule kSecondCommunityHashes[] = {
    {Mode::EqualsNoCaseAscii, H, u"CB42F563EE0EA7907395420CAC146FF5"},
    {Mode::EqualsNoCaseAscii, H, u"66B002DADE0E6DBEDF4FCCAA380E6FD4"},
    {Mode::EqualsNoCaseAscii, H, u"AAEE84C0C30E247CBB99B459255D6F99"},
    {Mode::EqualsNoCaseAscii, H, u"5E02F74DBA0E8A19DBF6733F0AE66F4A"},
    {Mode::EqualsNoCaseAscii, H, u"B6491292AE0E07AC8C6045CAC2DD6F9F"},
    {Mode::EqualsNoCaseAscii, H, u"596B305E050EA842CE38DF3811216F3F"},
    {Mode::EqualsNoCaseAscii, H, u"B1798B2F620E0B676452C6E2EF706F13"},
    {Mode::EqualsNoCaseAscii, H, u"C1533316C00E3E0D0218843A05E46FAC"},
    {Mode::EqualsNoCaseAscii, H, u"FE10F3C0610E0A925B85204CE8456F42"},
    {Mode::EqualsNoCaseAscii, H, u"C9E61DEEF30E0360E2741C9CF1396F94"},
    {Mode::EqualsNoCaseAscii, H, u"559ACC89D80E90C50A7A0CD3224F6F57"},
    {Mode::EqualsNoCaseAscii, H, u"6AE1D2DF4B0E8707B6F6BC29E8746F0F"},
    {Mode::EqualsNoCaseAscii, H, u"8A537F20B80EF9AF02E59E6C087C6F6B"},
    {Mode::EqualsNoCaseAscii, H, u"3F44A7996F0E17D1F4B319EB58B26F64"},
};

// Each list with the name it goes by in explanations and in the rule catalog, and its label.
inline constexpr rules::List kCounterfeitBuildList{"counterfeit build", labels::FakeVeryCD, kCounterfeitBuild};
inline constexpr rules::List kCommunityHashesList{"community hashes", labels::CommunityUserhash, kCommunityHashes};
inline constexpr rules::List kCorruptHashesList{"corrupt hashes", labels::CorruptUserhash, kCorruptHashes};
inline constexpr rules::List kBadHashesList{"bad hash", labels::BadUserhash, kBadHashes};
inline constexpr rules::List kSecondCounterfeitBuildList{"second counterfeit build", labels::FakeVeryCD,
                                                         kSecondCounterfeitBuild};
inline constexpr rules::List kSecondCommunityHashesList{"second community hashes", labels::CommunityUserHash,
                                                        kSecondCommunityHashes};

// Mod names whose tag a nickname may carry, with the version from which a mod string that names
// the mod must also show its tag in the nickname. 0 means any version. The thresholds are single
// precision on purpose: versions are read and compared in single precision, so "4.4" meets 4.4.
struct ModTag {
  std::u16string_view name;
  float threshold;
};

inline constexpr ModTag kModTags[] = {
    {u"Nuvark", 4.4F},     {u"ScarAngel", 2.5F}, {u"Mephisto", 1.5F}, {u"MorphXT", 10.0F}, {u"EastShare", 13.0F},
    {u"StullzKavo", 6.0F}, {u"DreaMule", 3.0F},  {u"X-Mod", 0.0F},    {u"RaJiL", 2.2F},
};
inline constexpr std::size_t kModTagCount = std::size(kModTags);

// A version that counts as reaching every threshold, also those above it.
inline constexpr float kSpecialVersion = 9.7F;

// The opening guillemet that starts a mod tag in a nickname, and the closing one that pads it.
inline constexpr char16_t kTagOpen = u'\u00AB';   // «
inline constexpr char16_t kTagClose = u'\u00BB';  // »

}  // namespace quorvex::crossfield::lists

#endif  // QUORVEX_CROSSFIELD_NAME_HASH_MOD_LISTS_H
