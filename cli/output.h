// The output of the command: one JSON line per record, keyed by export, and the words used in
// explanations.
#ifndef QUORVEX_CLI_OUTPUT_H
#define QUORVEX_CLI_OUTPUT_H

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "judge.h"
#include "record.h"
#include "rules/rules.h"

namespace quorvex::cli {

// Appends a JSON string literal. UTF-16 is written as UTF-8; a lone surrogate, which UTF-8
// cannot carry, is written as a \u escape so that the text stays exact.
void appendJsonString(std::string& out, std::u16string_view text);
void appendJsonString(std::string& out, std::string_view utf8);

// UTF-16 to UTF-8, lone surrogates as U+FFFD; for plain-text output.
std::string toUtf8(std::u16string_view text);

std::string_view modeName(rules::Mode mode) noexcept;
// The input field that a rule's text comes from: "name", "mod", "version", "message" or "hash".
std::string_view fieldName(rules::Field field) noexcept;

// One explanation as a JSON object, or null when there is no verdict.
void appendExplanation(std::string& out, const Explanation& why, const rules::Subject& subject);

// A whole rule in one line, e.g. ContainsNoCase mod "Morph" and (ContainsNoCase mod "Max" or ...).
std::string describeRule(const rules::Rule& rule);

// Where a record came from, for the output line.
struct Origin {
  std::string_view source;  // empty when there is one input only
  std::size_t line = 0;
};

// The line for one record (with its newline). `explanations` is empty, or holds one entry per
// call.
void appendResult(std::string& out, Origin origin, const Record& record, std::span<const Call> calls,
                  std::span<const Explanation> explanations);

}  // namespace quorvex::cli

#endif  // QUORVEX_CLI_OUTPUT_H
