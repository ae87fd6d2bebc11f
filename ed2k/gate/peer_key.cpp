#include "peer_key.h"

#include <arpa/inet.h>

#include <cstring>

namespace quorvex::ed2k::gate {

namespace {

constexpr std::size_t kHashDigits = 32;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<PeerKey> addressKey(std::string_view text) {
  char buffer[INET6_ADDRSTRLEN];
  if (text.empty() || text.size() >= sizeof buffer) return std::nullopt;
  text.copy(buffer, text.size());
  buffer[text.size()] = '\0';
  PeerKey key{};
  in_addr v4{};
  if (inet_pton(AF_INET, buffer, &v4) == 1) {
    key[10] = key[11] = 0xFF;
    std::memcpy(key.data() + 12, &v4, 4);
    return key;
  }
  if (inet_pton(AF_INET6, buffer, key.data()) == 1) return key;
  return std::nullopt;
}

std::optional<PeerKey> hashKey(std::string_view text) {
  if (text.size() != kHashDigits) return std::nullopt;
  PeerKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int high = hexDigit(text[2 * i]);
    const int low = hexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return key;
}

void appendAddressText(std::string& out, const PeerKey& key) {
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  char buffer[INET6_ADDRSTRLEN];
  const bool v4 = std::memcmp(key.data(), kMapped, sizeof kMapped) == 0;
  if (inet_ntop(v4 ? AF_INET : AF_INET6, key.data() + (v4 ? 12 : 0), buffer, sizeof buffer) != nullptr) out += buffer;
}

void appendHashText(std::string& out, const PeerKey& key) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (const std::uint8_t b : key) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
}

}  // namespace quorvex::ed2k::gate
