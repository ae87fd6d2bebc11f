// SPDX-FileCopyrightText: 2027 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "firewall/local_addresses.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace quorvex::ed2k::firewall {

namespace {

constexpr auto kLookAgainAfter = std::chrono::seconds(1);

gate::PeerKey mapped(const in_addr& v4) {
  std::array<std::uint8_t, 4> bytes{};
  std::memcpy(bytes.data(), &v4, 4);
  return gate::mappedAddressKey(bytes);
}

}  // namespace

void LocalAddresses::lookUp() {
  addresses_.clear();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
      if (i->ifa_addr == nullptr) continue;
      if (i->ifa_addr->sa_family == AF_INET) {
        addresses_.push_back(mapped(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr));
      } else if (i->ifa_addr->sa_family == AF_INET6) {
        gate::PeerKey bytes;
        std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, 16);
        addresses_.push_back(bytes);
      }
    }
    ::freeifaddrs(list);
  }
  looked_ = std::chrono::steady_clock::now();
  lookedEver_ = true;
}

bool LocalAddresses::contains(const gate::PeerKey& address) {
  if (gate::isMappedV4(address) && address[12] == 127) return true;  // 127.0.0.0/8
  static constexpr gate::PeerKey kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (address == kLoopback6) return true;
  if (!lookedEver_ || std::chrono::steady_clock::now() - looked_ >= kLookAgainAfter) lookUp();
  return std::find(addresses_.begin(), addresses_.end(), address) != addresses_.end();
}

}  // namespace quorvex::ed2k::firewall
