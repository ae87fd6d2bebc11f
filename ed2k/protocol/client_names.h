// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The client version string a host reads from a hello's version tags, with the names of the
// clients that the compatible-client number stands for.
#ifndef QUORVEX_ED2K_PROTOCOL_CLIENT_NAMES_H
#define QUORVEX_ED2K_PROTOCOL_CLIENT_NAMES_H

#include <cstdint>
#include <string>

namespace quorvex::ed2k {

// The client version string from the 32-bit value of the extended-version tag:
//   compatible client (bits 24-31) | major (bits 17-23) | minor (bits 10-16) | update (bits 7-9)
// Compatible client 0 gives "zKavo v<major>.<minor><letter>" (update 0 gives 'a'); the other
// known clients give "<client> v<major>.<minor>.<update>" (for example "aMule v2.3.3"); an
// unknown one gives "zKavo Compat v<major>.<minor>.<update>".
std::string versionFromExtended(std::uint32_t value);

// The client version string from the plain version tag alone, for peers that send no extended
// version: "eDonkey v<value>".
std::string versionFromPlain(std::uint64_t value);

}  // namespace quorvex::ed2k

#endif  // QUORVEX_ED2K_PROTOCOL_CLIENT_NAMES_H
