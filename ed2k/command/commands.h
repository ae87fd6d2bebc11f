// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The subcommands of quorvex-ed2k. Each registers itself on the application and sets `run` to
// what runs it once the command line is parsed.
#ifndef QUORVEX_ED2K_COMMAND_COMMANDS_H
#define QUORVEX_ED2K_COMMAND_COMMANDS_H

#include <functional>

#include "protocol/exit_status.h"

namespace CLI {
class App;
}

namespace quorvex::ed2k {

// The longest ban: a hundred years, far from where a wall-clock time point overflows.
inline constexpr long long kMaxBanSeconds = 100LL * 365 * 24 * 3600;

using RunCommand = std::function<int()>;

void addDecodeCommand(CLI::App& app, RunCommand& run);
void addJudgeCommand(CLI::App& app, RunCommand& run);
// Built where simdjson and zlib are found (QUORVEX_ED2K_REPORT).
void addReportCommand(CLI::App& app, RunCommand& run);
// Built where standalone Asio is found (QUORVEX_ED2K_GATE).
void addGateCommand(CLI::App& app, RunCommand& run);
// Built with the gate: its bans, on the ban file.
void addBansCommand(CLI::App& app, RunCommand& run);

}  // namespace quorvex::ed2k

#endif  // QUORVEX_ED2K_COMMAND_COMMANDS_H
