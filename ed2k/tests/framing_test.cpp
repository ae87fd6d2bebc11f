// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "protocol/framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packet_builder.h"

namespace quorvex::ed2k {
namespace {

using test::Bytes;

// Feeds byte streams to a FrameReader in pieces of many sizes and checks which packets, refusals
// and buffer sizes come out. The reader is used in a fixed rhythm: feed a piece, then call next
// until it says NeedMore, since one piece may complete several packets or none. The table tests do
// this through collect, which copies each packet into a Seen; the tests of refusals, skipping and
// memory use drive the reader directly. A refused length stops the stream unless skipRefused is
// called.
struct Seen {
  std::uint8_t protocol;
  std::uint8_t opcode;
  Bytes payload;
  friend bool operator==(const Seen&, const Seen&) = default;
};

// Feeds `stream` in pieces cut at `cuts` and collects the packets, stopping at the first status
// other than Packet or NeedMore.
FrameStatus collect(const Bytes& stream, const std::vector<std::size_t>& cuts, std::vector<Seen>& seen,
                    std::size_t cap = FrameReader::kDefaultMaxPacket) {
  // One reader lives through all pieces, so a packet split by a cut is joined from what it kept.
  FrameReader reader(cap);
  std::size_t from = 0;
  // The cuts must be in ascending order and within the stream, because to - from is unsigned. A
  // cut at 0 or at the end just feeds an empty piece.
  std::vector<std::size_t> ends = cuts;
  ends.push_back(stream.size());
  for (const std::size_t to : ends) {
    reader.feed(std::span<const std::uint8_t>(stream.data() + from, to - from));
    from = to;
    Packet packet;
    for (;;) {
      const FrameStatus status = reader.next(packet);
      if (status == FrameStatus::NeedMore) break;
      // A refusal ends the run at once; pieces not yet fed are left out, and seen keeps the
      // packets that came before.
      if (status != FrameStatus::Packet) return status;
      seen.push_back({packet.protocol, packet.opcode, Bytes(packet.payload.begin(), packet.payload.end())});
    }
  }
  return reader.status();
}

// The length field counts the opcode as well as the payload, so these take 9, 6 and 9 bytes, 24 in
// all.
const Bytes kThreePackets = test::concat({
    test::frame(0xE3, 0x01, {0x10, 0xAA, 0xBB}),
    test::frame(0xC5, 0x02, {}),  // an opcode with no payload
    test::frame(0xD4, 0x40, {0x78, 0x9C, 0x01}),
});
const std::vector<Seen> kThreeSeen = {
    {0xE3, 0x01, {0x10, 0xAA, 0xBB}},
    {0xC5, 0x02, {}},
    {0xD4, 0x40, {0x78, 0x9C, 0x01}},
};

TEST(FrameReader, SameThreePacketsWhereverTheStreamIsCut) {
  // Both ends are included: cuts 0 and 24 add an empty piece, which must change nothing.
  for (std::size_t cut = 0; cut <= kThreePackets.size(); ++cut) {
    std::vector<Seen> seen;
    EXPECT_EQ(collect(kThreePackets, {cut}, seen), FrameStatus::NeedMore) << "cut at " << cut;
    EXPECT_EQ(seen, kThreeSeen) << "cut at " << cut;
  }
  // One byte at a time.
  std::vector<std::size_t> everyByte;
  // Cuts 1 to 23, with the end that collect adds, make 24 pieces of one byte.
  for (std::size_t i = 1; i < kThreePackets.size(); ++i) everyByte.push_back(i);
  std::vector<Seen> seen;
  EXPECT_EQ(collect(kThreePackets, everyByte, seen), FrameStatus::NeedMore);
  EXPECT_EQ(seen, kThreeSeen);
}

TEST(FrameReader, RefusesBadHeaders) {
  struct Row {
    const char* what;
    Bytes stream;
    std::size_t cap;
    FrameStatus status;
    // Packets that must still be delivered before the status in the row is reached.
    std::size_t packetsBefore;
  };
  const Bytes good = test::frame(0xE3, 0x4E, {0x00, 0x00});
  // The cap is held against the length field, opcode included: with a cap of 64, a length of 64
  // (63 payload bytes) passes and 65 is refused. A stream that ends cleanly also gives NeedMore,
  // so packetsBefore tells a whole packet from an unfinished one.
  const Row rows[] = {
      {"an obfuscated first byte", {0x5A, 0x01, 0x02}, 64, FrameStatus::NotEd2k, 0},
      {"a foreign byte after a good packet", test::concat({good, {0x00}}), 64, FrameStatus::NotEd2k, 1},
      {"length 0 leaves no opcode", {0xE3, 0, 0, 0, 0, 0x01}, 64, FrameStatus::Malformed, 0},
      {"length one above the cap", test::concat({{0xE3, 65, 0, 0, 0, 0x01}, Bytes(64, 0)}), 64, FrameStatus::TooLarge,
       0},
      {"a length of 4 GiB - 1",
       {0xE3, 0xFF, 0xFF, 0xFF, 0xFF, 0x46},
       FrameReader::kDefaultMaxPacket,
       FrameStatus::TooLarge,
       0},
      {"a length above the cap waits for its opcode", {0xE3, 0xFF, 0xFF, 0xFF, 0xFF}, 64, FrameStatus::NeedMore, 0},
      {"length exactly the cap is whole", test::concat({{0xE3, 64, 0, 0, 0, 0x01}, Bytes(63, 0)}), 64,
       FrameStatus::NeedMore, 1},
      {"a header cut after the length", {0xE3, 0x05, 0, 0, 0}, 64, FrameStatus::NeedMore, 0},
  };
  for (const Row& row : rows) {
    std::vector<Seen> seen;
    EXPECT_EQ(collect(row.stream, {}, seen, row.cap), row.status) << row.what;
    EXPECT_EQ(seen.size(), row.packetsBefore) << row.what;
  }
}

TEST(FrameReader, AHugeLengthIsRefusedAtItsHeaderAndNothingIsKept) {
  FrameReader reader;
  const Bytes header{0xE3, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  reader.feed(header);
  Packet packet;
  EXPECT_EQ(reader.next(packet), FrameStatus::TooLarge);
  EXPECT_EQ(reader.refusedLength(), 0xFFFFFFFFu);
  // The refused header itself is let go too, not just the body it announced.
  EXPECT_EQ(reader.buffered(), 0u);
  // The stream cannot be framed any further: later bytes, even a good packet, are dropped.
  reader.feed(test::frame(0xE3, 0x4E, {0, 0}));
  // The refusal stays until skipRefused is called, which this test does not do.
  EXPECT_EQ(reader.next(packet), FrameStatus::TooLarge);
  EXPECT_EQ(reader.buffered(), 0u);
  EXPECT_EQ(reader.packets(), 0u);
}

TEST(FrameReader, SkipsARefusedPacketWithoutStoringIt) {
  const Bytes before = test::frame(0xE3, 0x4E, {1, 0, 'a'});
  // Its length field reads 1001, the 1000 payload bytes and the opcode.
  const Bytes large = test::frame(0xE3, 0x46, Bytes(1000, 0x55));  // ten times the cap
  const Bytes after = test::frame(0xC5, 0x01, {0x30, 0x01, 0, 0, 0, 0});
  const Bytes stream = test::concat({before, large, after});
  // Whatever pieces the stream comes in, the packets around the skipped one come through whole,
  // and the reader never holds more than the cap, a header and one piece.
  for (const std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{50}, stream.size()}) {
    FrameReader reader(100);
    std::vector<std::uint8_t> opcodes;
    for (std::size_t at = 0; at < stream.size(); at += size) {
      reader.feed(std::span<const std::uint8_t>(stream).subspan(at, std::min(size, stream.size() - at)));
      // Checked between feed and next, when the reader holds the most. For pieces of 7 the bound
      // is 100 + kHeaderSize + 7.
      EXPECT_LE(reader.buffered(), 100 + kHeaderSize + size) << "pieces of " << size;
      Packet packet;
      for (FrameStatus status = reader.next(packet); status != FrameStatus::NeedMore; status = reader.next(packet)) {
        if (status == FrameStatus::TooLarge) {
          EXPECT_EQ(reader.refusedOpcode(), 0x46);
          EXPECT_EQ(reader.refusedLength(), 1001u);
          // Without the skip, next would go on answering TooLarge and this loop would not end. The
          // body may still be arriving in later pieces, so the skip has to carry over several
          // feeds.
          ASSERT_TRUE(reader.skipRefused());
          continue;
        }
        ASSERT_EQ(status, FrameStatus::Packet) << "pieces of " << size;
        opcodes.push_back(packet.opcode);
      }
    }
    // 0x46 is missing because the skipped packet is not delivered, while the one behind it is.
    EXPECT_EQ(opcodes, (std::vector<std::uint8_t>{0x4E, 0x01})) << "pieces of " << size;
    EXPECT_EQ(reader.buffered(), 0u) << "pieces of " << size;
  }
  FrameReader reader;
  EXPECT_FALSE(reader.skipRefused()) << "nothing was refused";
}

TEST(FrameReader, HoldsOnlyTheUnfinishedPacket) {
  FrameReader reader;
  Packet packet;
  const Bytes packetBytes = test::frame(0xE3, 0x4E, Bytes(100, 'x'));
  for (int i = 0; i < 1000; ++i) {
    reader.feed(packetBytes);
    ASSERT_EQ(reader.next(packet), FrameStatus::Packet);
    // Each round must leave nothing over, so a reader that kept finished packets would show in the
    // buffered count below.
    ASSERT_EQ(reader.next(packet), FrameStatus::NeedMore);
  }
  // 50 of the packet's 106 bytes: the header is there, but part of the payload is not.
  reader.feed(std::span<const std::uint8_t>(packetBytes).first(50));
  EXPECT_EQ(reader.next(packet), FrameStatus::NeedMore);
  EXPECT_EQ(reader.buffered(), 50u);
  // The half packet is not counted until it is complete.
  EXPECT_EQ(reader.packets(), 1000u);
}

}  // namespace
}  // namespace quorvex::ed2k
