// SPDX-FileCopyrightText: 2027 The Quorvex developers
// SPDX-License-Identifier: MIT
// The exit statuses of the project's commands, quorvex-check and quorvex-ed2k alike.
#ifndef QUORVEX_ED2K_PROTOCOL_EXIT_STATUS_H
#define QUORVEX_ED2K_PROTOCOL_EXIT_STATUS_H

namespace quorvex::ed2k {

inline constexpr int kAllGood = 0;
inline constexpr int kSomeBad = 1;     // faults in a capture, bad records, a failed write
inline constexpr int kUsageError = 2;  // bad options, or a file that could not be read

}  // namespace quorvex::ed2k

#endif  // QUORVEX_ED2K_PROTOCOL_EXIT_STATUS_H
