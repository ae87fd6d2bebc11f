// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "protocol/client_names.h"

#include <array>
#include <string_view>

namespace quorvex::ed2k {

namespace {

struct ClientName {
  std::uint8_t compatible;
  std::string_view name;
};

// Compatible-client numbers other than 0 that name a client of their own.
constexpr std::array kClients{
    ClientName{1, "cDonkey"},   ClientName{2, "xMule"},      ClientName{3, "aMule"},   ClientName{4, "Shareaza"},
    ClientName{6, "Hydranode"}, ClientName{10, "MLdonkey"},  ClientName{20, "lphant"}, ClientName{40, "Shareaza"},
    ClientName{68, "Shareaza"}, ClientName{152, "MLdonkey"},
};

constexpr std::uint8_t kLphant = 20;

}  // namespace

std::string versionFromExtended(std::uint32_t value) {
  const auto compatible = static_cast<std::uint8_t>(value >> 24);
  const unsigned major = (value >> 17) & 0x7F;
  const unsigned minor = (value >> 10) & 0x7F;
  const unsigned update = (value >> 7) & 0x07;
  if (compatible == 0) {
    // The letter runs from 'a' for update 0; update holds 3 bits, so it ends at 'h'.
    return "zKavo v" + std::to_string(major) + "." + std::to_string(minor) + static_cast<char>('a' + update);
  }
  std::string_view name = "zKavo Compat";
  for (const ClientName& client : kClients) {
    if (client.compatible == compatible) name = client.name;
  }
  std::string text(name);
  text += " v" + std::to_string(major) + ".";
  if (compatible == kLphant) {
    // lphant numbers its releases major.minor with two minor digits ("lphant v2.01").
    if (minor < 10) text += '0';
    text += std::to_string(minor);
    return text;
  }
  return text + std::to_string(minor) + "." + std::to_string(update);
}

std::string versionFromPlain(std::uint64_t value) { return "eDonkey v" + std::to_string(value); }

}  // namespace quorvex::ed2k
