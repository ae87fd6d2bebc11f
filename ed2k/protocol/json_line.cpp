// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "protocol/json_line.h"

#include <cstdint>
#include <string>
#include <utility>

namespace quorvex::ed2k {

namespace {

void appendNumbers(std::string& out, const std::vector<std::int32_t>& numbers) {
  out += '[';
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(numbers[i]);
  }
  out += ']';
}

// Writes `"key":` with the comma that separates it from the field before.
void appendKey(std::string& out, std::string_view key, bool& first) {
  if (!first) out += ',';
  first = false;
  out += '"';
  out += key;
  out += "\":";
}

}  // namespace

void appendJsonLine(std::string& out, const PeerRecord& record, const LineContext& context) {
  out += '{';
  bool first = true;
  const std::pair<std::string_view, std::string_view> contextFields[] = {
      {"peer", context.peer}, {"time", context.time}, {"packet", context.packet}, {"id", context.id}};
  for (const auto& [key, value] : contextFields) {
    if (value.empty()) continue;
    appendKey(out, key, first);
    appendJsonString(out, value);
  }
  if (record.name) {
    appendKey(out, "name", first);
    appendJsonString(out, *record.name);
  }
  appendKey(out, "hash", first);
  appendJsonString(out, record.hash ? hexText(*record.hash) : std::string());
  appendKey(out, "mod", first);
  appendJsonString(out, record.mod);
  appendKey(out, "version", first);
  appendJsonString(out, record.version);
  appendKey(out, "hello_tags", first);
  appendNumbers(out, record.helloTags);
  if (record.infoTags) {
    appendKey(out, "info_tags", first);
    appendNumbers(out, *record.infoTags);
  }
  if (!record.messages.empty()) {
    appendKey(out, "messages", first);
    out += '[';
    for (std::size_t i = 0; i < record.messages.size(); ++i) {
      if (i != 0) out += ',';
      appendJsonString(out, record.messages[i]);
    }
    out += ']';
  }
  out += "}\n";
}

}  // namespace quorvex::ed2k
