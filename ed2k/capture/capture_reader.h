// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Reads pcap and pcapng captures (libpcap), follows every TCP stream in both directions
// (capture/tcp_follower.h: reordering, retransmissions and overlapping segments), and decodes
// each stream as ed2k when its content says it is.
#ifndef QUORVEX_ED2K_CAPTURE_CAPTURE_READER_H
#define QUORVEX_ED2K_CAPTURE_CAPTURE_READER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/framing.h"
#include "protocol/obfuscation.h"

namespace quorvex::ed2k {

struct CaptureCounts {
  std::uint64_t packets = 0;       // packets read from the file
  std::uint64_t streams = 0;       // TCP streams that carried payload
  std::uint64_t ed2k = 0;          // ... of them clear-text ed2k between clients
  std::uint64_t servers = 0;       // ... clients' connections to ed2k servers
  std::uint64_t obfuscated = 0;    // ... obfuscated, and not to the client whose hash was given
  std::uint64_t deobfuscated = 0;  // ... obfuscated to that client, and decoded (counted as ed2k too)
  std::uint64_t compressed = 0;    // ... compressed
  std::uint64_t other = 0;         // ... some other protocol
  std::uint64_t records = 0;       // JSON lines written
  std::uint64_t differing = 0;     // segments that differ from another copy of their bytes
  std::uint64_t problems = 0;      // faults reported (bad packets, truncated captures)
};

enum class CaptureResult : std::uint8_t {
  Ok,          // read to the end; no fault
  Faults,      // read to the end (or as far as it could be read) with faults reported
  Unreadable,  // the file could not be opened as a capture
};

struct CaptureSinks {
  // One JSON line (with its line feed) per peer record.
  std::function<void(std::string_view line)> record;
  // A fault of the file, already prefixed "file: ".
  std::function<void(std::string_view text)> problem;
  // A note about a stream that is not judged ("A → B: obfuscated stream, not judged").
  std::function<void(std::string_view text)> note;
};

// Reads one capture. `name` is how the file is called in the texts and ids. With `clientHash`,
// streams obfuscated to the client with that user hash are decoded too.
CaptureResult readCapture(const std::string& path, std::string_view name, const CaptureSinks& sinks,
                          CaptureCounts& counts, std::size_t maxPacket = FrameReader::kDefaultMaxPacket,
                          const std::optional<obfuscation::UserHash>& clientHash = std::nullopt);

}  // namespace quorvex::ed2k

#endif  // QUORVEX_ED2K_CAPTURE_CAPTURE_READER_H
