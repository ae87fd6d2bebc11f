// SPDX-FileCopyrightText: 2027 The Quorvex developers
// SPDX-License-Identifier: MIT
// --transparent: the gate connects to the client from each peer's own address, which is not this
// host's (IP_TRANSPARENT, with CAP_NET_ADMIN).
#ifndef QUORVEX_ED2K_GATE_TRANSPARENT_H
#define QUORVEX_ED2K_GATE_TRANSPARENT_H

#include "protocol/failure.h"

namespace quorvex::ed2k::gate {

// Why --transparent cannot work here, or "" when it can.
Failure checkTransparentAllowed();

// Lets the socket `fd` bind to an address that is not this host's own, so that a connection can
// leave from the peer's address. False (errno set) when it may not.
bool setTransparent(int fd, bool v6);

}  // namespace quorvex::ed2k::gate

#endif  // QUORVEX_ED2K_GATE_TRANSPARENT_H
