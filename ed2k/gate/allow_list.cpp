// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "gate/allow_list.h"

#include <algorithm>
#include <charconv>
#include <fstream>

namespace quorvex::ed2k::gate {

namespace {

// Keeps networks and user hashes, filled by add or addFile, and tests peers against them. Address
// keys are 128 bits wide, with IPv4 in the last 32, so one masked comparison serves both families.
// An entry's prefix is masked when stored and a peer's address when looked up, both with masked,
// and the two must agree for a match.
constexpr unsigned kAddressBits = 128;
constexpr unsigned kMappedV4Bits = 96;  // the IPv4 part of a mapped address starts here

bool isV4Text(std::string_view text) { return text.find(':') == std::string_view::npos; }

// The bits of `key` below `bits` cleared.
PeerKey masked(PeerKey key, unsigned bits) {
  for (unsigned i = 0; i < key.size(); ++i) {
    const unsigned start = i * 8;
    if (bits <= start) {
      key[i] = 0;
    } else if (bits < start + 8) {
      // For 100 bits, byte 12 starts at bit 96 and keeps its upper four: 0xFF << 4, cut to a byte
      // by the cast, is 0xF0. Bytes 0 to 11 stay whole and 13 to 15 become 0.
      key[i] = static_cast<std::uint8_t>(key[i] & (0xFF << (start + 8 - bits)));
    }
  }
  return key;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

Failure AllowList::add(std::string_view entry) {
  std::string quoted = "\"";
  quoted.append(entry).append("\"");
  if (const std::optional<PeerKey> hash = hashKey(entry)) {
    hashes_.push_back(*hash);
    return {};
  }
  const std::size_t slash = entry.find('/');
  const std::string_view address = entry.substr(0, slash);
  const std::optional<PeerKey> key = addressKey(address);
  if (!key) return quoted + " is no address, network (ADDRESS/BITS) or user hash (32 hex digits)";
  const unsigned offset = isV4Text(address) ? kMappedV4Bits : 0;
  unsigned bits = kAddressBits;
  if (slash != std::string_view::npos) {
    const std::string_view digits = entry.substr(slash + 1);
    unsigned prefix = 0;
    const auto [stop, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    // The number must fill the whole text after the slash: "/", "/24x" and an overflowing number
    // are refused, as is "/33" on an IPv4 address.
    if (digits.empty() || ec != std::errc() || stop != digits.data() + digits.size() ||
        prefix > kAddressBits - offset) {
      return quoted + ": the prefix length after '/' runs from 0 to " + std::to_string(kAddressBits - offset);
    }
    bits = prefix + offset;
  }
  networks_.push_back({masked(*key, bits), bits});
  return {};
}

Failure AllowList::addFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "cannot read the allow file " + file.string();
  std::size_t number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    std::string_view entry(line);
    entry = trimmed(entry.substr(0, entry.find('#')));
    if (entry.empty()) continue;
    // Entries from the lines before a bad one stay in the list.
    if (Failure why = add(entry); !why.empty()) return file.string() + ":" + std::to_string(number) + ": " + why;
  }
  // getline ends the loop at the end of the file and on a read error alike; only the error sets
  // bad().
  if (in.bad()) return "cannot read the allow file " + file.string();
  return {};
}

bool AllowList::allowsAddress(const PeerKey& address) const {
  return std::any_of(networks_.begin(), networks_.end(),
                     [&](const Network& n) { return masked(address, n.bits) == n.prefix; });
}

bool AllowList::allowsHash(const PeerKey& hash) const {
  return std::find(hashes_.begin(), hashes_.end(), hash) != hashes_.end();
}

}  // namespace quorvex::ed2k::gate
