// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The ed2k stream decoder on arbitrary stream bytes: framing, tag lists in both encodings, the
// hello, info and chat decoders and the JSON line writer. The first byte picks the size of the
// pieces the stream arrives in; the rest is what one peer sends, fed once whole and once in
// pieces, and once as the other side. Both feedings must write the same lines and faults.
//
// Memory stays bounded: a packet length above the cap (up to 4 GiB) is refused at its header,
// and the decoder never reserves room from a count or length it reads. libFuzzer's malloc limit
// (the RSS limit unless set) fails any allocation that follows such a field.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "protocol/stream_decoder.h"

namespace {

using quorvex::ed2k::Side;
using quorvex::ed2k::StreamDecoder;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

constexpr std::size_t kCap = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 97;
  const std::span<const std::uint8_t> stream(data + 1, size - 1);

  StreamDecoder whole("10.0.0.1:1000", "10.0.0.2:4662", kCap);
  StreamDecoder pieces("10.0.0.1:1000", "10.0.0.2:4662", kCap);
  whole.data(Side::Client, stream, 1);
  whole.data(Side::Server, stream, 2);
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    const auto part = stream.subspan(at, std::min(piece, stream.size() - at));
    pieces.data(Side::Client, part, 1);
  }
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    const auto part = stream.subspan(at, std::min(piece, stream.size() - at));
    pieces.data(Side::Server, part, 2);
  }

  std::string wholeLines, pieceLines;
  std::vector<std::string> wholeProblems, pieceProblems;
  const auto wholeKind = whole.finish(wholeLines, wholeProblems, "w");
  const auto pieceKind = pieces.finish(pieceLines, pieceProblems, "w");
  if (wholeKind != pieceKind) broken("the stream kind depends on how the bytes arrive");
  if (wholeLines != pieceLines) broken("the records depend on how the bytes arrive");
  if (wholeProblems != pieceProblems) broken("the faults depend on how the bytes arrive");
  // Each side's record is at most one line; the text is never longer than a bounded multiple of
  // the input (escapes take six bytes per byte at most, messages are capped).
  if (wholeLines.size() > 2 * (512 + 6 * stream.size())) broken("the lines outgrow the input");
  return 0;
}
