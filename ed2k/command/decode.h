// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// What decode and judge share: reading captures into JSON lines.
#ifndef QUORVEX_ED2K_COMMAND_DECODE_H
#define QUORVEX_ED2K_COMMAND_DECODE_H

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "command/client_hash.h"
#include "protocol/framing.h"

namespace quorvex::ed2k {

struct DecodeOptions {
  std::vector<std::string> files;  // "-" or none for the standard input
  std::size_t maxPacket = FrameReader::kDefaultMaxPacket;
  bool quiet = false;        // no count line per file
  ClientHashOptions client;  // opens the streams obfuscated to this client
};

// Adds what every command that reads captures takes to `command`: the files, --max-packet,
// --quiet and the client-hash options.
void addDecodeOptions(CLI::App& command, DecodeOptions& options);

// Decodes every file, handing each JSON line to `line`; faults, notes and counts go to `err`.
// Answers the exit status.
int decodeCaptures(const DecodeOptions& options, const std::function<void(std::string_view)>& line, std::ostream& err);

}  // namespace quorvex::ed2k

#endif  // QUORVEX_ED2K_COMMAND_DECODE_H
