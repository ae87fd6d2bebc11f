// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Texts known from chat spam: names of leecher clients, stock phrases of automated messages and a
// planted file link. Every entry is matched case-sensitively anywhere in the message and gives
// "Spam-Message", so the order changes only which entry is reported.
//
// The texts are exact: the link begins with three hyphens, '>' and a space and keeps its two
// vertical bars; the apostrophes are plain U+0027; "[te@m projekt" has no closing bracket, so
// anything may follow it. The planted link's domain comes from names/host_names.h.
#ifndef QUORVEX_CHAT_MESSAGE_SPAM_LIST_H
#define QUORVEX_CHAT_MESSAGE_SPAM_LIST_H

#include "rules/host_names.h"
#include "rules/labels.h"
#include "rules/rules.h"
#include "rules/steps.h"

namespace quorvex::chat {

namespace message_spam_list {

inline constexpr auto T = rules::Field::Message;
inline constexpr auto Contains = rules::Mode::Contains;

inline constexpr rules::Rule kMessageSpamList[] = {
    {Contains, T, u"ZamBoR"},
    {Contains, T, u"DI-Zkavo"},
    {Contains, T, u"Join the L33cher"},
    {Contains, T, u"zKavo FX"},
    {Contains, T, u"---> ed2k://|file|Ketamine"},
    {Contains, T, u"robot from RIAA, you can't fight"},
    {Contains, T, u"agent from PeerFactor, she advises you to stop"},
    {Contains, T, u"bot from MPAA, you can't do anything against her"},
    {Contains, T, u"[Sangue-Suga]"},
    {Contains, T, u"[te@m projekt"},
    {Contains, T, u"zKavo PRO Ultra"},
    {Contains, T, u"HyperMule"},
    {Contains, T, u"FXzKavo"},
    {Contains, T, hosts::kSpamDomain},
};

// The list with the name it goes by in explanations and in the rule catalog, and its label.
inline constexpr rules::List kMessageSpamListInfo{"spam list", labels::SpamMessage, kMessageSpamList};

}  // namespace message_spam_list

using message_spam_list::kMessageSpamList;
using message_spam_list::kMessageSpamListInfo;

}  // namespace quorvex::chat

#endif  // QUORVEX_CHAT_MESSAGE_SPAM_LIST_H
