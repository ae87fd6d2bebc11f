// SPDX-FileCopyrightText: 2027 The Quorvex developers
// SPDX-License-Identifier: MIT
// The addresses of this host: loopback and those of its interfaces. A ban of one of them in the
// firewall would cut the host off from itself (one flagged hello from the host's own address
// would do it), so they never go into the set.
#ifndef QUORVEX_ED2K_FIREWALL_LOCAL_ADDRESSES_H
#define QUORVEX_ED2K_FIREWALL_LOCAL_ADDRESSES_H

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvex::ed2k::firewall {

class LocalAddresses {
 public:
  // Whether `address` (numeric text) is a loopback address or one of an interface of this host.
  // The interfaces' addresses are looked up again when they are older than a second. For one
  // thread at a time.
  bool contains(std::string_view address);

 private:
  using Bytes = std::array<std::uint8_t, 16>;  // IPv4 mapped into IPv6
  void lookUp();

  std::vector<Bytes> addresses_;
  std::chrono::steady_clock::time_point looked_{};
  bool lookedEver_ = false;
};

}  // namespace quorvex::ed2k::firewall

#endif  // QUORVEX_ED2K_FIREWALL_LOCAL_ADDRESSES_H
