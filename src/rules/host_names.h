// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Host names and web addresses that the rule lists look for.
//
// These are placeholders under the names reserved for documentation (example.com, .net, .org
// and *.example): the lists keep the number, place and match mode of every host-name test, and
// this file holds their values. To put real sites in, replace a value here (keep at least one
// dot, keep the value distinct and not part of another value of the same classifier, or the
// later test can never fire) and rebuild; the lists pick the values up by position.
#ifndef QUORVEX_RULES_HOST_NAMES_H
#define QUORVEX_RULES_HOST_NAMES_H

#include <array>
#include <string_view>

namespace quorvex::hosts {

// Nicknames, mild list: rows 3 and 4 (Contains).
inline constexpr std::array<std::u16string_view, 2> kUsernameSoftHosts = {
    u"soft-nick-host-001.example.com",
    u"soft-nick-host-002.example.net",
};

// Nicknames, strict main list, in list order (104 ContainsNoCase and 6 Contains by place).
inline constexpr std::array<std::u16string_view, 110> kUsernameHardHosts = {
    u"nick-host-001.example.com",
    u"nick-host-002.example.net",
    u"nick-host-003.example.org",
    u"nick-host-004.example",
    u"nick-host-005.example.com",
    u"nick-host-006.example.net",
    u"nick-host-007.example.org",
    u"nick-host-008.example",
    u"http://www.nick-host-009.example.com",
    u"nick-host-010.example.net",
    u"nick-host-011.example.org",
    u"nick-host-012.example",
    u"https://nick-host-013.example.com",
    u"nick-host-014.example.net",
    u"nick-host-015.example.org",
    u"nick-host-016.example",
    u"nick-host-017.example.com",
    u"http://www.nick-host-018.example.net",
    u"nick-host-019.example.org",
    u"nick-host-020.example",
    u"nick-host-021.example.com",
    u"nick-host-022.example.net",
    u"nick-host-023.example.org",
    u"nick-host-024.example",
    u"nick-host-025.example.com",
    u"https://nick-host-026.example.net",
    u"http://www.nick-host-027.example.org",
    u"nick-host-028.example",
    u"nick-host-029.example.com",
    u"nick-host-030.example.net",
    u"nick-host-031.example.org",
    u"nick-host-032.example",
    u"nick-host-033.example.com",
    u"nick-host-034.example.net",
    u"nick-host-035.example.org",
    u"http://www.nick-host-036.example",
    u"nick-host-037.example.com",
    u"nick-host-038.example.net",
    u"https://nick-host-039.example.org",
    u"nick-host-040.example",
    u"nick-host-041.example.com",
    u"nick-host-042.example.net",
    u"nick-host-043.example.org",
    u"nick-host-044.example",
    u"http://www.nick-host-045.example.com",
    u"nick-host-046.example.net",
    u"nick-host-047.example.org",
    u"nick-host-048.example",
    u"nick-host-049.example.com",
    u"nick-host-050.example.net",
    u"nick-host-051.example.org",
    u"https://nick-host-052.example",
    u"nick-host-053.example.com",
    u"http://www.nick-host-054.example.net",
    u"nick-host-055.example.org",
    u"nick-host-056.example",
    u"nick-host-057.example.com",
    u"nick-host-058.example.net",
    u"nick-host-059.example.org",
    u"nick-host-060.example",
    u"nick-host-061.example.com",
    u"nick-host-062.example.net",
    u"http://www.nick-host-063.example.org",
    u"nick-host-064.example",
    u"https://nick-host-065.example.com",
    u"nick-host-066.example.net",
    u"nick-host-067.example.org",
    u"nick-host-068.example",
    u"nick-host-069.example.com",
    u"nick-host-070.example.net",
    u"nick-host-071.example.org",
    u"http://www.nick-host-072.example",
    u"nick-host-073.example.com",
    u"nick-host-074.example.net",
    u"nick-host-075.example.org",
    u"nick-host-076.example",
    u"nick-host-077.example.com",
    u"https://nick-host-078.example.net",
    u"nick-host-079.example.org",
    u"nick-host-080.example",
    u"http://www.nick-host-081.example.com",
    u"nick-host-082.example.net",
    u"nick-host-083.example.org",
    u"nick-host-084.example",
    u"nick-host-085.example.com",
    u"nick-host-086.example.net",
    u"nick-host-087.example.org",
    u"nick-host-088.example",
    u"nick-host-089.example.com",
    u"http://www.nick-host-090.example.net",
    u"https://nick-host-091.example.org",
    u"nick-host-092.example",
    u"nick-host-093.example.com",
    u"nick-host-094.example.net",
    u"nick-host-095.example.org",
    u"nick-host-096.example",
    u"nick-host-097.example.com",
    u"nick-host-098.example.net",
    u"http://www.nick-host-099.example.org",
    u"nick-host-100.example",
    u"nick-host-101.example.com",
    u"nick-host-102.example.net",
    u"nick-host-103.example.org",
    u"https://nick-host-104.example",
    u"nick-host-105.example.com",
    u"nick-host-106.example.net",
    u"nick-host-107.example.org",
    u"http://www.nick-host-108.example",
    u"nick-host-109.example.com",
    u"nick-host-110.example.net",
};

// Nicknames, strict closing list: its first two tests (ContainsNoCase).
inline constexpr std::array<std::u16string_view, 2> kUsernameClosingHosts = {
    u"nick-closing-001.example.com",
    u"nick-closing-002.example.net",
};

// Mod strings, strict first list: the two hosts among the Morph-like names (ContainsNoCase).
inline constexpr std::array<std::u16string_view, 2> kModstringStage1Hosts = {
    u"mod-host-001.example.com",
    u"mod-host-002.example.net",
};

// Mod strings, strict second list, in list order (ContainsNoCase, ContainsNoCase, Contains, Contains, ContainsNoCase,
// Contains by place).
inline constexpr std::array<std::u16string_view, 6> kModstringStage3Hosts = {
    u"mod-host-b-001.example.com", u"mod-host-b-002.example.net", u"mod-host-b-003.example.org",
    u"mod-host-b-004.example",     u"mod-host-b-005.example.com", u"mod-host-b-006.example.net",
};

// Chat spam: the planted link's domain (Contains).
inline constexpr std::u16string_view kSpamDomain = u"spam-link.example";

// Nicknames of one community begin with this: a web address of exactly 24 code units, one
// space and '[' at index 25.
inline constexpr std::u16string_view kCommunityPrefix = u"http://tlh-board.example [";
static_assert(kCommunityPrefix.size() == 26 && kCommunityPrefix[25] == u'[' && kCommunityPrefix[24] == u' ');

}  // namespace quorvex::hosts

#endif  // QUORVEX_RULES_HOST_NAMES_H
