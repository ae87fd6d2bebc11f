// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// How code on the ed2k side says that a call failed. A call that can fail answers a Failure:
// empty when it worked, else what went wrong in words for the person running the command
// ("dir/preferences.dat: cannot be read (No such file or directory)"). What the call makes goes
// where its caller says, and a note about something odd that did not stop it (a warning) is part
// of what it makes. Calls that go on past faults (reading a capture) report each to a sink and
// answer how it went as an enum.
#ifndef QUORVEX_ED2K_PROTOCOL_FAILURE_H
#define QUORVEX_ED2K_PROTOCOL_FAILURE_H

#include <string>

namespace quorvex::ed2k {

using Failure = std::string;

}  // namespace quorvex::ed2k

#endif  // QUORVEX_ED2K_PROTOCOL_FAILURE_H
