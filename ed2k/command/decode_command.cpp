// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// quorvex-ed2k decode [FILE]...: one JSON line per peer per ed2k stream on standard output.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "capture/capture_reader.h"
#include "command/commands.h"
#include "command/decode.h"

namespace quorvex::ed2k {

// Files are read in order with the same sinks and client hash, and a bad one does not stop those
// after it: its result only goes into the status returned at the end.
int decodeCaptures(const DecodeOptions& options, const std::function<void(std::string_view)>& line, std::ostream& err) {
  std::vector<std::string> files = options.files;
  if (files.empty()) files.emplace_back("-");
  int status = kAllGood;
  ClientHash client;
  // Resolved before any capture is opened, so a hash that fails to resolve ends the run with no
  // line written.
  if (const Failure failed = resolveClientHash(options.client, client); !failed.empty()) {
    err << failed << '\n';
    return kUsageError;
  }
  if (!client.warning.empty()) err << client.warning << '\n';
  CaptureSinks sinks;
  sinks.record = line;
  sinks.problem = [&err](std::string_view text) { err << text << '\n'; };
  sinks.note = [&err](std::string_view text) { err << text << '\n'; };
  for (const std::string& file : files) {
    // The name is for messages only; readCapture still gets the "-" itself.
    const std::string name = file == "-" ? std::string("(standard input)") : file;
    // Fresh for each file, so a count line never includes the files before it.
    CaptureCounts counts;
    switch (readCapture(file, name, sinks, counts, options.maxPacket, client.hash)) {
      case CaptureResult::Ok:
        break;
      case CaptureResult::Faults:
        // The larger value stays, so a file with faults cannot lower a status set by an earlier
        // one.
        status = std::max(status, kSomeBad);
        break;
      case CaptureResult::Unreadable:
        status = kUsageError;
        // Goes on to the next file of the loop, past the count line; a file with faults still gets
        // one.
        continue;
    }
    if (!options.quiet) {
      err << name << ": " << counts.streams << " TCP streams: " << counts.ed2k << " ed2k";
      if (client.hash) err << " (" << counts.deobfuscated << " of them obfuscated to the client)";
      err << ", " << counts.servers << " to servers, " << counts.obfuscated << " obfuscated, " << counts.compressed
          << " compressed, " << counts.other << " other; " << counts.records << " records";
      if (counts.differing != 0) {
        err << "; " << counts.differing << (counts.differing == 1 ? " segment" : " segments")
            << " differing from another copy";
      }
      err << '\n';
    }
  }
  err.flush();
  return status;
}

// The options are bound by reference: `options` must stay where it is until the command line is
// parsed.
void addDecodeOptions(CLI::App& command, DecodeOptions& options) {
  command.add_option("files", options.files, "capture files; - or none for the standard input");
  // From 1 byte to 1 << 30, which is 1073741824 bytes; a value outside is refused while parsing.
  command.add_option("--max-packet", options.maxPacket, "longest packet accepted, in bytes")
      ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 30))
      ->capture_default_str();
  command.add_flag("--quiet", options.quiet, "no count line per file on standard error");
  addClientHashOptions(command, options.client);
}

void addDecodeCommand(CLI::App& app, RunCommand& run) {
  // Shared because this function returns before parsing: the callback and then `run` each hold a
  // copy, which keeps the bound fields alive.
  auto options = std::make_shared<DecodeOptions>();
  CLI::App* decode = app.add_subcommand(
      "decode",
      "Writes one JSON line per peer per ed2k stream of the captures (pcap or pcapng), in the input format "
      "of quorvex-check plus peer, time, packet and id");
  addDecodeOptions(*decode, *options);
  // Parsing only stores the work in `run`, held by reference, so the caller's `run` must outlive
  // the parsing.
  decode->callback([options, &run] {
    run = [options] {
      // Records go to standard output exactly as handed over, by length and with no newline added;
      // everything else goes to standard error.
      const int status = decodeCaptures(
          *options,
          [](std::string_view line) { std::cout.write(line.data(), static_cast<std::streamsize>(line.size())); },
          std::cerr);
      std::cout.flush();
      return status;
    };
  });
}

}  // namespace quorvex::ed2k
