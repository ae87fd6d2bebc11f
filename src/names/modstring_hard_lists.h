// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The pattern lists of the strict mod-string classifier, in the order they run.
//
// Every hit of the two stage lists and of the closing checks gives "Bad MODSTRING", so the order
// inside them changes which rule is reported, never the answer. The comments mark the runs: a run
// is a stretch of consecutive tests with the same mode and the same text; a combined test is a run
// of its own. Patterns are exact, code unit for code unit: several end with a space, several use
// the digit zero where the letter O would be read, and a few hold Latin-1 letters or signs whose
// case pairs matter (ContainsNoCase folds ø/Ø, í/Í, ê/Ê, â/Â, ç/Ç, ï/Ï, à/À, but × has no case).
//
// Host-name tests keep their place and mode here; their values live in names/host_names.h.
#ifndef QUORVEX_NAMES_MODSTRING_HARD_LISTS_H
#define QUORVEX_NAMES_MODSTRING_HARD_LISTS_H

#include <cstddef>

#include "rules/host_names.h"
#include "rules/labels.h"
#include "rules/rules.h"
#include "rules/steps.h"

namespace quorvex::names {
namespace modstring_hard_lists {

using rules::allOf;
using rules::anyOf;
constexpr auto M = rules::Field::ModString;
constexpr auto V = rules::Field::ClientVersion;
constexpr auto Contains = rules::Mode::Contains;
constexpr auto ContainsNoCase = rules::Mode::ContainsNoCase;
constexpr auto EqualsNoCaseAscii = rules::Mode::EqualsNoCaseAscii;

// Runs before anything looks at the mod string: this client version wins over every other label.
inline constexpr rules::Rule kModstringHardClientVersionTest[] = {
    {Contains, V, u"zKavo Compat v0.26.2"},
};

// Stage 1: 126 tests in 15 runs.
inline constexpr rules::Rule kModstringHardStage1[] = {
    // run 1
    {Contains, M, u"TM0910"},  // digit zero
    // run 2
    {ContainsNoCase, M, u"FXzKavo"},
    {ContainsNoCase, M, u"FX zKavo"},
    {ContainsNoCase, M, u"RIAA"},
    {ContainsNoCase, M, u"SpeedLoad"},
    {ContainsNoCase, M, u"Element"},
    {ContainsNoCase, M, u"Rappi"},
    // run 3
    allOf({ContainsNoCase, M, u"EastShare"}, {ContainsNoCase, V, u"0.29"}),
    // run 4
    {ContainsNoCase, M, u"eChanblard v7.0"},
    {ContainsNoCase, M, u"          "},  // exactly ten spaces
    {ContainsNoCase, M, u"@RAPTOR"},
    // run 5
    {Contains, M, u"pwNd muLe"},
    // run 6
    {ContainsNoCase, M, u"HARDPAW"},
    {ContainsNoCase, M, u"LSD"},
    {ContainsNoCase, M, u"Bad Donkey"},
    {ContainsNoCase, M, u"DSL-Light-Client"},
    {ContainsNoCase, M, u"Elben"},
    // run 7
    {Contains, M, u"PROzKavo"},
    // run 8
    {ContainsNoCase, M, u"Devil"},
    {ContainsNoCase, M, u"Elfen"},
    {ContainsNoCase, M, u"Ef-mod 2.0 "},  // trailing space
    {ContainsNoCase, M, u"Nuvark Xtended"},
    {ContainsNoCase, M, u"MirageMod"},
    {ContainsNoCase, M, u"SpeedX"},
    {ContainsNoCase, M, u"AIDEADSL"},
    {ContainsNoCase, M, u"Hypnotix"},
    {ContainsNoCase, M, u"BLACKMULE"},
    {ContainsNoCase, M, u"blackviper"},
    {ContainsNoCase, M, u"BlackAngel"},
    {ContainsNoCase, M, u"rabbit"},
    {ContainsNoCase, M, u"rabb_it"},
    {ContainsNoCase, M, u"Raptor"},
    {ContainsNoCase, M, u"Hawkstar"},
    {ContainsNoCase, M, u"ServerClient"},
    {ContainsNoCase, M, u"Love-Angel"},
    {ContainsNoCase, M, u"SuperKiller"},
    {ContainsNoCase, M, u"ZamBoR"},
    // run 9: Morph together with Max, a plus or the multiplication sign (U+00D7, never a Latin x)
    allOf({ContainsNoCase, M, u"Morph"},
          anyOf({ContainsNoCase, M, u"Max"}, {ContainsNoCase, M, u"+"}, {ContainsNoCase, M, u"×"})),
    // run 10
    {ContainsNoCase, M, u"Morph XT"},
    {ContainsNoCase, M, u"Mørph"},  // U+00F8
    {ContainsNoCase, M, u"BlueHex"},
    {ContainsNoCase, M, u"FlowerPower"},
    {ContainsNoCase, M, u"Fincan"},
    {ContainsNoCase, M, hosts::kModstringStage1Hosts[0]},
    {ContainsNoCase, M, hosts::kModstringStage1Hosts[1]},
    {ContainsNoCase, M, u"OOde"},  // letter O twice
    {ContainsNoCase, M, u"00de"},  // digit zero twice
    {ContainsNoCase, M, u"OS_"},   // letter O
    {ContainsNoCase, M, u"Heartbreaker"},
    {ContainsNoCase, M, u"Arabella"},
    {ContainsNoCase, M, u"Administrator"},
    {ContainsNoCase, M, u"B@d-D3vi7"},
    {ContainsNoCase, M, u"Dying Angel"},
    {ContainsNoCase, M, u"FREAK MOD VENOM"},
    {ContainsNoCase, M, u"CryptedSpeed"},
    {ContainsNoCase, M, u"h34r7b34k3r"},
    {ContainsNoCase, M, u"Exorzist"},
    {ContainsNoCase, M, u"A.i.d.e-A.D.S.L"},
    {ContainsNoCase, M, u"albaR"},
    {ContainsNoCase, M, u"AngelDr"},
    {ContainsNoCase, M, u"Tombstone Reloaded"},
    {ContainsNoCase, M, u"Tombstone Next"},
    {ContainsNoCase, M, u"pP.r8b"},
    {ContainsNoCase, M, u"x0Rz!$T"},   // digit zero
    {ContainsNoCase, M, u"€xORz!§T"},  // U+20AC, letter O, U+00A7
    // run 11
    {Contains, V, u"zKavo Compat v0.40"},
    {Contains, V, u"zKavo Compat v127."},
    // run 12
    {ContainsNoCase, M, u"No Ratio"},
    {ContainsNoCase, M, u"DeathAngel"},
    {ContainsNoCase, M, u"PROzkavo"},
    {ContainsNoCase, M, u"Simple Leecher"},
    {ContainsNoCase, M, u"oFF *+*"},
    {ContainsNoCase, M, u"0FF "},  // digit zero, trailing space
    {ContainsNoCase, M, u"SmartMuli"},
    {ContainsNoCase, M, u"D10T"},  // digit zero
    {ContainsNoCase, M, u"the fonz"},
    {ContainsNoCase, M, u"TurkMule"},
    {ContainsNoCase, M, u"Hyperdrive"},
    {ContainsNoCase, M, u"NextEvolution"},
    {ContainsNoCase, M, u"Pimp"},
    {ContainsNoCase, M, u"XDP "},  // trailing space
    {ContainsNoCase, M, u"AeOnFlux"},
    {ContainsNoCase, M, u"Final Fight"},
    {ContainsNoCase, M, u"Fireball"},
    {ContainsNoCase, M, u"SunPower"},
    {ContainsNoCase, M, u"X-Cite"},
    {ContainsNoCase, M, u"waZZa"},
    {ContainsNoCase, M, u"Merza"},
    {ContainsNoCase, M, u"K.O.T."},  // letter O
    {ContainsNoCase, M, u"Licokine"},
    {ContainsNoCase, M, u"BlackStar"},
    {ContainsNoCase, M, u"nEwLoGic"},
    {ContainsNoCase, M, u"Applejuice"},
    {ContainsNoCase, M, u"Wikinger"},
    {ContainsNoCase, M, u"ROCKFORCE"},
    {ContainsNoCase, M, u"RC-ATLANTIS"},
    // run 13
    {Contains, M, u"20071122"},
    {Contains, M, u"20080228"},
    {Contains, M, u"080620"},
    {Contains, M, u"080307"},
    {Contains, M, u"080509"},
    {Contains, M, u"20080505"},
    {Contains, M, u"v 080828"},
    {Contains, M, u"XL8828"},
    {Contains, M, u"build 11230"},
    {Contains, M, u"20080923"},
    {Contains, M, u"ZZULL"},
    {Contains, M, u"XunaLei"},
    {Contains, M, u"XunL"},
    {Contains, M, u"Xthunder"},
    {Contains, M, u"xl build"},
    // run 14
    allOf(anyOf({Contains, M, u"MorphXT v9.6"}, {Contains, M, u"Nuvark 7"}, {Contains, M, u"ZZUL Plus 1"}),
          {Contains, V, u"0.48a"}),
    // run 15
    {Contains, M, u"NetF WARP 9"},
    {Contains, M, u"VeryCD 080730"},
    {Contains, M, u"VeryCD 080606"},
    {Contains, M, u"VeryCD 080624"},
    {Contains, M, u"VeryCD 080630"},
    {Contains, M, u"FreeCD"},
    {Contains, M, u"PlayMule"},
};

// Stage 3: 132 tests in 28 runs.
inline constexpr rules::Rule kModstringHardStage3[] = {
    // run 1
    {Contains, M, u"VMULE"},
    // run 2
    {ContainsNoCase, M, hosts::kModstringStage3Hosts[0]},
    {ContainsNoCase, M, u"Razorback"},
    {ContainsNoCase, M, u"UlTiMaTiC "},  // trailing space
    {ContainsNoCase, M, u"Peizheng"},
    // run 3: case-sensitive, so 'AMULE' and 'neo-r' pass
    {Contains, M, u"amule"},
    {Contains, M, u"Amule"},
    {Contains, M, u"Neo-R"},
    // run 4
    {ContainsNoCase, M, u"Apace"},
    {ContainsNoCase, M, u"L!()Netw0rk"},  // digit zero
    {ContainsNoCase, M, u"L!ONetwork"},   // letter O
    {ContainsNoCase, M, u"l!onet"},       // letter o
    {ContainsNoCase, M, u"l!0net"},       // digit zero
    {ContainsNoCase, M, u"lionet"},       // letter o
    {ContainsNoCase, M, u"li0net"},       // digit zero
    {ContainsNoCase, M, u"li()net"},
    {ContainsNoCase, M, u"L!()Net"},
    {ContainsNoCase, M, u"800STER"},          // digit zero twice
    {ContainsNoCase, M, u"8OOSTER"},          // letter O twice
    {ContainsNoCase, M, u"BOO$T"},            // letter O twice
    {ContainsNoCase, M, u"B00ST"},            // digit zero twice
    {ContainsNoCase, M, u"T-L-N BO0ST"},      // letter O, then digit zero
    {ContainsNoCase, M, u"T L N B O O S T"},  // single spaces, letter O
    {ContainsNoCase, M, u"iberica"},
    // run 5
    {Contains, M, u"Thor "},  // trailing space
    {Contains, M, u"DeSfAlko"},
    {Contains, M, u"The Killer Bean"},
    {Contains, M, u"ZZ-R "},   // trailing space
    {Contains, M, u"ZZ-RS "},  // trailing space
    {Contains, M, u"Reptil-Crew-3"},
    {Contains, M, u"Anonymous Mod"},
    // run 6
    {ContainsNoCase, M, hosts::kModstringStage3Hosts[1]},
    // run 7
    {Contains, M, hosts::kModstringStage3Hosts[2]},
    {Contains, M, u"Red Projekt"},
    {Contains, M, hosts::kModstringStage3Hosts[3]},
    // run 8
    {ContainsNoCase, M, hosts::kModstringStage3Hosts[4]},
    {ContainsNoCase, M, u"Fire zKavo"},
    {ContainsNoCase, M, u"PiratzKavo"},
    {ContainsNoCase, M, u"HighTime"},
    {ContainsNoCase, M, u"GPS2Crew"},
    {ContainsNoCase, M, u"TLN zKavo"},
    {ContainsNoCase, M, u"DVD-RS"},
    // run 9
    {Contains, M, u"ZZULtimativ-R"},
    {Contains, M, u"Div zKavo"},
    {Contains, M, u"Pwr zKavo"},
    {Contains, M, u"Methadone"},
    {Contains, M, u"Titandonkey"},
    {Contains, M, u"SpeedShare"},
    {Contains, M, u"Wodan"},
    {Contains, M, u"Sikombious"},
    {Contains, M, u"HyperTraxx"},
    {Contains, M, u"Div pro"},
    {Contains, M, u"GangBang"},
    {Contains, M, u"WarezFaw"},
    {Contains, M, u"Rastak"},
    {Contains, M, u"Okinawa"},
    {Contains, M, u"Hiroshima"},
    {Contains, M, u"Kamikaze"},
    {Contains, M, u"Yotoruma"},
    {Contains, M, u"Nagasaki"},
    {Contains, M, u"Addiction"},
    {Contains, M, u"Bondage"},
    {Contains, M, u"zKavoLife"},
    // run 10
    {ContainsNoCase, M, u"PP-edition"},
    {ContainsNoCase, M, u"ZZULtra"},
    // run 11
    {Contains, M, u"zKavix"},
    {Contains, M, u"BigBang"},
    {Contains, M, u"PR0 "},  // digit zero, trailing space
    {Contains, M, u"LoCMuLe"},
    {Contains, M, u"Flux "},  // trailing space
    {Contains, M, u"UniATeam"},
    // run 12
    {ContainsNoCase, M, u"Torenkey"},
    {ContainsNoCase, M, u"RSVCD"},
    // run 13
    {Contains, M, u"BlueEarth"},
    {Contains, M, u"RocketMule"},
    {Contains, M, u"zKavo 0.4"},
    {Contains, M, u"Zkavo"},
    {Contains, M, u"zKavo v"},
    {Contains, M, u"OrAnGe"},
    // run 14
    {ContainsNoCase, M, u"Evil Mod"},
    {ContainsNoCase, M, u"StullzKavo v"},
    {ContainsNoCase, M, u"X-Ray v"},
    {ContainsNoCase, M, u"Ulti F"},
    {ContainsNoCase, M, u"ChímÊrÂ"},  // U+00ED, U+00CA, U+00C2
    {ContainsNoCase, M, u"ÇhïmerÀ"},  // U+00C7, U+00EF, U+00C0
    {ContainsNoCase, M, u"Plus Plus"},
    // run 15
    {Contains, M, u"UMatic"},
    {Contains, M, u"BRAZILINJAPAN"},
    // run 16
    {ContainsNoCase, M, u"Pigpen"},
    // run 17
    {Contains, M, u"TCMod"},
    // run 18
    {ContainsNoCase, M, u"UltiMatiX"},
    // run 19
    {Contains, M, u"Perestroika"},
    {Contains, M, u"Ebola"},
    // run 20
    {ContainsNoCase, M, u"StullzKavo Plus"},
    // run 21
    {Contains, M, hosts::kModstringStage3Hosts[5]},
    // run 22: the whole client version, only A to Z folded
    {EqualsNoCaseAscii, V, u"zKavo"},
    // run 23
    {Contains, M, u"Penthotal"},
    // run 24
    {Contains, V, u"zKavo Compat v2.1"},
    // run 25
    {Contains, M, u"Okazkavo"},
    {Contains, M, u"Okamula"},
    {Contains, M, u"Potenza"},
    {Contains, M, u"AntraX MoD"},
    {Contains, M, u"0.49b"},
    {Contains, M, u"0.49c"},
    {Contains, M, u"Metha"},
    {Contains, M, u"NUvark"},
    {Contains, M, u"UMatiX-45a"},
    // run 26
    {ContainsNoCase, M, u"maultierpower"},
    {ContainsNoCase, M, u"PoWeR MoD"},
    {ContainsNoCase, M, u"UltiAnalyzer"},
    {ContainsNoCase, M, u"UBR-Mod"},
    {ContainsNoCase, M, u"UltraFast"},
    {ContainsNoCase, M, u"SPEED ZKAVO"},
    {ContainsNoCase, M, u"SPIKE2 +"},
    {ContainsNoCase, M, u"Asiklar"},
    {ContainsNoCase, M, u"Shadow"},
    {ContainsNoCase, M, u"EPB"},
    {ContainsNoCase, M, u"Tyrantmule"},
    {ContainsNoCase, M, u"APRC"},
    {ContainsNoCase, M, u"Hardstyle"},
    {ContainsNoCase, M, u"pP.r12b"},
    {ContainsNoCase, M, u"Simple Life"},
    {ContainsNoCase, M, u"TYRANUS"},
    // run 27
    allOf({ContainsNoCase, M, u"sivka v12e8"}, {ContainsNoCase, V, u"0.42e"}),
    // run 28
    {ContainsNoCase, M, u"RapCom Mod"},
    {ContainsNoCase, M, u"SBI leecher"},
    {ContainsNoCase, M, u"TS Next Lite"},
    {ContainsNoCase, M, u"Dein Modstring"},
    {ContainsNoCase, M, u"Angelmule"},
    {ContainsNoCase, M, u"TR-P2P-MoD"},
    {ContainsNoCase, M, u"Esekci"},
};

// Only the all-lower-case spelling is a fake; capitalised ones were judged by the stages.
inline constexpr rules::Rule kModstringHardFakeTest[] = {
    {Contains, M, u"nuvark"},
};

// The pattern tests among the closing checks. The structural check "first code unit is a space"
// runs between the first kClosingChecksBeforeSpaceTest rows and the rest.
inline constexpr rules::Rule kModstringHardClosingChecks[] = {
    {Contains, M, u"zKavo-GIFC"},
    {ContainsNoCase, M, u"EYE888"},
    {Contains, M, u"WebeSo"},
    {Contains, M, u"X-Ray 2."},
    allOf({Contains, V, u"0.48a"}, {Contains, M, u"easyMule 10"}),
    {Contains, M, u"OS"},  // capital O, capital S, anywhere
    // here: the first code unit is a space
    {Contains, M, u"Unbuyi"},
    {Contains, M, u"easyMule2"},
    {Contains, M, u"miniMule"},
};
inline constexpr std::size_t kClosingChecksBeforeSpaceTest = 6;

// The searches of the structural tests (the edonkey client and Nuvark with a bracket) and of the
// short rule, as rows so that the one-pass scan finds them together with the lists.
inline constexpr rules::Rule kEdonkeyClientSearch[] = {{ContainsNoCase, V, u"edonkey"}};
inline constexpr rules::Rule kNuvarkSearch[] = {{ContainsNoCase, M, u"Nuvark"}};
inline constexpr rules::Rule kShortRuleClientSearch[] = {{Contains, V, u"zKavo v"}};

// Each list with the name it goes by in explanations and in the rule catalog, and its label.
inline constexpr rules::List kModstringHardClientVersionTestList{"client-version test", labels::Flashget,
                                                                 kModstringHardClientVersionTest};
inline constexpr rules::List kModstringHardStage1List{"first list", labels::BadModstring, kModstringHardStage1};
inline constexpr rules::List kModstringHardStage3List{"second list", labels::BadModstring, kModstringHardStage3};
inline constexpr rules::List kModstringHardFakeTestList{"fake test", labels::FakeNuvark, kModstringHardFakeTest};
inline constexpr rules::List kModstringHardClosingChecksList{"closing checks", labels::BadModstring,
                                                             kModstringHardClosingChecks};

}  // namespace modstring_hard_lists

using modstring_hard_lists::kClosingChecksBeforeSpaceTest;
using modstring_hard_lists::kEdonkeyClientSearch;
using modstring_hard_lists::kModstringHardClientVersionTest;
using modstring_hard_lists::kModstringHardClientVersionTestList;
using modstring_hard_lists::kModstringHardClosingChecks;
using modstring_hard_lists::kModstringHardClosingChecksList;
using modstring_hard_lists::kModstringHardFakeTest;
using modstring_hard_lists::kModstringHardFakeTestList;
using modstring_hard_lists::kModstringHardStage1;
using modstring_hard_lists::kModstringHardStage1List;
using modstring_hard_lists::kModstringHardStage3;
using modstring_hard_lists::kModstringHardStage3List;
using modstring_hard_lists::kNuvarkSearch;
using modstring_hard_lists::kShortRuleClientSearch;

}  // namespace quorvex::names

#endif  // QUORVEX_NAMES_MODSTRING_HARD_LISTS_H
