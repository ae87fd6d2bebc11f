// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The nickname pattern lists, one entry per test in the order they run. Every entry searches the
// nickname; a hit gives "Bad USERNAME". Runs of one match mode are marked, since the mode of each
// entry is part of the rule: the same pattern under another mode would be a different rule.
//
// Host names and web addresses come from names/host_names.h by position, so that the values can
// be replaced in one place; here each keeps only its place and its mode.
//
// Some entries can never be the first to hit because an earlier one covers them ("Li()Network"
// after "li()net", "L!0Network" after "l!0net", "Li@Network" after "li@network", "wikingergilde"
// after "Wikinger"). They stay: each rule keeps its place, and they change no result.
#ifndef QUORVEX_NAMES_USERNAME_LISTS_H
#define QUORVEX_NAMES_USERNAME_LISTS_H

#include "rules/host_names.h"
#include "rules/labels.h"
#include "rules/rules.h"
#include "rules/steps.h"

namespace quorvex::names {

namespace username_lists {

inline constexpr auto N = rules::Field::UserName;
inline constexpr auto Contains = rules::Mode::Contains;
inline constexpr auto ContainsNoCase = rules::Mode::ContainsNoCase;
inline constexpr auto EqualsNoCaseShell = rules::Mode::EqualsNoCaseShell;

using hosts::kUsernameClosingHosts;
using hosts::kUsernameHardHosts;
using hosts::kUsernameSoftHosts;

// The mild list.
inline constexpr rules::Rule kUsernameSoftList[] = {
    // row 1: ContainsNoCase
    {ContainsNoCase, N, u">>Power-Mod"},
    // rows 2 to 9: Contains
    {Contains, N, u"DONKEY2007"},
    {Contains, N, kUsernameSoftHosts[0]},
    {Contains, N, kUsernameSoftHosts[1]},
    {Contains, N, u"[KOREA]"},
    {Contains, N, u"superzkavo"},
    {Contains, N, u"PRUNA 2008"},
    {Contains, N, u"MOYAM"},
    {Contains, N, u"eDonkey2009"},
};

// The strict main list, in 24 runs.
inline constexpr rules::Rule kUsernameHardMainList[] = {
    // run 1: Contains
    {Contains, N, kUsernameHardHosts[0]},
    {Contains, N, u"[zKavoBT]"},
    {Contains, N, u"[PPMule]"},
    // run 2: ContainsNoCase
    {ContainsNoCase, N, u"TUOTU"},
    // run 3: Contains
    {Contains, N, kUsernameHardHosts[1]},
    {Contains, N, u"[Chinfo]"},
    {Contains, N, kUsernameHardHosts[2]},
    // run 4: ContainsNoCase
    {ContainsNoCase, N, u"zkavo-speed"},
    {ContainsNoCase, N, u"Intuition"},
    {ContainsNoCase, N, u"zkavo-element"},
    {ContainsNoCase, N, u"Ketamine"},
    {ContainsNoCase, N, kUsernameHardHosts[3]},
    // run 5: Contains
    {Contains, N, u"UnKnOwN pOiSoN"},
    // run 6: ContainsNoCase
    {ContainsNoCase, N, u"EGOmule"},
    {ContainsNoCase, N, u"-=EGOist=-"},
    {ContainsNoCase, N, u"Muli_Checka"},
    {ContainsNoCase, N, kUsernameHardHosts[4]},
    // run 7: EqualsNoCaseShell (the whole name)
    {EqualsNoCaseShell, N, u"Muse"},
    // run 8: ContainsNoCase
    {ContainsNoCase, N, u"futurezone-reloaded"},
    {ContainsNoCase, N, kUsernameHardHosts[5]},
    {ContainsNoCase, N, u"Razorback"},
    {ContainsNoCase, N, kUsernameHardHosts[6]},
    {ContainsNoCase, N, kUsernameHardHosts[7]},
    {ContainsNoCase, N, kUsernameHardHosts[8]},
    {ContainsNoCase, N, kUsernameHardHosts[9]},
    {ContainsNoCase, N, u".::Stenoco-Zone::."},
    {ContainsNoCase, N, kUsernameHardHosts[10]},
    {ContainsNoCase, N, kUsernameHardHosts[11]},
    {ContainsNoCase, N, kUsernameHardHosts[12]},
    {ContainsNoCase, N, kUsernameHardHosts[13]},
    {ContainsNoCase, N, u"Applejuice"},
    {ContainsNoCase, N, u"Wikinger"},
    {ContainsNoCase, N, u"ROCKFORCE"},
    {ContainsNoCase, N, u"RC-ATLANTIS"},
    {ContainsNoCase, N, u"Fireball"},
    {ContainsNoCase, N, u"SunPower"},
    {ContainsNoCase, N, kUsernameHardHosts[14]},
    {ContainsNoCase, N, u"@ Raptor"},
    {ContainsNoCase, N, u"FUCKLW"},
    // run 9: Contains
    {Contains, N, u"a1[VeryCD]xthame"},
    // run 10: ContainsNoCase
    {ContainsNoCase, N, u"Flashget"},
    // run 11: Contains
    {Contains, N, kUsernameHardHosts[15]},
    {Contains, N, kUsernameHardHosts[16]},
    {Contains, N, u"QQDownload"},
    {Contains, N, u"[Devils][?>"},
    // run 12: ContainsNoCase
    {ContainsNoCase, N, u"lionetwork"},
    {ContainsNoCase, N, u"[lionheart"},
    {ContainsNoCase, N, u"li@network"},
    {ContainsNoCase, N, u"l!onetwork"},
    {ContainsNoCase, N, u"li()net"},
    {ContainsNoCase, N, u"l!0net"},
    {ContainsNoCase, N, u"L!()Network"},
    {ContainsNoCase, N, u"Li()Network"},
    {ContainsNoCase, N, u"L!0Network"},
    {ContainsNoCase, N, u"Li@Network"},
    // run 13: Contains
    {Contains, N, u"FincanMod"},
    {Contains, N, u"Finc@nMod"},
    // run 14: ContainsNoCase
    {ContainsNoCase, N, u"titanmule"},
    {ContainsNoCase, N, u".c0.il"},
    {ContainsNoCase, N, kUsernameHardHosts[17]},
    {ContainsNoCase, N, kUsernameHardHosts[18]},
    {ContainsNoCase, N, kUsernameHardHosts[19]},
    {ContainsNoCase, N, kUsernameHardHosts[20]},
    {ContainsNoCase, N, kUsernameHardHosts[21]},
    {ContainsNoCase, N, kUsernameHardHosts[22]},
    {ContainsNoCase, N, kUsernameHardHosts[23]},
    {ContainsNoCase, N, kUsernameHardHosts[24]},
    {ContainsNoCase, N, kUsernameHardHosts[25]},
    {ContainsNoCase, N, kUsernameHardHosts[26]},
    {ContainsNoCase, N, kUsernameHardHosts[27]},
    {ContainsNoCase, N, kUsernameHardHosts[28]},
    {ContainsNoCase, N, u"TLN zKavo"},
    {ContainsNoCase, N, u"LHzKavo"},
    {ContainsNoCase, N, u"VMULE 2007"},
    {ContainsNoCase, N, u"TLNGuest"},
    {ContainsNoCase, N, u"Div zKavo 2007"},
    {ContainsNoCase, N, kUsernameHardHosts[29]},
    {ContainsNoCase, N, kUsernameHardHosts[30]},
    {ContainsNoCase, N, u"AE CoM UseR"},
    {ContainsNoCase, N, kUsernameHardHosts[31]},
    {ContainsNoCase, N, u"warezfaw"},
    {ContainsNoCase, N, kUsernameHardHosts[32]},
    {ContainsNoCase, N, u"[Pwr Mule]Usuario"},
    {ContainsNoCase, N, kUsernameHardHosts[33]},
    {ContainsNoCase, N, kUsernameHardHosts[34]},
    {ContainsNoCase, N, kUsernameHardHosts[35]},
    {ContainsNoCase, N, kUsernameHardHosts[36]},
    {ContainsNoCase, N, kUsernameHardHosts[37]},
    {ContainsNoCase, N, u"Angel zKavo"},
    {ContainsNoCase, N, u"AngelMule"},
    {ContainsNoCase, N, u"[TEC]"},
    {ContainsNoCase, N, u"e-Sipa"},
    {ContainsNoCase, N, u"zkavoech"},
    {ContainsNoCase, N, u"mkp2p"},
    // run 15: Contains
    {Contains, N, u"[ CHN]"},
    // run 16: ContainsNoCase
    {ContainsNoCase, N, u"PlayMule"},
    {ContainsNoCase, N, u"eDonkey2008"},
    {ContainsNoCase, N, u"Torenkey"},
    {ContainsNoCase, N, u"RAPCOM User"},
    // run 17: Contains
    {Contains, N, u"ZZULtimativ-R"},
    {Contains, N, u"ZZ-R "},
    // run 18: ContainsNoCase
    {ContainsNoCase, N, u"OFF +"},
    {ContainsNoCase, N, u"OFF+"},
    {ContainsNoCase, N, u"Ultim@tiv"},
    {ContainsNoCase, N, u"[CHN][VeryCD][Your"},
    // run 19: Contains
    {Contains, N, u"zKavoUniATeam"},
    // run 20: ContainsNoCase
    {ContainsNoCase, N, kUsernameHardHosts[38]},
    // run 21: Contains
    {Contains, N, u"ExtrZKavo"},
    {Contains, N, u"Titandonkey"},
    {Contains, N, u"xtmhtl [ePlus]"},
    {Contains, N, u"zKavo Accelerator"},
    // run 22: ContainsNoCase
    {ContainsNoCase, N, kUsernameHardHosts[39]},
    {ContainsNoCase, N, kUsernameHardHosts[40]},
    {ContainsNoCase, N, kUsernameHardHosts[41]},
    {ContainsNoCase, N, kUsernameHardHosts[42]},
    // run 23: Contains
    {Contains, N, kUsernameHardHosts[43]},
    // run 24: ContainsNoCase
    {ContainsNoCase, N, kUsernameHardHosts[44]},
    {ContainsNoCase, N, kUsernameHardHosts[45]},
    {ContainsNoCase, N, kUsernameHardHosts[46]},
    {ContainsNoCase, N, kUsernameHardHosts[47]},
    {ContainsNoCase, N, kUsernameHardHosts[48]},
    {ContainsNoCase, N, kUsernameHardHosts[49]},
    {ContainsNoCase, N, kUsernameHardHosts[50]},
    {ContainsNoCase, N, kUsernameHardHosts[51]},
    {ContainsNoCase, N, kUsernameHardHosts[52]},
    {ContainsNoCase, N, kUsernameHardHosts[53]},
    {ContainsNoCase, N, kUsernameHardHosts[54]},
    {ContainsNoCase, N, kUsernameHardHosts[55]},
    {ContainsNoCase, N, kUsernameHardHosts[56]},
    {ContainsNoCase, N, kUsernameHardHosts[57]},
    {ContainsNoCase, N, kUsernameHardHosts[58]},
    {ContainsNoCase, N, kUsernameHardHosts[59]},
    {ContainsNoCase, N, kUsernameHardHosts[60]},
    {ContainsNoCase, N, kUsernameHardHosts[61]},
    {ContainsNoCase, N, kUsernameHardHosts[62]},
    {ContainsNoCase, N, kUsernameHardHosts[63]},
    {ContainsNoCase, N, kUsernameHardHosts[64]},
    {ContainsNoCase, N, kUsernameHardHosts[65]},
    {ContainsNoCase, N, kUsernameHardHosts[66]},
    {ContainsNoCase, N, kUsernameHardHosts[67]},
    {ContainsNoCase, N, u"zkavo-projet"},
    {ContainsNoCase, N, kUsernameHardHosts[68]},
    {ContainsNoCase, N, kUsernameHardHosts[69]},
    {ContainsNoCase, N, kUsernameHardHosts[70]},
    {ContainsNoCase, N, kUsernameHardHosts[71]},
    {ContainsNoCase, N, kUsernameHardHosts[72]},
    {ContainsNoCase, N, kUsernameHardHosts[73]},
    {ContainsNoCase, N, kUsernameHardHosts[74]},
    {ContainsNoCase, N, kUsernameHardHosts[75]},
    {ContainsNoCase, N, kUsernameHardHosts[76]},
    {ContainsNoCase, N, kUsernameHardHosts[77]},
    {ContainsNoCase, N, kUsernameHardHosts[78]},
    {ContainsNoCase, N, kUsernameHardHosts[79]},
    {ContainsNoCase, N, kUsernameHardHosts[80]},
    {ContainsNoCase, N, kUsernameHardHosts[81]},
    {ContainsNoCase, N, kUsernameHardHosts[82]},
    {ContainsNoCase, N, kUsernameHardHosts[83]},
    {ContainsNoCase, N, u"wikingergilde"},
    {ContainsNoCase, N, kUsernameHardHosts[84]},
    {ContainsNoCase, N, kUsernameHardHosts[85]},
    {ContainsNoCase, N, kUsernameHardHosts[86]},
    {ContainsNoCase, N, kUsernameHardHosts[87]},
    {ContainsNoCase, N, kUsernameHardHosts[88]},
    {ContainsNoCase, N, kUsernameHardHosts[89]},
    {ContainsNoCase, N, kUsernameHardHosts[90]},
    {ContainsNoCase, N, kUsernameHardHosts[91]},
    {ContainsNoCase, N, u"turbomule "},
    {ContainsNoCase, N, kUsernameHardHosts[92]},
    {ContainsNoCase, N, kUsernameHardHosts[93]},
    {ContainsNoCase, N, kUsernameHardHosts[94]},
    {ContainsNoCase, N, kUsernameHardHosts[95]},
    {ContainsNoCase, N, kUsernameHardHosts[96]},
    {ContainsNoCase, N, kUsernameHardHosts[97]},
    {ContainsNoCase, N, kUsernameHardHosts[98]},
    {ContainsNoCase, N, kUsernameHardHosts[99]},
    {ContainsNoCase, N, kUsernameHardHosts[100]},
    {ContainsNoCase, N, kUsernameHardHosts[101]},
    {ContainsNoCase, N, kUsernameHardHosts[102]},
    {ContainsNoCase, N, kUsernameHardHosts[103]},
    {ContainsNoCase, N, kUsernameHardHosts[104]},
    {ContainsNoCase, N, kUsernameHardHosts[105]},
    {ContainsNoCase, N, kUsernameHardHosts[106]},
    {ContainsNoCase, N, kUsernameHardHosts[107]},
    {ContainsNoCase, N, kUsernameHardHosts[108]},
    {ContainsNoCase, N, u"MonkeyP2P"},
    {ContainsNoCase, N, kUsernameHardHosts[109]},
    {ContainsNoCase, N, u"[LSD.19"},
};

// The strict closing list: runs after the doubled-tag test, so a name that also holds a doubled
// tag gets "new Ketamine" rather than "Bad USERNAME".
inline constexpr rules::Rule kUsernameHardClosingList[] = {
    // run 1: ContainsNoCase
    {ContainsNoCase, N, kUsernameClosingHosts[0]},
    {ContainsNoCase, N, kUsernameClosingHosts[1]},
    {ContainsNoCase, N, u"qobfxb"},
    {ContainsNoCase, N, u"MTVP2P"},
    {ContainsNoCase, N, u"[CHN][VeryCD]QQ"},
};

// The searches of the strict list's doubled-tag test and the mild list's first-character test,
// as rows so that the one-pass scan finds them together with the lists.
inline constexpr rules::Rule kEPlusTagSearch[] = {{Contains, N, u"[ePlus]"}};
inline constexpr rules::Rule kComMarkerSearch[] = {{Contains, N, u":com "}};

// Each list with the name it goes by in explanations and in the rule catalog, and its label.
inline constexpr rules::List kUsernameSoftListInfo{"mild list", labels::BadUsername, kUsernameSoftList};
inline constexpr rules::List kUsernameHardMainListInfo{"main list", labels::BadUsername, kUsernameHardMainList};
inline constexpr rules::List kUsernameHardClosingListInfo{"closing list", labels::BadUsername,
                                                          kUsernameHardClosingList};

}  // namespace username_lists

using username_lists::kComMarkerSearch;
using username_lists::kEPlusTagSearch;
using username_lists::kUsernameHardClosingList;
using username_lists::kUsernameHardClosingListInfo;
using username_lists::kUsernameHardMainList;
using username_lists::kUsernameHardMainListInfo;
using username_lists::kUsernameSoftList;
using username_lists::kUsernameSoftListInfo;

}  // namespace quorvex::names

#endif  // QUORVEX_NAMES_USERNAME_LISTS_H
