// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "command/client_hash.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace quorvex::ed2k {

// Offers two ways to name the client's user hash and turns the one given into a ClientHash. The
// options are bound to the fields of `options`, which must outlive the parsing; resolveClientHash
// comes after it and takes either the folder, through readClientConfig, or the hex text. An empty
// Failure means success.
void addClientHashOptions(CLI::App& command, ClientHashOptions& options) {
  CLI::Option* config =
      command
          .add_option("--client-config", options.configDir,
                      "the protected client's configuration folder: its user hash, from preferences.dat, opens "
                      "obfuscated streams to it")
          ->type_name("DIR");
  CLI::Option* hash = command
                          .add_option("--client-hash", options.hashHex,
                                      "the protected client's user hash as its hellos show it (32 hex digits)")
                          ->type_name("HEX");
  config->excludes(hash);
}

Failure readClientConfig(const std::filesystem::path& dir, ClientHash& client) {
  const std::filesystem::path file = dir / "preferences.dat";
  std::ifstream in(file, std::ios::binary);
  if (!in) return file.string() + ": cannot be read (" + std::strerror(errno) + ")";
  // A version byte and the hash; anything a later version adds behind them is not needed.
  std::array<std::uint8_t, 1 + 16> contents{};
  // A file shorter than 17 bytes puts the stream in a failed state, but gcount still tells how
  // many bytes came: a file of 5 gives a span of 5, and the message below names that length.
  in.read(reinterpret_cast<char*>(contents.data()), contents.size());
  const auto length = static_cast<std::size_t>(in.gcount());
  const std::optional<obfuscation::UserHash> hash =
      obfuscation::userHashFromPreferences(std::span(contents).first(length));
  if (!hash) return file.string() + ": too short for a user hash (" + std::to_string(length) + " bytes)";
  // Assigned only on success, replacing any earlier warning as well.
  client = {hash, ""};
  return {};
}

Failure resolveClientHash(const ClientHashOptions& options, ClientHash& client) {
  if (!options.configDir.empty()) return readClientConfig(options.configDir, client);
  // Cleared first, so that with neither option given the result is success with no hash.
  client = {};
  if (options.hashHex.empty()) return {};
  const std::optional<obfuscation::UserHash> hash = obfuscation::parseUserHash(options.hashHex);
  if (!hash) return "--client-hash: \"" + options.hashHex + "\" is not 32 hex digits";
  client.hash = hash;
  // Missing marks only add a warning; the hash is already set and is used.
  if (!obfuscation::hasClientMarks(*hash)) {
    client.warning =
        "--client-hash: bytes 5 and 14 are not 0E and 6F as in a client's hellos; is this the hash from "
        "preferences.dat? Using it as given";
  }
  return {};
}

}  // namespace quorvex::ed2k
