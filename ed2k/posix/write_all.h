// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// What the commands and the gate share of the operating system's calls.
#ifndef QUORVEX_ED2K_POSIX_WRITE_ALL_H
#define QUORVEX_ED2K_POSIX_WRITE_ALL_H

#include <string_view>

namespace quorvex::ed2k {

// Writes all of `bytes` to `fd`, going on after short writes and interrupted calls. False when a
// write fails (errno says why); what was written by then stays written.
bool writeAll(int fd, std::string_view bytes);

}  // namespace quorvex::ed2k

#endif  // QUORVEX_ED2K_POSIX_WRITE_ALL_H
