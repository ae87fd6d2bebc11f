// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "protocol/endpoint_text.h"

#include <charconv>
#include <cstddef>

namespace quorvex::ed2k {

namespace {

void appendNumber(std::string& out, unsigned value) {
  char digits[5];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace

// Built by appending: GCC 12 at -O3 warns falsely about overlapping copies in a chain of string
// additions.
std::string endpointText(std::string_view address, std::uint16_t port) {
  const bool v6 = address.find(':') != std::string_view::npos;
  std::string text;
  text.reserve(address.size() + 8);
  if (v6) text += '[';
  text += address;
  if (v6) text += ']';
  text += ':';
  appendNumber(text, port);
  return text;
}

std::string endpointText(std::uint32_t ipv4, std::uint16_t port) {
  std::string text;
  text.reserve(21);
  for (int octet = 0; octet < 4; ++octet) {
    if (octet != 0) text += '.';
    appendNumber(text, (ipv4 >> (8 * octet)) & 0xFF);
  }
  text += ':';
  appendNumber(text, port);
  return text;
}

}  // namespace quorvex::ed2k
