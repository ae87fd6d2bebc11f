// SPDX-FileCopyrightText: 2027 The Quorvex developers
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
// The host's bans in the gate's ban journal ([Quorvex] BanFile=), through the ban store that the
// gate uses (libquorvex-bans). The store is C++20 and this file's other half, QuorvexBans.cpp,
// is built as such; this header is plain C++17 so that aMule's own files can include it.
//
// The store reads the file at start and keeps it: the host's bans are appended as they are
// made, and what others write to it (quorvex-ed2k bans add and remove) reaches the store within
// a second, on a thread of the store's own. What the store hears is queued here, and the host
// takes it on aMule's main thread with Take().
#ifndef QUORVEXBANS_H
#define QUORVEXBANS_H

#include <cstdint>
#include <string>
#include <vector>

namespace QuorvexBans {

// An address ban as the store tells it: given or extended (its end in Unix seconds), or lifted.
struct Change {
  bool lifted = false;
  std::string address;
  std::int64_t until = 0;
};

// Reads the journal and keeps it from now on. Returns "" or why not (the host then keeps its
// bans in aMule's memory alone); `note` gets what was odd about the file, if anything.
std::string Open(const std::string& path, std::string& note);

bool IsOpen();

// A ban the host made, for `seconds` from now, by address ("10.0.0.5"), with its label in UTF-8.
void Ban(const std::string& address, std::int64_t seconds, const std::string& label);

// Whether the journal bans this user hash (32 hex digits) now: an operator may ban one by hash.
bool HashBanned(const std::string& hash);

// Whether the journal bans this address now.
bool AddressBanned(const std::string& address);

// The address bans given and lifted since the last call, in order, and the store's messages
// (a file it could not write, say), each a line for the log.
void Take(std::vector<Change>& changes, std::vector<std::string>& messages);

}  // namespace QuorvexBans

#endif  // QUORVEXBANS_H
