// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Reads the little-endian fields of a packet from the front of its bytes, moving past each. The
// caller asks has(n) before reading n bytes; a read past the end reads nothing (0, or no bytes)
// and empties the cursor, so that no input, however short, is read out of bounds.
#ifndef QUORVEX_ED2K_PROTOCOL_BYTE_CURSOR_H
#define QUORVEX_ED2K_PROTOCOL_BYTE_CURSOR_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvex::ed2k {

class ByteCursor {
 public:
  explicit ByteCursor(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

  bool has(std::size_t n) const noexcept { return bytes_.size() >= n; }

  // An unsigned integer of `n` bytes (at most 8), least significant first.
  std::uint64_t integer(std::size_t n) noexcept {
    if (!has(n) || n > 8) {
      drain();
      return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) value |= static_cast<std::uint64_t>(bytes_[i]) << (8 * i);
    bytes_ = bytes_.subspan(n);
    return value;
  }

  // The next `n` bytes as they are.
  std::span<const std::uint8_t> take(std::size_t n) noexcept {
    if (!has(n)) {
      drain();
      return {};
    }
    const auto part = bytes_.first(n);
    bytes_ = bytes_.subspan(n);
    return part;
  }

  // Moves past `n` bytes that are not needed.
  void skip(std::size_t n) noexcept { take(n); }

  // The bytes not read yet.
  std::span<const std::uint8_t> rest() const noexcept { return bytes_; }

 private:
  void drain() noexcept { bytes_ = bytes_.subspan(bytes_.size()); }

  std::span<const std::uint8_t> bytes_;
};

}  // namespace quorvex::ed2k

#endif  // QUORVEX_ED2K_PROTOCOL_BYTE_CURSOR_H
