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
// amule.conf, section [Quorvex] (names and values trimmed, letter case aside):
//   Library=PATH     the shared library to load; empty or missing: nothing is judged
//   Check=soft|hard  which variant of the nickname and mod-string checks (default and empty: soft)
//   Ban=LABEL,...    the labels that ban a peer; empty: every label does
//   BanFile=PATH     the gate's ban journal, to keep the bans in: read at start, appended as
//                    bans are made, and followed while aMule runs (quorvex-ed2k bans)
//
// Each Judge function answers whether the peer is banned: false when the library is not loaded
// or finds nothing to ban. On a banned verdict it has written one log line and banned the peer's
// address with aMule's own ban (two hours: refused on TCP in and out and on UDP); the caller then
// closes the connection as aMule closes any other, and reads no more of the packet. A verdict
// that lets the peer pass is written once per peer and label.
#ifndef QUORVEXHOST_H
#define QUORVEXHOST_H

#include <wx/string.h>

#include <cstdint>

class CUpDownClient;

namespace QuorvexHost {

// Reads [Quorvex] from amule.conf and loads the library; one log line whatever the outcome.
void Load();

// Called by aMule's core timer: takes the ban file's changes into aMule's bans (an operator's
// add or lift), within a second of their writing.
void Tick();

// A hello (OP_HELLO) or hello answer (OP_HELLOANSWER) that aMule has just read into `client`.
bool JudgeHello(CUpDownClient& client, const uint8_t* packet, uint32_t size, uint8_t opcode);

// An extended info packet (OP_EMULEINFO) or its answer (OP_EMULEINFOANSWER).
bool JudgeInfo(CUpDownClient& client, const uint8_t* packet, uint32_t size, uint8_t opcode);

// A chat message (OP_MESSAGE): its bytes as aMule reads them, UTF-8 or not as aMule takes it.
bool JudgeMessage(CUpDownClient& client, const uint8_t* text, uint32_t length, bool utf8);

}  // namespace QuorvexHost

#endif  // QUORVEXHOST_H
