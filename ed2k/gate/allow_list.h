// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Peers the gate always lets in: an operator's friends and own other machines. They are judged
// and logged with their verdicts all the same, and never banned.
#ifndef QUORVEX_ED2K_GATE_ALLOW_LIST_H
#define QUORVEX_ED2K_GATE_ALLOW_LIST_H

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "gate/peer_key.h"
#include "protocol/failure.h"

namespace quorvex::ed2k::gate {

class AllowList {
 public:
  // One entry: an address ("10.0.0.5", "2001:db8::7"), a network ("10.0.0.0/24",
  // "2001:db8::/32"; bits below the prefix are ignored) or a user hash (32 hex digits). Returns ""
  // or why the text is none of them.
  Failure add(std::string_view entry);
  // The entries of a file, one a line; blanks around them, blank lines and everything from a '#'
  // on are left out. Returns "" or "FILE:LINE: why" for the first bad one.
  Failure addFile(const std::filesystem::path& file);

  bool allowsAddress(const PeerKey& address) const;
  bool allowsHash(const PeerKey& hash) const;
  bool empty() const noexcept { return networks_.empty() && hashes_.empty(); }

 private:
  struct Network {
    PeerKey prefix;     // the bits below `bits` cleared
    unsigned bits = 0;  // of the 128 of an IPv6 address (an IPv4 network has 96 more)
  };
  std::vector<Network> networks_;  // an address is a network of 128 bits
  std::vector<PeerKey> hashes_;
};

}  // namespace quorvex::ed2k::gate

#endif  // QUORVEX_ED2K_GATE_ALLOW_LIST_H
