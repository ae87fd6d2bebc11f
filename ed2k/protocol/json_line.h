// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// A peer record as one line of JSON in the input format of quorvex-check, with the fields that
// say whose record it is:
//
//   {"peer":"10.0.0.5:4662","time":"2026-12-24T17:00:00.123456Z","packet":"hello","id":"...",
//    "name":"...","hash":"...","mod":"...","version":"...","hello_tags":[1,17],
//    "info_tags":[...],"messages":[...]}
//
// Context fields left empty are not written; name and info_tags only when the record has them,
// messages only when there are some. Texts are written as json_string.h writes them.
#ifndef QUORVEX_ED2K_PROTOCOL_JSON_LINE_H
#define QUORVEX_ED2K_PROTOCOL_JSON_LINE_H

#include <string>
#include <string_view>

#include "protocol/json_string.h"
#include "protocol/peer_record.h"

namespace quorvex::ed2k {

struct LineContext {
  std::string_view peer;    // "IP:port" of the peer that sent the packets
  std::string_view time;    // ISO 8601 time of the packet that completed the hello
  std::string_view packet;  // "hello" or "hello-answer"
  std::string_view id;      // names the stream the record came from
};

// Appends the line, with its line feed, to `out`.
void appendJsonLine(std::string& out, const PeerRecord& record, const LineContext& context);

}  // namespace quorvex::ed2k

#endif  // QUORVEX_ED2K_PROTOCOL_JSON_LINE_H
