// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The gate's bans written for others to enforce: a list, the IP filter file that ed2k clients
// read (so that a client refuses banned addresses itself, on UDP too), or nft commands that put
// them in a set of the host's firewall.
#ifndef QUORVEX_ED2K_BANS_BAN_EXPORT_H
#define QUORVEX_ED2K_BANS_BAN_EXPORT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::ed2k::bans {

struct ExportedBan {
  std::string key;         // an address ("10.0.0.5", "2001:db8::7") or a user hash (32 hex digits)
  std::int64_t until = 0;  // Unix seconds; kForever for a ban without end
  std::string label;       // the label that earned it, "" when none is known
};

inline constexpr std::int64_t kForever = INT64_MAX;

enum class ExportFormat { Plain, IpFilter, Nft };

// "plain", "ipfilter" or "nft"; empty for anything else.
std::optional<ExportFormat> exportFormat(std::string_view name) noexcept;

struct ExportTarget {
  std::string family = "ip";  // for nft: the set the elements go to
  std::string table = "quorvex_gate";
  std::string set = "banned";
};

// The bans that have not ended at `now`, in the order given:
//   plain     one key a line, addresses and hashes alike
//   ipfilter  "010.000.000.005 - 010.000.000.005 , 000 , Quorvex: LABEL" per IPv4 address (level
//             0 is below every client's filter level; the format has no IPv6 and no hashes)
//   nft       one "add element FAMILY TABLE SET { ADDRESS timeout ... }" a line, for nft -f, of the
//             addresses of the set's family
// `skipped` counts the bans the format cannot hold.
std::string exportBans(const std::vector<ExportedBan>& bans, ExportFormat format, std::int64_t now,
                       const ExportTarget& target, std::size_t& skipped);

}  // namespace quorvex::ed2k::bans

#endif  // QUORVEX_ED2K_BANS_BAN_EXPORT_H
