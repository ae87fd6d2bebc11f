// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// quorvex-ed2k bans: the gate's bans as an operator manages them, on its ban file. A gate that
// keeps the file takes each change within a second.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bans/ban_export.h"
#include "command/commands.h"
#include "command/config_file.h"
#include "gate/ban_store.h"
#include "posix/write_all.h"
#include "protocol/iso_time.h"
#include "protocol/json_string.h"

namespace quorvex::ed2k {

namespace {

// Sets up the `bans` subcommand with its four actions and carries them out. Parsing fills one
// BansCommandLine that all actions share; the callback of the chosen action only stores a closure
// in `run`, so no ban file is touched until the caller invokes that. Each action first settles
// which file is meant, then either loads its running bans through a BanStore or has BanStore
// change the file in place. Results go to standard output and messages to standard error, so the
// output stays fit for other programs.
constexpr long long kDefaultBanSeconds = 3600;  // as the gate's --ban-seconds

// One object serves all actions, so a field's meaning depends on the action: `label` filters in
// list but is the reason stored by add. Options of actions not chosen keep their defaults.
struct BansCommandLine {
  std::string banFile;
  std::string config;
  std::string label;
  bool json = false;
  std::string key;
  long long seconds = kDefaultBanSeconds;
  bans::ExportFormat format = bans::ExportFormat::Plain;
};

void say(const std::string& message) { writeAll(STDERR_FILENO, "quorvex-ed2k bans: " + message + "\n"); }

int fail(const std::string& why) {
  say(why);
  return kUsageError;
}

// `until` counts whole seconds and is scaled to microseconds for isoTime: 5 becomes 5'000'000.
std::string endText(std::int64_t until) { return isoTime(until * 1'000'000, TimePrecision::Milliseconds); }

// The ban file named on the command line or in the gate's configuration; "" after saying why not.
std::string banFileOf(const BansCommandLine& line) {
  // --ban-file wins when both are given, and the configuration is then not even read.
  if (!line.banFile.empty()) return line.banFile;
  if (line.config.empty()) {
    say("give the gate's --ban-file FILE, or its --config FILE");
    return {};
  }
  std::string file;
  if (Failure why = configValue(line.config, "ban-file", file); !why.empty()) {
    say(why);
    return {};
  }
  // A configuration that was read but leaves `file` empty is reported here; the empty string
  // returned next is what makes the callers stop.
  if (file.empty()) say(line.config + " names no ban-file");
  return file;
}

// The running bans of the file; false after saying why they could not be read.
bool readBans(const std::string& file, std::vector<gate::BanEntry>& entries) {
  gate::BanStore store;
  // Set before the load, at the largest value there is, so that the number of bans in the file
  // does not run into a limit.
  store.limit(SIZE_MAX, {});
  std::string note;
  if (Failure why = store.load(file, gate::WallClock::now(), &note); !why.empty()) {
    say(why);
    return false;
  }
  // Unlike a failure, a note is only passed on, and the entries are still returned.
  if (!note.empty()) say(note);
  entries = store.entries(gate::WallClock::now());
  return true;
}

// The whole listing is gathered before it is written, so a file that cannot be read leaves
// standard output empty. A listing without a match is empty too, but still returns kAllGood.
int listBans(const BansCommandLine& line) {
  const std::string file = banFileOf(line);
  std::vector<gate::BanEntry> entries;
  if (file.empty() || !readBans(file, entries)) return kUsageError;
  std::string out;
  for (const gate::BanEntry& ban : entries) {
    // An empty label means no filter, so bans without a label cannot be picked out on their own.
    if (!line.label.empty() && ban.label != line.label) continue;
    if (line.json) {
      out += "{\"kind\": ";
      appendJsonString(out, ban.address ? "address" : "hash");
      out += ", \"key\": ";
      appendJsonString(out, ban.key);
      out += ", \"until\": ";
      appendJsonString(out, endText(ban.until));
      out += ", \"label\": ";
      // A ban without a label gets a JSON null rather than an empty string.
      if (ban.label.empty()) {
        out += "null";
      } else {
        appendJsonString(out, ban.label);
      }
      out += "}\n";
    } else {
      out += ban.key + "  " + endText(ban.until) + "  ";
      // The label as a JSON string, so that no byte of it can reach the terminal as a control.
      if (!ban.label.empty()) appendJsonString(out, ban.label);
      out += '\n';
    }
  }
  return writeAll(STDOUT_FILENO, out) ? kAllGood : kSomeBad;
}

int addBan(const BansCommandLine& line) {
  const std::string file = banFileOf(line);
  if (file.empty()) return kUsageError;
  // The end is a point in wall-clock time, counted from when the action runs: with the default
  // 3600, a ban added at 12:00:00 ends at 13:00:00.
  const auto until = gate::WallClock::now() + std::chrono::seconds(line.seconds);
  // The key is not checked here or by the option; whatever addToFile refuses comes back as `why`.
  if (Failure why = gate::BanStore::addToFile(file, line.key, until, line.label); !why.empty()) return fail(why);
  return kAllGood;
}

int liftBan(const BansCommandLine& line) {
  const std::string file = banFileOf(line);
  if (file.empty()) return kUsageError;
  // Keeps two outcomes apart for scripts: a file that could not be changed gives kUsageError, a
  // key with no running ban gives kSomeBad.
  bool found = false;
  if (Failure why = gate::BanStore::liftInFile(file, line.key, found); !why.empty()) return fail(why);
  if (!found) {
    say("no running ban of " + line.key + " in " + file);
    return kSomeBad;
  }
  return kAllGood;
}

int exportBans(const BansCommandLine& line) {
  const std::string file = banFileOf(line);
  std::vector<gate::BanEntry> entries;
  if (file.empty() || !readBans(file, entries)) return kUsageError;
  std::vector<bans::ExportedBan> exported;
  exported.reserve(entries.size());
  // The strings are moved out, so `entries` must not be used for keys or labels after this loop.
  for (gate::BanEntry& ban : entries) exported.push_back({std::move(ban.key), ban.until, std::move(ban.label)});
  std::size_t skipped = 0;
  // In whole seconds, the unit of each ban's `until`.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(gate::WallClock::now().time_since_epoch());
  const std::string out = bans::exportBans(exported, line.format, now.count(), bans::ExportTarget(), skipped);
  // `skipped` is filled by the call above. Bans left out are told but do not change the exit code.
  if (skipped > 0) say(std::to_string(skipped) + " bans the format cannot hold (user hashes, another family) left out");
  return writeAll(STDOUT_FILENO, out) ? kAllGood : kSomeBad;
}

// --ban-file and --config, on each action so that they follow it on the command line.
void addFileOptions(CLI::App& action, BansCommandLine& line) {
  action.add_option("--ban-file", line.banFile, "the gate's ban file")->type_name("FILE");
  action.add_option("--config", line.config, "the gate's configuration file, for its ban-file")->type_name("FILE");
}

}  // namespace

void addBansCommand(CLI::App& app, RunCommand& run) {
  // The options write straight into this object after this function has returned; the callbacks'
  // copies of the pointer keep it alive until then and while `run` holds the closure.
  auto line = std::make_shared<BansCommandLine>();
  CLI::App* bans = app.add_subcommand(
      "bans",
      "Lists, adds, lifts and exports the gate's bans in its ban file; a gate that keeps the file takes each "
      "change within a second");
  bans->require_subcommand(1);
  bans->footer(
      "Each takes --ban-file FILE, or --config FILE (the gate's configuration, for its ban-file):\n"
      "  list [--label L] [--json]\n"
      "  add ADDR|HASH --label L [--seconds N]\n"
      "  remove ADDR|HASH\n"
      "  export [--format plain|ipfilter|nft]\n"
      "Errors: one line on standard error, exit 2.");
  const auto action = [&](const char* name, const char* help, int (*body)(const BansCommandLine&)) {
    CLI::App* sub = bans->add_subcommand(name, help);
    addFileOptions(*sub, *line);
    // `line` is captured by value but `run` by reference, so the caller's `run` must outlive the
    // parsing.
    sub->callback([line, &run, body] { run = [line, body] { return body(*line); }; });
    return sub;
  };
  CLI::App* listing = action("list", "the running bans: address or hash, end (UTC) and label", listBans);
  listing->add_option("--label", line->label, "only the bans of this label (exactly)");
  listing->add_flag("--json", line->json, "one JSON object a line: kind, key, until, label");

  CLI::App* adding = action("add", "bans an address or a user hash", addBan);
  adding->add_option("key", line->key, "an address (no port) or a user hash (32 hex digits)")
      ->type_name("ADDR|HASH")
      ->required();
  adding->add_option("--label", line->label, "why: the text bans list shows and searches")->required();
  // The range check refuses 0 and negative values during parsing, so addBan sees at least 1.
  adding->add_option("--seconds", line->seconds, "how long the ban lasts")
      ->check(CLI::Range(1LL, kMaxBanSeconds))
      ->capture_default_str();

  CLI::App* removing =
      action("remove", "lifts the ban of an address or a user hash (exit 1 when there is none)", liftBan);
  removing->add_option("key", line->key, "an address (no port) or a user hash (32 hex digits)")
      ->type_name("ADDR|HASH")
      ->required();

  CLI::App* exporting =
      action("export",
             "the banned addresses for others to enforce: plain (one key a line), ipfilter (the IP filter file ed2k "
             "clients read) or nft (add element lines for the gate's set, for nft -f)",
             exportBans);
  // default_str only sets what the help shows; the default in effect is the Plain that
  // BansCommandLine starts with, so the two must change together.
  exporting
      ->add_option_function<std::string>(
          "--format",
          [line](const std::string& name) {
            const std::optional<bans::ExportFormat> format = bans::exportFormat(name);
            // Throwing here makes an unknown name a parse error, before any export is run.
            if (!format) throw CLI::ValidationError("--format", "wants plain, ipfilter or nft, not \"" + name + "\"");
            line->format = *format;
          },
          "what to write")
      ->type_name("plain|ipfilter|nft")
      ->default_str("plain");
}

}  // namespace quorvex::ed2k
