// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The protected client's user hash, which keys its obfuscated connections: `--client-config DIR`
// reads it from the client's configuration folder, `--client-hash HEX` takes it as the client's
// hellos show it. Shared by the commands that look inside obfuscated streams.
#ifndef QUORVEX_ED2K_COMMAND_CLIENT_HASH_H
#define QUORVEX_ED2K_COMMAND_CLIENT_HASH_H

#include <CLI/CLI.hpp>
#include <filesystem>
#include <optional>
#include <string>

#include "protocol/failure.h"
#include "protocol/obfuscation.h"

namespace quorvex::ed2k {

struct ClientHashOptions {
  std::filesystem::path configDir;
  std::string hashHex;
};

// Adds the two options, which exclude each other, to `command`.
void addClientHashOptions(CLI::App& command, ClientHashOptions& options);

struct ClientHash {
  std::optional<obfuscation::UserHash> hash;  // none when neither option was given
  std::string warning;                        // something odd about a hash that is used all the same
};

// The hash the options name, into `client`; or why it could not be had.
[[nodiscard]] Failure resolveClientHash(const ClientHashOptions& options, ClientHash& client);

// The hash from a configuration folder's preferences.dat, into `client`.
[[nodiscard]] Failure readClientConfig(const std::filesystem::path& dir, ClientHash& client);

}  // namespace quorvex::ed2k

#endif  // QUORVEX_ED2K_COMMAND_CLIENT_HASH_H
