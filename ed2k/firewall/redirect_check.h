// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Whether the host's firewall brings peers to the gate: servers and Kad hand out the port the
// client announces, so peers arrive on the client's port, and only the installed firewall's
// redirect (table ip quorvex_gate, ed2k/deploy/quorvex-gate.nft) sends them on to the gate's.
// Read only, through libnftables.
#ifndef QUORVEX_ED2K_FIREWALL_REDIRECT_CHECK_H
#define QUORVEX_ED2K_FIREWALL_REDIRECT_CHECK_H

#include <cstdint>
#include <string>

#include "protocol/failure.h"

namespace quorvex::ed2k::firewall {

// The table the installed firewall file defines: the mark, the redirect and the set `banned`.
inline constexpr const char* kGateTable = "quorvex_gate";

// "" when the table redirects TCP to `clientPort` on to `gatePort`, else one line that says what
// is missing, or why the firewall could not be read.
Failure checkRedirect(std::uint16_t clientPort, std::uint16_t gatePort);

}  // namespace quorvex::ed2k::firewall

#endif  // QUORVEX_ED2K_FIREWALL_REDIRECT_CHECK_H
