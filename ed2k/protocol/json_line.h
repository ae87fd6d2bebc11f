// A peer record as one line of JSON in the input format of quorvex-check, with the fields that
// say whose record it is:
//
//   {"peer":"10.0.0.5:4662","time":"2026-12-24T17:00:00.123456Z","packet":"hello","id":"...",
//    "name":"...","hash":"...","mod":"...","version":"...","hello_tags":[1,17],
//    "info_tags":[...],"messages":[...]}
//
// Context fields left empty are not written; name and info_tags only when the record has them,
// messages only when there are some. Texts are written as UTF-8 with JSON escapes for the quote,
// the backslash and every control character (a NUL becomes \u0000).
#ifndef QUORVEX_ED2K_PROTOCOL_JSON_LINE_H
#define QUORVEX_ED2K_PROTOCOL_JSON_LINE_H

#include <string>
#include <string_view>

#include "protocol/peer_record.h"

namespace quorvex::ed2k {

struct LineContext {
  std::string_view peer;    // "IP:port" of the peer that sent the packets
  std::string_view time;    // ISO 8601 time of the packet that completed the hello
  std::string_view packet;  // "hello" or "hello-answer"
  std::string_view id;      // names the stream the record came from
};

// A text as a JSON string: UTF-16 written as UTF-8, with escapes for the quote, the backslash,
// every control character and lone surrogates (which have no UTF-8 form).
void appendJsonString(std::string& out, std::u16string_view text);
// Bytes that need no conversion (addresses, hashes, times, names of exports) as a JSON string.
void appendJsonAscii(std::string& out, std::string_view text);

// Appends the line, with its line feed, to `out`.
void appendJsonLine(std::string& out, const PeerRecord& record, const LineContext& context);

}  // namespace quorvex::ed2k

#endif  // QUORVEX_ED2K_PROTOCOL_JSON_LINE_H
