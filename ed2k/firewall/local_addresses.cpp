// SPDX-FileCopyrightText: 2027 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "firewall/local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace quorvex::ed2k::firewall {

namespace {

// Tells whether an address belongs to this host by turning its text into 16 bytes and comparing
// them with loopback and with a cached list of interface addresses. contains() has lookUp() refill
// the list when there has been no look-up yet or the last is at least this old. IPv4 goes through
// mapped() on both sides, so the two families share one form.
constexpr auto kLookAgainAfter = std::chrono::seconds(1);

std::array<std::uint8_t, 16> mapped(const in_addr& v4) {
  std::array<std::uint8_t, 16> out{};
  out[10] = 0xFF;
  out[11] = 0xFF;
  std::memcpy(out.data() + 12, &v4, 4);
  return out;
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
        Bytes bytes;
        std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, 16);
        addresses_.push_back(bytes);
      }
    }
    ::freeifaddrs(list);
  }
  // Stamped even when getifaddrs() fails, so failures are not retried on every call.
  looked_ = std::chrono::steady_clock::now();
  lookedEver_ = true;
}

bool LocalAddresses::contains(std::string_view address) {
  const std::string text(address);
  Bytes bytes{};
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    bytes = mapped(v4);
  } else if (::inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) {
    return false;
  }
  // Tested on the bytes, not the text, so loopback written in the mapped IPv6 form is caught too.
  const bool v4Mapped = std::all_of(bytes.begin(), bytes.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
                        bytes[10] == 0xFF && bytes[11] == 0xFF;
  if (v4Mapped && bytes[12] == 127) return true;  // 127.0.0.0/8
  static constexpr Bytes kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (bytes == kLoopback6) return true;
  if (!lookedEver_ || std::chrono::steady_clock::now() - looked_ >= kLookAgainAfter) lookUp();
  return std::find(addresses_.begin(), addresses_.end(), bytes) != addresses_.end();
}

}  // namespace quorvex::ed2k::firewall
