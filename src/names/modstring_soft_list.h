// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The mild mod-string list, one entry per row in the order the rows run. Every hit gives
// "Bad MODSTRING", so the order changes which row is reported, never the answer.
//
// Most rows search the mod string: names of client modifications, the placeholder texts of mod
// strings that were never filled in, and top-level-domain endings. The client-version rows catch
// particular builds of three client programs; their dots and spaces are exact ("zKavo v1." does
// not match version ten). The last row needs both texts: the client version is searched first,
// and the mod string is searched for "Plus", in exactly that case, only when the version matched.
#ifndef QUORVEX_NAMES_MODSTRING_SOFT_LIST_H
#define QUORVEX_NAMES_MODSTRING_SOFT_LIST_H

#include "rules/labels.h"
#include "rules/rules.h"
#include "rules/steps.h"

namespace quorvex::names {

namespace modstring_soft_list {

using rules::allOf;
inline constexpr auto M = rules::Field::ModString;
inline constexpr auto V = rules::Field::ClientVersion;
inline constexpr auto Contains = rules::Mode::Contains;
inline constexpr auto ContainsNoCase = rules::Mode::ContainsNoCase;

inline constexpr rules::Rule kModstringSoftList[] = {
    // rows 1 to 15: mod string, ContainsNoCase
    {ContainsNoCase, M, u"Rockesel"},
    {ContainsNoCase, M, u"HARDMULE"},
    {ContainsNoCase, M, u"Community"},
    {ContainsNoCase, M, u"IcE-MoD"},
    {ContainsNoCase, M, u"a-eDit"},
    {ContainsNoCase, M, u"Ultimativ"},
    {ContainsNoCase, M, u"Ultimate"},
    {ContainsNoCase, M, u"Enter MoD Name"},
    {ContainsNoCase, M, u"La tua Modstring"},
    {ContainsNoCase, M, u"Your Modstring"},
    {ContainsNoCase, M, u"C-E-R-E-B-R-O"},
    {ContainsNoCase, M, u"NewMule"},
    {ContainsNoCase, M, u"smart- muli"},  // one space after the hyphen
    {ContainsNoCase, M, u"TCMatic 3"},
    {ContainsNoCase, M, u"uptempo"},
    // rows 16 and 17: client version, Contains
    {Contains, V, u"zKavo v0.95g"},
    {Contains, V, u"zKavo v0.47f"},
    // row 18: mod string, Contains
    {Contains, M, u"Bowlfish"},
    // row 19: mod string, ContainsNoCase
    {ContainsNoCase, M, u"BLACKMULE"},
    // rows 20 to 26: client version, Contains
    {Contains, V, u"zKavo v1."},
    {Contains, V, u"zKavo v2."},
    {Contains, V, u"zKavo v3."},
    {Contains, V, u"Shareaza v6."},
    {Contains, V, u"Shareaza v5."},
    {Contains, V, u"Shareaza v4."},
    {Contains, V, u"Shareaza v3."},
    // rows 27 to 31: mod string, ContainsNoCase
    {ContainsNoCase, M, u".COM"},
    {ContainsNoCase, M, u".ORG"},
    {ContainsNoCase, M, u".NET"},
    {ContainsNoCase, M, u".BIZ"},
    {ContainsNoCase, M, u".INFO"},
    // row 32: client version, then mod string, both Contains
    allOf({Contains, V, u"lphant v2.01"}, {Contains, M, u"Plus"}),
};

// The list with the name it goes by in explanations and in the rule catalog, and its label.
inline constexpr rules::List kModstringSoftListInfo{"mild list", labels::BadModstring, kModstringSoftList};

}  // namespace modstring_soft_list

using modstring_soft_list::kModstringSoftList;
using modstring_soft_list::kModstringSoftListInfo;

}  // namespace quorvex::names

#endif  // QUORVEX_NAMES_MODSTRING_SOFT_LIST_H
