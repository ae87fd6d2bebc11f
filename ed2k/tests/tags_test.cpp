// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "protocol/tags.h"

#include <gtest/gtest.h>

#include <string>

#include "packet_builder.h"
#include "protocol/byte_cursor.h"

namespace quorvex::ed2k {
namespace {

using test::Bytes;

// Feeds hand-encoded tags to TagReader and checks what it decodes, where it stops and how it
// fails. One table drives two tests: the first reads each row whole, the second cuts the same row
// at every shorter length. The tests after them try lengths larger than the input, type bytes
// without an encoding and a count far above the tags present. The last one exercises ByteCursor
// alone, without a reader.
struct TagRow {
  const char* what;
  Bytes encoded;
  TagType type;
  // Set when the first byte has its high bit on. The name is then a single byte with no length
  // before it, and a short string's length sits in the type: 0x91 is 0x80 + 0x11, one byte of
  // text.
  bool compact;
  // Built from a C string literal, so a row cannot expect a name containing a zero byte.
  std::string name;
  // Stays 0 where the value is only bytes. A float is expected as its bit pattern, so 00 00 80 3F
  // gives 0x3F800000, and a bool array puts its bit count here.
  std::uint64_t integer;
  Bytes bytes;
};

// Every value encoding, classic and compact, each followed by a sentinel byte that must be
// left for the caller.
const TagRow kTagRows[] = {
    {"classic hash", test::concat({{0x01, 1, 0, 0x04}, test::hashBytes()}), TagType::Hash, false, "\x04", 0,
     test::hashBytes()},
    {"classic string", {0x02, 1, 0, 0x01, 3, 0, 'a', 'b', 'c'}, TagType::String, false, "\x01", 0, {'a', 'b', 'c'}},
    {"classic empty string", {0x02, 1, 0, 0x55, 0, 0}, TagType::String, false, "\x55", 0, {}},
    {"classic uint32", {0x03, 1, 0, 0x11, 0x3C, 0, 0, 0}, TagType::Uint32, false, "\x11", 0x3C, {}},
    {"classic float", {0x04, 1, 0, 0x20, 0x00, 0x00, 0x80, 0x3F}, TagType::Float, false, "\x20", 0x3F800000, {}},
    {"classic bool", {0x05, 1, 0, 0x21, 0x01}, TagType::Bool, false, "\x21", 1, {}},
    {"classic bool array of 9 bits takes 2 bytes",
     {0x06, 1, 0, 0x22, 9, 0, 0xFF, 0x01},
     TagType::BoolArray,
     false,
     "\x22",
     9,
     {0xFF, 0x01}},
    {"classic blob", {0x07, 1, 0, 0x23, 2, 0, 0, 0, 0xDE, 0xAD}, TagType::Blob, false, "\x23", 0, {0xDE, 0xAD}},
    {"classic uint16", {0x08, 1, 0, 0x0F, 0x36, 0x12}, TagType::Uint16, false, "\x0F", 0x1236, {}},
    {"classic uint8", {0x09, 1, 0, 0x24, 0x7F}, TagType::Uint8, false, "\x24", 0x7F, {}},
    {"classic BSOB", {0x0A, 1, 0, 0x25, 1, 0x42}, TagType::Bsob, false, "\x25", 0, {0x42}},
    {"classic uint64",
     {0x0B, 1, 0, 0x26, 1, 2, 3, 4, 5, 6, 7, 8},
     TagType::Uint64,
     false,
     "\x26",
     0x0807060504030201,
     {}},
    {"classic tag named by text", {0x03, 4, 0, 'p', 'o', 'r', 't', 1, 0, 0, 0}, TagType::Uint32, false, "port", 1, {}},
    {"compact string of 1 byte (type 0x11)", {0x91, 0x01, 'x'}, TagType::String, true, "\x01", 0, {'x'}},
    {"compact string of 16 bytes (type 0x20)", test::compactString(0x55, "0123456789abcdef"), TagType::String, true,
     "\x55", 0, test::bytesOf("0123456789abcdef")},
    {"compact long string", test::compactString(0x01, "a name of more than sixteen bytes"), TagType::String, true,
     "\x01", 0, test::bytesOf("a name of more than sixteen bytes")},
    {"compact uint32", test::compactInteger(0x03, 0xFB, 0x03060000, 4), TagType::Uint32, true, "\xFB", 0x03060000, {}},
    {"compact uint16", test::compactInteger(0x08, 0x0F, 4662, 2), TagType::Uint16, true, "\x0F", 4662, {}},
    {"compact uint8", test::compactInteger(0x09, 0xF9, 3, 1), TagType::Uint8, true, "\xF9", 3, {}},
    {"compact hash", test::concat({{0x81, 0x04}, test::hashBytes(1)}), TagType::Hash, true, "\x04", 0,
     test::hashBytes(1)},
    {"compact blob", {0x87, 0x30, 1, 0, 0, 0, 0x00}, TagType::Blob, true, "\x30", 0, {0x00}},
};

TEST(TagReader, ReadsEveryEncodingAndLeavesWhatFollows) {
  for (const TagRow& row : kTagRows) {
    const Bytes input = test::concat({row.encoded, {0xEE}});
    // With a count of 1 the second next() must return End because of the count, although the 0xEE
    // byte is still unread.
    TagReader reader(input, 1);
    Tag tag;
    ASSERT_EQ(reader.next(tag), TagStatus::Tag) << row.what;
    EXPECT_EQ(tag.type, row.type) << row.what;
    EXPECT_EQ(tag.compact, row.compact) << row.what;
    EXPECT_EQ(std::string(tag.name.begin(), tag.name.end()), row.name) << row.what;
    EXPECT_EQ(tag.integer, row.integer) << row.what;
    EXPECT_EQ(Bytes(tag.bytes.begin(), tag.bytes.end()), row.bytes) << row.what;
    EXPECT_EQ(reader.next(tag), TagStatus::End) << row.what;
    EXPECT_EQ(Bytes(reader.rest().begin(), reader.rest().end()), Bytes{0xEE}) << row.what;
  }
}

TEST(TagReader, EveryCutInsideATagIsTruncated) {
  for (const TagRow& row : kTagRows) {
    // Starts at 0, so an empty input with one tag promised must be Truncated, not End, and stops
    // one byte short of the whole tag.
    for (std::size_t size = 0; size < row.encoded.size(); ++size) {
      TagReader reader(std::span<const std::uint8_t>(row.encoded).first(size), 1);
      Tag tag;
      EXPECT_EQ(reader.next(tag), TagStatus::Truncated) << row.what << " cut to " << size;
      EXPECT_EQ(reader.next(tag), TagStatus::Truncated) << "stays failed";
    }
  }
}

// The maximum lengths also catch arithmetic that wraps. 65535 bits need 8192 bytes, but rounding
// up in 16 bits would turn 65535 + 7 into 6, hence 0 bytes, and the row would pass as a complete
// tag.
TEST(TagReader, LengthFieldsLargerThanTheBytesAreTruncated) {
  const Bytes rows[] = {
      {0x02, 1, 0, 0x01, 0xFF, 0xFF, 'a'},              // string of 65535 bytes
      {0x07, 1, 0, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 'a'},  // blob of 4 GiB - 1
      {0x06, 1, 0, 0x01, 0xFF, 0xFF, 0x00},             // bool array of 65535 bits
      {0x0A, 1, 0, 0x01, 0xFF, 0x00},                   // BSOB of 255 bytes
      {0x03, 0xFF, 0xFF, 'n'},                          // a name of 65535 bytes
      {0x82, 0x01, 0x10, 0x00, 'a'},                    // compact string of 16 bytes with one
  };
  for (const Bytes& row : rows) {
    TagReader reader(row, 1);
    Tag tag;
    EXPECT_EQ(reader.next(tag), TagStatus::Truncated);
  }
}

// The classic rows end right after the name, so BadType rather than Truncated shows that the type
// is judged before any value is asked for.
TEST(TagReader, TypesNoEncodingKnowsAreRefused) {
  const Bytes rows[] = {
      {0x00, 1, 0, 0x01},  // type 0
      {0x0C, 1, 0, 0x01},  // past uint64
      {0x11, 1, 0, 0x01},  // short-string types exist only in the compact form
      {0xA1, 0x01, 'x'},   // compact 0x21, one past the 16-byte string
      {0x80, 0x01},        // compact type 0
  };
  for (const Bytes& row : rows) {
    TagReader reader(row, 1);
    Tag tag;
    // The braces turn the byte into an int, since a uint8_t would be streamed as a character.
    EXPECT_EQ(reader.next(tag), TagStatus::BadType) << int{row[0]};
  }
}

TEST(TagReader, AHugeCountEndsWithTheBytes) {
  const Bytes tags = test::concat({test::uint32Tag(0x11, 60), test::compactString(0x01, "n")});
  TagReader reader(tags, 0xFFFFFFFF);
  Tag tag;
  EXPECT_EQ(reader.next(tag), TagStatus::Tag);
  EXPECT_EQ(reader.next(tag), TagStatus::Tag);
  EXPECT_EQ(reader.next(tag), TagStatus::Truncated);
  // Only the two tags returned lower the count; the failed third read does not.
  EXPECT_EQ(reader.left(), 0xFFFFFFFFu - 2);
}

// The cursor the tag reader and the packet decoders read fields with: little endian, and a read
// past the end reads nothing and leaves nothing more to read.
TEST(ByteCursor, ReadsLittleEndianAndNeverPastTheEnd) {
  const Bytes bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  ByteCursor in(bytes);
  EXPECT_EQ(in.integer(1), 0x01u);
  EXPECT_EQ(in.integer(2), 0x0302u);
  // Three of the seven bytes are consumed by now, so exactly four remain, and asking does not move
  // the cursor.
  ASSERT_TRUE(in.has(4));
  EXPECT_FALSE(in.has(5));
  const auto two = in.take(2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], 0x04);
  EXPECT_EQ(in.rest().size(), 2u);
  // The failed read also drops the last two bytes, so a later, smaller read cannot pick up from
  // the middle of a field.
  EXPECT_EQ(in.integer(4), 0u) << "two bytes left, four asked for";
  EXPECT_TRUE(in.rest().empty());
  EXPECT_TRUE(in.take(1).empty());

  ByteCursor wide(bytes);
  EXPECT_EQ(wide.integer(9), 0u) << "no integer is wider than eight bytes";
  EXPECT_TRUE(wide.rest().empty());
  ByteCursor skipped(bytes);
  skipped.skip(3);
  // Skipping three leaves 04 05 06 07, and the read ends exactly on the last byte.
  EXPECT_EQ(skipped.integer(4), 0x07060504u);
}

}  // namespace
}  // namespace quorvex::ed2k
