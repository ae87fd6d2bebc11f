#include "protocol/json_line.h"

#include <cstdint>
#include <string>
#include <utility>

namespace quorvex::ed2k {

namespace {

void appendEscapedUnit(std::string& out, std::uint32_t unit) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(unit >> shift) & 0xF];
}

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

void appendJsonAscii(std::string& out, std::string_view text) {
  out += '"';
  // Addresses, times, hashes and versions never need an escape: one append for the lot.
  bool plain = true;
  for (const char c : text) plain = plain && c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20;
  if (plain) {
    out += text;
    out += '"';
    return;
  }
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      appendEscapedUnit(out, u);
    } else {
      out += c;
    }
  }
  out += '"';
}

void appendJsonString(std::string& out, std::u16string_view text) {
  out += '"';
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t cp = text[i];
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
      continue;
    }
    if (cp < 0x20) {
      appendEscapedUnit(out, cp);
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A lone surrogate has no UTF-8 form; the escape keeps the code unit.
      appendEscapedUnit(out, cp);
      continue;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  out += '"';
}

void appendJsonLine(std::string& out, const PeerRecord& record, const LineContext& context) {
  out += '{';
  bool first = true;
  const std::pair<std::string_view, std::string_view> contextFields[] = {
      {"peer", context.peer}, {"time", context.time}, {"packet", context.packet}, {"id", context.id}};
  for (const auto& [key, value] : contextFields) {
    if (value.empty()) continue;
    appendKey(out, key, first);
    appendJsonAscii(out, value);
  }
  if (record.name) {
    appendKey(out, "name", first);
    appendJsonString(out, *record.name);
  }
  appendKey(out, "hash", first);
  appendJsonAscii(out, record.hash);
  appendKey(out, "mod", first);
  appendJsonString(out, record.mod);
  appendKey(out, "version", first);
  appendJsonAscii(out, record.version);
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
