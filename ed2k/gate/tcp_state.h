// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// What the kernel knows of a TCP connection that its reader has not read yet.
#ifndef QUORVEX_ED2K_GATE_TCP_STATE_H
#define QUORVEX_ED2K_GATE_TCP_STATE_H

#include <cstddef>

namespace quorvex::ed2k::gate {

// True when the other end of the connected TCP socket `fd` has closed its sending side (its FIN
// came, even with bytes still unread before it) or the connection is gone altogether.
bool otherEndFinishedSending(int fd);

// Bytes written to the connected TCP socket `fd` that the other end has not acknowledged yet
// (sent or still waiting to be).
std::size_t unsentBytes(int fd);

}  // namespace quorvex::ed2k::gate

#endif  // QUORVEX_ED2K_GATE_TCP_STATE_H
