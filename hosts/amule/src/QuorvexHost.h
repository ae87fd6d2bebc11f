// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: GPL-2.0-or-later
//
// This file is part of the Quorvex host for aMule.
//
// This program is free software; you can redistribute it and/or modify it under the terms of the
// GNU General Public License as published by the Free Software Foundation; either version 2 of
// the License, or (at your option) any later version.
//
// This program is distributed in the hope that it will be useful, but WITHOUT ANY WARRANTY;
// without even the implied warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE. See
// the GNU General Public License for more details.
//
// You should have received a copy of the GNU General Public License along with this program; if
// not, write to the Free Software Foundation, Inc., 51 Franklin Street, Fifth Floor, Boston, MA
// 02110-1301, USA.
// aMule's side of the Quorvex library: loads it at start and judges what each peer says about
// itself at the points where aMule reads it.
//
// amule.conf, section [Quorvex]:
//   Library=PATH     the shared library to load; empty or missing: nothing is judged
//   Check=soft|hard  which variant of the nickname and mod-string checks (default soft)
//   Ban=LABEL,...    the labels that ban a peer; empty: every label does
//
// Each Judge function returns when the library is not loaded or finds nothing to ban. On a banned
// verdict it writes one log line, bans the peer's address with aMule's own ban (two hours: refused
// on TCP in and out and on UDP) and throws a wxString, on which the socket's packet handling
// closes the connection.
#ifndef QUORVEXHOST_H
#define QUORVEXHOST_H

#include <wx/string.h>

#include <cstdint>

class CUpDownClient;

namespace QuorvexHost {

// Reads [Quorvex] from amule.conf and loads the library; one log line whatever the outcome.
void Load();

// A hello (OP_HELLO) or hello answer (OP_HELLOANSWER) that aMule has just read into `client`.
void JudgeHello(CUpDownClient& client, const uint8_t* packet, uint32_t size, uint8_t opcode);

// An extended info packet (OP_EMULEINFO) or its answer (OP_EMULEINFOANSWER).
void JudgeInfo(CUpDownClient& client, const uint8_t* packet, uint32_t size, uint8_t opcode);

// A chat message (OP_MESSAGE) as aMule has decoded it.
void JudgeMessage(CUpDownClient& client, const wxString& message);

}  // namespace QuorvexHost

#endif  // QUORVEXHOST_H
