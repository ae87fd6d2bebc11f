// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "gate/peer_key.h"

#include <arpa/inet.h>

#include <cstring>
#include <random>

namespace quorvex::ed2k::gate {

namespace {

std::uint64_t mix(std::uint64_t x) noexcept {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

const std::uint64_t kSeed = [] {
  std::random_device random;
  return (std::uint64_t{random()} << 32) ^ random();
}();

}  // namespace

std::optional<PeerKey> addressKey(std::string_view text) {
  char buffer[INET6_ADDRSTRLEN];
  if (text.empty() || text.size() >= sizeof buffer) return std::nullopt;
  text.copy(buffer, text.size());
  buffer[text.size()] = '\0';
  std::array<std::uint8_t, 4> v4{};
  if (inet_pton(AF_INET, buffer, v4.data()) == 1) return mappedAddressKey(v4);
  PeerKey key{};
  if (inet_pton(AF_INET6, buffer, key.data()) == 1) return key;
  return std::nullopt;
}

void appendAddressText(std::string& out, const PeerKey& key) {
  char buffer[INET6_ADDRSTRLEN];
  const bool v4 = isMappedV4(key);
  if (inet_ntop(v4 ? AF_INET : AF_INET6, key.data() + (v4 ? 12 : 0), buffer, sizeof buffer) != nullptr) out += buffer;
}

std::string addressText(const PeerKey& key) {
  std::string out;
  appendAddressText(out, key);
  return out;
}

std::size_t PeerKeyHash::operator()(const PeerKey& key) const noexcept {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::memcpy(&a, key.data(), 8);
  std::memcpy(&b, key.data() + 8, 8);
  return static_cast<std::size_t>(mix(a ^ kSeed) ^ mix(b + kSeed));
}

}  // namespace quorvex::ed2k::gate
