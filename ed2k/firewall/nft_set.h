// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Bans handed to the kernel: each banned address is also an element of an existing nftables set
// (`type ipv4_addr; flags timeout`, or `ipv6_addr`), with the ban's time left as its timeout, so
// that the host's firewall drops a banned peer before it reaches the gate, or the client's UDP
// port. The set and the rule that drops its addresses are the operator's (the installed firewall
// file has both); this only adds and removes elements, through libnftables.
#ifndef QUORVEX_ED2K_FIREWALL_NFT_SET_H
#define QUORVEX_ED2K_FIREWALL_NFT_SET_H

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "firewall/nft_text.h"
#include "protocol/failure.h"

struct nft_ctx;

namespace quorvex::ed2k::firewall {

struct NftSetName {
  std::string family;  // ip, ip6 or inet
  std::string table;
  std::string set;
};

class NftSet {
 public:
  // Checks the names (nft identifiers: a letter, then letters, digits, '_', '-', '.' and '/') and
  // that the set exists and is one the bans can go into: of type ipv4_addr or ipv6_addr alone, with
  // the timeout flag, as nft describes it in JSON. Empty, with `why`, when it is not.
  static std::optional<NftSet> open(const NftSetName& name, std::string& why);

  NftSet(NftSet&&) noexcept;
  NftSet& operator=(NftSet&&) noexcept;
  ~NftSet();

  // An address in numeric form, as the gate writes it. Adding one that is there already sets its
  // timeout anew; removing one that is not there is fine. An address of the other family than the
  // set's is passed over. Answers "" or why the kernel refused.
  Failure add(std::string_view address, std::chrono::seconds timeout);
  Failure remove(std::string_view address);

  // Several at once, in one transaction: all are made or none. Each address at most once; for
  // remove(), the timeouts are not read.
  struct Element {
    std::string address;
    std::chrono::seconds timeout{0};
  };
  Failure add(const std::vector<Element>& elements);
  Failure remove(const std::vector<Element>& elements);

  // Whether the set holds IPv4 addresses (else IPv6).
  bool holdsV4() const noexcept { return v4_; }

 private:
  struct Context;
  NftSet(std::unique_ptr<Context> context, std::string target, bool v4) noexcept;
  std::string run(const std::string& commands);

  std::unique_ptr<Context> context_;
  std::string target_;  // "FAMILY TABLE SET"
  bool v4_ = true;
};

}  // namespace quorvex::ed2k::firewall

#endif  // QUORVEX_ED2K_FIREWALL_NFT_SET_H
