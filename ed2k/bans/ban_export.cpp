// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "bans/ban_export.h"

#include <arpa/inet.h>

#include <array>
#include <cstdio>

#include "firewall/nft_text.h"

namespace quorvex::ed2k::bans {

namespace {

using firewall::AddressFamily;

// "010.000.000.005": the IP filter files clients read have every part in three digits.
std::string paddedV4(const std::string& address) {
  std::array<unsigned char, 4> bytes{};
  ::inet_pton(AF_INET, address.c_str(), bytes.data());
  char text[16];
  std::snprintf(text, sizeof text, "%03u.%03u.%03u.%03u", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

// The description runs to the end of the line: no line break may end it early, and a comma
// would read as a field of its own in some clients.
std::string description(std::string_view label) {
  std::string out = "Quorvex";
  if (!label.empty()) {
    out += ": ";
    for (const char c : label) out += (static_cast<unsigned char>(c) < 0x20 || c == ',' || c == 0x7f) ? ' ' : c;
  }
  return out;
}

}  // namespace

std::optional<ExportFormat> exportFormat(std::string_view name) noexcept {
  if (name == "plain") return ExportFormat::Plain;
  if (name == "ipfilter") return ExportFormat::IpFilter;
  if (name == "nft") return ExportFormat::Nft;
  return std::nullopt;
}

std::string exportBans(const std::vector<ExportedBan>& bans, ExportFormat format, std::int64_t now,
                       const ExportTarget& target, std::size_t& skipped) {
  std::string out;
  skipped = 0;
  const AddressFamily setFamily = target.family == "ip6" ? AddressFamily::V6 : AddressFamily::V4;
  for (const ExportedBan& ban : bans) {
    if (ban.until <= now) continue;
    const AddressFamily family = firewall::addressFamily(ban.key);
    switch (format) {
      case ExportFormat::Plain:
        out += ban.key;
        out += '\n';
        break;
      case ExportFormat::IpFilter:
        if (family != AddressFamily::V4) {
          ++skipped;
          break;
        }
        out += paddedV4(ban.key) + " - " + paddedV4(ban.key) + " , 000 , " + description(ban.label) + '\n';
        break;
      case ExportFormat::Nft: {
        // An inet set holds one family too; its type says which, and ip is the installed file's.
        if (family != setFamily) {
          ++skipped;
          break;
        }
        out += "add element " + target.family + ' ' + target.table + ' ' + target.set + " { " + ban.key;
        const std::int64_t left = ban.until - now;
        if (ban.until != kForever && std::chrono::seconds(left) <= firewall::kLongestTimeout) {
          out += " timeout " + firewall::nftTimeout(std::chrono::seconds(left));
        }
        out += " }\n";
        break;
      }
    }
  }
  return out;
}

}  // namespace quorvex::ed2k::bans
