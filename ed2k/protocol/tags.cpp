// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "protocol/tags.h"

#include "protocol/byte_cursor.h"

namespace quorvex::ed2k {

namespace {

constexpr std::uint8_t kCompactFlag = 0x80;
constexpr std::uint8_t kShortStringFirst = 0x11;  // compact strings of 1 byte ...
constexpr std::uint8_t kShortStringLast = 0x20;   // ... to 16 bytes

}  // namespace

TagStatus TagReader::next(Tag& tag) noexcept {
  if (failed_) return TagStatus::Truncated;
  if (left_ == 0) return TagStatus::End;
  ByteCursor in(rest_);
  auto truncated = [this] {
    failed_ = true;
    return TagStatus::Truncated;
  };
  if (!in.has(1)) return truncated();
  std::uint8_t type = static_cast<std::uint8_t>(in.integer(1));
  tag = Tag{};
  if ((type & kCompactFlag) != 0) {
    type &= static_cast<std::uint8_t>(~kCompactFlag);
    tag.compact = true;
    if (!in.has(1)) return truncated();
    tag.name = in.take(1);
  } else {
    if (!in.has(2)) return truncated();
    const auto nameLength = static_cast<std::size_t>(in.integer(2));
    if (!in.has(nameLength)) return truncated();
    tag.name = in.take(nameLength);
  }

  // Fixed-size values: the number of bytes, 0 for the variable ones.
  std::size_t fixed = 0;
  switch (static_cast<TagType>(type)) {
    case TagType::Hash:
      fixed = 16;
      break;
    case TagType::Uint32:
    case TagType::Float:
      fixed = 4;
      break;
    case TagType::Bool:
    case TagType::Uint8:
      fixed = 1;
      break;
    case TagType::Uint16:
      fixed = 2;
      break;
    case TagType::Uint64:
      fixed = 8;
      break;
    case TagType::String:
    case TagType::BoolArray:
    case TagType::Blob:
    case TagType::Bsob:
      break;
    default:
      if (tag.compact && type >= kShortStringFirst && type <= kShortStringLast) break;
      failed_ = true;
      return TagStatus::BadType;
  }

  if (fixed != 0) {
    tag.type = static_cast<TagType>(type);
    if (!in.has(fixed)) return truncated();
    if (tag.type == TagType::Hash) {
      tag.bytes = in.take(fixed);
    } else {
      tag.integer = in.integer(fixed);
    }
  } else {
    std::size_t size = 0;
    if (type >= kShortStringFirst) {
      tag.type = TagType::String;
      size = std::size_t{type} - kShortStringFirst + 1;
    } else {
      tag.type = static_cast<TagType>(type);
      std::size_t lengthBytes = 0;
      switch (tag.type) {
        case TagType::String:
        case TagType::BoolArray:
          lengthBytes = 2;
          break;
        case TagType::Blob:
          lengthBytes = 4;
          break;
        default:
          lengthBytes = 1;
          break;  // BSOB
      }
      if (!in.has(lengthBytes)) return truncated();
      const std::uint64_t length = in.integer(lengthBytes);
      // A bool array counts bits; its bytes hold them eight to a byte.
      size = static_cast<std::size_t>(tag.type == TagType::BoolArray ? (length + 7) / 8 : length);
      if (tag.type == TagType::BoolArray) tag.integer = length;
    }
    // The size is checked against the bytes present, never used to reserve anything.
    if (!in.has(size)) return truncated();
    tag.bytes = in.take(size);
  }
  rest_ = in.rest();
  --left_;
  return TagStatus::Tag;
}

}  // namespace quorvex::ed2k
