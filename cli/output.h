// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The output of the command: one JSON line per record, keyed by export, and the words used in
// explanations.
#ifndef QUORVEX_CLI_OUTPUT_H
#define QUORVEX_CLI_OUTPUT_H

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "judge.h"
#include "protocol/json_string.h"
#include "record.h"

namespace quorvex::cli {

// JSON string literals, written as the decoder's records are (ed2k/protocol/json_string.h).
using ed2k::appendJsonString;

// UTF-16 to UTF-8, lone surrogates as U+FFFD; for plain-text output.
std::string toUtf8(std::u16string_view text);

// Enum values as text (the ed2k side names them so too): a rule test's mode as the rule tables
// write it, "Contains" ...
std::string_view describe(rules::Mode mode) noexcept;
// ... and the input field that a rule's text comes from: "name", "mod", "version", "message" or "hash".
std::string_view describe(rules::Field field) noexcept;

// One explanation as a JSON object, or null when there is no verdict.
void appendExplanation(std::string& out, const Explanation& why, const rules::Subject& subject);

// A whole rule in one line, e.g. ContainsNoCase mod "Morph" and (ContainsNoCase mod "Max" or ...).
std::string describeRule(const rules::Rule& rule);

// Where a record came from, for the output line.
struct Origin {
  std::string_view source;  // empty when there is one input only
  std::size_t line = 0;
};

// Writes the line for one record a call at a time, so that a record with millions of tags needs
// no list of its calls: begin with the record, add each call in export order (as judge() makes
// them), then finish. The line reads {"source", "line", "id", "peer", "time", one key per export
// that ran, "warnings"}, with the keys that do not apply left out.
class ResultWriter {
 public:
  ResultWriter(std::string& out, Origin origin, const Record& record);
  // `why` is null without explanations.
  void add(const Call& call, const Explanation* why);
  void finish();

 private:
  void advanceTo(std::size_t exportIndex);

  std::string& out_;
  const Record& record_;
  std::size_t next_ = 0;  // the first export not yet written
  bool inList_ = false;   // a list export's array is open
};

// Appends the record's warnings as a JSON array.
void appendWarnings(std::string& out, std::span<const Warning> warnings);

// Appends a file name as a JSON string; bytes that are not UTF-8 become \u00XX, one per byte.
void appendJsonFileName(std::string& out, std::string_view name);

// The line for one record (with its newline). `explanations` is empty, or holds one entry per
// call.
void appendResult(std::string& out, Origin origin, const Record& record, std::span<const Call> calls,
                  std::span<const Explanation> explanations);

}  // namespace quorvex::cli

#endif  // QUORVEX_CLI_OUTPUT_H
