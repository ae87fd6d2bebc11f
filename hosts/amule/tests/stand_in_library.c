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
// Stand-ins for libraries the host must not take as they are: built as the next major version
// (every export, rule set 42) and as one that lacks some exports (QUORVEX_STAND_IN_PARTIAL).
// They judge nothing.
#include <stddef.h>
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT int32_t GetQVZVersion(void) { return QUORVEX_STAND_IN_RULE_SET; }
EXPORT const uint16_t* QVZCheckHelloTag(int32_t tag) { return (void)tag, NULL; }
EXPORT const uint16_t* QVZCheckUsername_Soft(const uint16_t* name) { return (void)name, NULL; }
EXPORT const uint16_t* QVZCheckUsername_Hard(const uint16_t* name) { return (void)name, NULL; }
#ifndef QUORVEX_STAND_IN_PARTIAL
EXPORT const uint16_t* QVZCheckInfoTag(int32_t tag) { return (void)tag, NULL; }
EXPORT const uint16_t* QVZCheckModstring_Soft(const uint16_t* mod, const uint16_t* version) {
  return (void)mod, (void)version, NULL;
}
EXPORT const uint16_t* QVZCheckModstring_Hard(const uint16_t* mod, const uint16_t* version) {
  return (void)mod, (void)version, NULL;
}
EXPORT const uint16_t* QVZCheckNameAndHashAndMod(void* name, void* hash, void* mod) {
  return (void)name, (void)hash, (void)mod, NULL;
}
EXPORT const uint16_t* QVZCheckMessageSpam(const uint16_t* text) { return (void)text, NULL; }
#endif
