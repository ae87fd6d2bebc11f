// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Options of a subcommand read from a file: `quorvex-ed2k gate --config FILE`.
#ifndef QUORVEX_ED2K_COMMAND_CONFIG_FILE_H
#define QUORVEX_ED2K_COMMAND_CONFIG_FILE_H

#include <string>

namespace CLI {
class App;
}

namespace quorvex::ed2k {

// Gives `sub` a `--config FILE` (TOML, or INI) whose keys are the long names of its options,
// without a section: `listen = "192.0.2.10:4662"`, `ban-file = "/var/lib/..."`, `transparent =
// true`. An option given on the command line wins over the file. A file that cannot be read, a
// key that names no option and a value an option refuses are errors, as on the command line.
// One subcommand of `app` at most can have it.
void addConfigFile(CLI::App& app, CLI::App& sub);

// The value of one key of such a file, read by the same reader, for a command that shares the
// gate's file (`quorvex-ed2k bans --config FILE` takes its `ban-file`). Returns "" or why the file
// could not be read, or gives the key more than once (as the gate refuses it); `value` is left
// empty when the file does not have the key.
std::string configValue(const std::string& file, const std::string& key, std::string& value);

}  // namespace quorvex::ed2k

#endif  // QUORVEX_ED2K_COMMAND_CONFIG_FILE_H
