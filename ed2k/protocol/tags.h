// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// ed2k tag lists: a 32-bit count, then that many tags, each in one of two encodings.
//
//   classic  type (1) | name length (2, LE) | name | value
//   compact  type | 0x80 (1) | name (1) | value            (the name is always one byte)
//
// Value encodings by type (the compact form adds types 0x11 to 0x20: a string of 1 to 16 bytes
// with no length field):
//   0x01 hash     16 bytes            0x07 blob     32-bit length, bytes
//   0x02 string   16-bit length, bytes 0x08 uint16   2 bytes
//   0x03 uint32   4 bytes             0x09 uint8    1 byte
//   0x04 float    4 bytes             0x0A BSOB     8-bit length, bytes
//   0x05 bool     1 byte              0x0B uint64   8 bytes
//   0x06 bool array 16-bit bit count, (count + 7) / 8 bytes
// All integers are little endian.
#ifndef QUORVEX_ED2K_PROTOCOL_TAGS_H
#define QUORVEX_ED2K_PROTOCOL_TAGS_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvex::ed2k {

// Value types, as the classic encoding numbers them.
enum class TagType : std::uint8_t {
  Hash = 0x01,
  String = 0x02,
  Uint32 = 0x03,
  Float = 0x04,
  Bool = 0x05,
  BoolArray = 0x06,
  Blob = 0x07,
  Uint16 = 0x08,
  Uint8 = 0x09,
  Bsob = 0x0A,
  Uint64 = 0x0B,
};

// The one-byte tag names a host reads.
enum class TagName : std::uint8_t {
  Name = 0x01,             // the user name, a string
  Version = 0x11,          // the plain protocol version, an integer
  ModVersion = 0x55,       // the mod string
  ExtendedVersion = 0xFB,  // compatible client and its version, packed into 32 bits
};

// One tag. Spans point into the packet being walked.
struct Tag {
  TagType type = TagType::Uint32;       // compact short strings are reported as String
  bool compact = false;                 // sent in the compact encoding
  std::span<const std::uint8_t> name;   // the name bytes (one byte for a numbered tag)
  std::uint64_t integer = 0;            // integer and bool values; the bits of a float
  std::span<const std::uint8_t> bytes;  // hash, string, blob, BSOB and bool-array values

  // Tags named by a single byte carry a number; longer (or empty) names carry none.
  bool numbered() const noexcept { return name.size() == 1; }
  std::uint8_t number() const noexcept { return numbered() ? name[0] : 0; }
  bool isInteger() const noexcept {
    return type == TagType::Uint32 || type == TagType::Uint16 || type == TagType::Uint8 || type == TagType::Uint64;
  }
};

enum class TagStatus : std::uint8_t {
  Tag,        // one tag was read
  End,        // all tags of the count were read
  Truncated,  // a tag or its value runs past the end of the bytes
  BadType,    // a type byte no encoding knows
};

// Walks the tags of a list, given the bytes that follow the 32-bit count and the count itself.
// The count comes from the wire, so the walker never reserves room for it; it reads until the
// count is reached or the bytes run out.
class TagReader {
 public:
  TagReader(std::span<const std::uint8_t> bytes, std::uint32_t count) noexcept : rest_(bytes), left_(count) {}

  TagStatus next(Tag& tag) noexcept;

  // The bytes after the last tag read (after the list once End was answered).
  std::span<const std::uint8_t> rest() const noexcept { return rest_; }
  // Tags of the count still to read.
  std::uint32_t left() const noexcept { return left_; }

 private:
  std::span<const std::uint8_t> rest_;
  std::uint32_t left_;
  bool failed_ = false;
};

}  // namespace quorvex::ed2k

#endif  // QUORVEX_ED2K_PROTOCOL_TAGS_H
