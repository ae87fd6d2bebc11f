// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "command/config_file.h"

#include <CLI/CLI.hpp>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvex::ed2k {

namespace {

// CLI11 reads configuration files for the application as a whole: a subcommand's options are
// keys under its name. This reader puts every key of the file under the subcommand's name, so
// that the file names the options as the subcommand's own help does.
class SubcommandConfig : public CLI::ConfigTOML {
 public:
  explicit SubcommandConfig(std::string name) : name_(std::move(name)) {}

  std::vector<CLI::ConfigItem> from_config(std::istream& input) const override {
    std::vector<CLI::ConfigItem> read = CLI::ConfigTOML::from_config(input);
    for (CLI::ConfigItem& item : read) item.parents.insert(item.parents.begin(), name_);
    return read;
  }

 private:
  std::string name_;
};

}  // namespace

void addConfigFile(CLI::App& app, CLI::App& sub) {
  app.config_formatter(std::make_shared<SubcommandConfig>(sub.get_name()));
  app.set_config("--config", "", "read the options of " + sub.get_name() + " from this file (TOML, or INI)");
  // Keys that name no option are errors, not silently ignored.
  app.allow_config_extras(CLI::config_extras_mode::error);
  // `quorvex-ed2k gate --config FILE`: the subcommand hands the option up to the application.
  sub.fallthrough();
  sub.footer(
      "--config FILE reads these options from a file, each under its long name (listen = \"IP:PORT\"); "
      "the command line wins over it.");
}

std::string configValue(const std::string& file, const std::string& key, std::string& value) {
  value.clear();
  std::ifstream in(file);
  if (!in) return "cannot read the configuration file " + file;
  std::vector<CLI::ConfigItem> items;
  try {
    items = CLI::ConfigTOML().from_config(in);
  } catch (const CLI::Error& error) {
    return file + ": " + error.what();
  }
  bool found = false;
  for (const CLI::ConfigItem& item : items) {
    if (!item.parents.empty() || item.name != key) continue;
    // The gate refuses a file that gives its one value twice (the reader joins such lines into
    // one item of several values); so does every other reader of it.
    if (found || item.inputs.size() > 1) return file + ": " + key + " is given more than once";
    found = true;
    if (!item.inputs.empty()) value = item.inputs.front();
  }
  return {};
}

}  // namespace quorvex::ed2k
