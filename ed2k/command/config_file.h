// Options of a subcommand read from a file: `quorvex-ed2k gate --config FILE`.
#ifndef QUORVEX_ED2K_COMMAND_CONFIG_FILE_H
#define QUORVEX_ED2K_COMMAND_CONFIG_FILE_H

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

}  // namespace quorvex::ed2k

#endif  // QUORVEX_ED2K_COMMAND_CONFIG_FILE_H
