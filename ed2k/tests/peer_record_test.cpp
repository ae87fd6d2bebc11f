// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "protocol/peer_record.h"

#include <gtest/gtest.h>

#include <string>

#include "packet_builder.h"
#include "protocol/client_names.h"
#include "protocol/text_decoding.h"

namespace quorvex::ed2k {
namespace {

using test::Bytes;

Packet packetOf(const Bytes& framed) {
  Packet packet;
  packet.protocol = framed.at(0);
  packet.opcode = framed.at(5);
  packet.payload = std::span<const std::uint8_t>(framed).subspan(kHeaderSize);
  return packet;
}

constexpr const char* kHash = "00112233445566778899AABBCCDDEEFF";

TEST(DecodeHello, BuildsThePeerRecord) {
  struct Row {
    const char* what;
    Bytes packet;
    std::optional<std::u16string> name;
    std::u16string mod;
    std::string version;
    std::vector<std::int32_t> tags;
  };
  const Row rows[] = {
      {"a hello as aMule sends it, classic tags",
       test::hello(
           test::tagList({test::stringTag(0x01, "plain"), test::uint32Tag(0x11, 0x3C), test::uint32Tag(0x0F, 4662),
                          test::uint32Tag(0xFB, test::extendedVersion(3, 2, 3, 3)), test::uint32Tag(0xFA, 0)})),
       u"plain",
       u"",
       "aMule v2.3.3",
       {0x01, 0x11, 0x0F, 0xFB, 0xFA}},
      {"a hello answer with compact tags and a mod string",
       test::helloAnswer(test::tagList({test::compactString(0x01, "Kompakt"), test::compactInteger(0x09, 0x11, 0x3C, 1),
                                        test::compactString(0x55, "Tweaks v12.7"),
                                        test::compactInteger(0x03, 0xFB, test::extendedVersion(0, 0, 50, 0), 4)})),
       u"Kompakt",
       u"Tweaks v12.7",
       "zKavo v0.50a",
       {0x01, 0x11, 0x55, 0xFB}},
      {"no extended version: the plain version names the client",
       test::hello(test::tagList({test::stringTag(0x01, "old"), test::uint32Tag(0x11, 60)})),
       u"old",
       u"",
       "eDonkey v60",
       {0x01, 0x11}},
      {"no name tag and no version",
       test::hello(test::tagList({test::uint32Tag(0x0F, 4662)})),
       std::nullopt,
       u"",
       "",
       {0x0F}},
      {"a tag named by text is walked but not listed",
       test::hello(test::tagList({test::namedUint32Tag("pr", 1), test::stringTag(0x01, "n")})),
       u"n",
       u"",
       "",
       {0x01}},
      {"the first name tag wins; a mod sent as a number is no mod string",
       test::hello(
           test::tagList({test::stringTag(0x01, "first"), test::stringTag(0x01, "second"), test::uint32Tag(0x55, 7)})),
       u"first",
       u"",
       "",
       {0x01, 0x01, 0x55}},
      {"a NUL and Latin-1 bytes in the name",
       test::hello(test::tagList({test::stringTag(0x01, std::string_view("M\xFCller\0x", 8))})),
       std::u16string(u"M\u00FCller\0x", 8),
       u"",
       "",
       {0x01}},
  };
  for (const Row& row : rows) {
    PeerRecord record;
    ASSERT_EQ(decodeHello(packetOf(row.packet), record), DecodeStatus::Ok) << row.what;
    EXPECT_EQ(record.name, row.name) << row.what;
    ASSERT_TRUE(record.hash) << row.what;
    EXPECT_EQ(hexText(*record.hash), kHash) << row.what;
    EXPECT_EQ(record.mod, row.mod) << row.what;
    EXPECT_EQ(record.version, row.version) << row.what;
    EXPECT_EQ(record.helloTags, row.tags) << row.what;
    EXPECT_EQ(record.clientId, 0x0100007Fu) << row.what;
    EXPECT_EQ(record.port, 4662) << row.what;
  }
}

// The values after the first of a repeated tag are kept, so that a judge sees each one.
TEST(DecodeHello, KeepsTheRepeatedValuesOfATagBesideTheFirst) {
  PeerRecord record;
  const Bytes packet = test::hello(
      test::tagList({test::stringTag(0x01, "first"), test::stringTag(0x55, "ModA"),
                     test::uint32Tag(0xFB, test::extendedVersion(3, 2, 3, 3)), test::stringTag(0x01, "second"),
                     test::stringTag(0x55, "ModB"), test::stringTag(0x01, "third"),
                     test::uint32Tag(0xFB, test::extendedVersion(0, 0, 50, 0))}));
  ASSERT_EQ(decodeHello(packetOf(packet), record), DecodeStatus::Ok);
  EXPECT_EQ(record.name, u"first");
  EXPECT_EQ(record.repeatedNames, (std::vector<std::u16string>{u"second", u"third"}));
  EXPECT_EQ(record.mod, u"ModA");
  EXPECT_EQ(record.repeatedMods, std::vector<std::u16string>{u"ModB"});
  EXPECT_EQ(record.version, "aMule v2.3.3");
  EXPECT_EQ(record.repeatedVersions, std::vector<std::string>{"zKavo v0.50a"});

  // Decoding another hello into the record leaves none of these behind.
  ASSERT_EQ(decodeHello(packetOf(test::hello(test::tagList({test::stringTag(0x01, "one")}))), record),
            DecodeStatus::Ok);
  EXPECT_TRUE(record.repeatedNames.empty());
  EXPECT_TRUE(record.repeatedMods.empty());
  EXPECT_TRUE(record.repeatedVersions.empty());
}

TEST(DecodeHello, RefusesBrokenHellosAndLeavesTheRecord) {
  const Bytes tags = test::tagList({test::stringTag(0x01, "plain"), test::uint32Tag(0x11, 60)});
  const Bytes good = test::hello(tags);
  PeerRecord untouched;
  untouched.hash = parseHexUserHash("0123456789ABCDEF0123456789ABCDEF");
  // Every payload shorter than the whole hello misses a field.
  for (std::size_t size = kHeaderSize; size < good.size(); ++size) {
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    PeerRecord record = untouched;
    EXPECT_EQ(decodeHello(packetOf(cut), record), DecodeStatus::Truncated) << "payload of " << size - kHeaderSize;
    EXPECT_EQ(record.hash, untouched.hash);
  }
  struct Row {
    const char* what;
    Bytes packet;
    DecodeStatus status;
  };
  Bytes badHashSize = good;
  badHashSize[kHeaderSize] = 15;
  const Row rows[] = {
      {"hash size 15", badHashSize, DecodeStatus::BadHashSize},
      {"tag count one more than sent", test::hello(test::concat({{3, 0, 0, 0}, Bytes(tags.begin() + 4, tags.end())})),
       DecodeStatus::Truncated},
      {"a tag of unknown type", test::hello(test::concat({{1, 0, 0, 0}, {0x0C, 1, 0, 0x01}})), DecodeStatus::BadTag},
      {"a chat message is no hello", test::chat("hi"), DecodeStatus::WrongPacket},
      {"an info packet is no hello", test::info(0x01, test::tagList({})), DecodeStatus::WrongPacket},
  };
  for (const Row& row : rows) {
    PeerRecord record = untouched;
    EXPECT_EQ(decodeHello(packetOf(row.packet), record), row.status) << row.what;
    EXPECT_EQ(record.hash, untouched.hash) << row.what;
  }
  // Bytes after the server address are allowed, as some clients append a marker.
  PeerRecord record;
  Bytes longer = test::concat({good, {'K', 'D', 'L', 'M'}});
  longer[1] = static_cast<std::uint8_t>(longer[1] + 4);
  EXPECT_EQ(decodeHello(packetOf(longer), record), DecodeStatus::Ok);
}

TEST(DecodeHello, LengthFieldsTooSmallReadAsAHostReadsThem) {
  // A string length short of its text leaves the rest to be read as the next tag: type 'i' and
  // a name length of 'n' 0x03 (878 bytes) that runs past the packet.
  Bytes shortName = test::stringTag(0x01, "plain");
  shortName[4] = 3;
  PeerRecord record;
  EXPECT_EQ(
      decodeHello(packetOf(test::hello(test::concat({{2, 0, 0, 0}, shortName, test::uint32Tag(0x11, 60)}))), record),
      DecodeStatus::Truncated);
  // A tag count short of the tags sent: the tags beyond it are bytes after the list, which a
  // host reads as the server address and ignores.
  const Bytes twoTags = test::tagList({test::stringTag(0x01, "n"), test::uint32Tag(0x11, 60)});
  Bytes countOne = twoTags;
  countOne[0] = 1;
  ASSERT_EQ(decodeHello(packetOf(test::hello(countOne)), record), DecodeStatus::Ok);
  EXPECT_EQ(record.helloTags, std::vector<std::int32_t>{0x01});
  EXPECT_EQ(record.version, "");
  // A chat length short of the message: the host takes that many bytes.
  Bytes shortChat = test::chat("hello");
  shortChat[kHeaderSize] = 2;
  ASSERT_EQ(decodeChat(packetOf(shortChat), record), DecodeStatus::Ok);
  EXPECT_EQ(record.messages, std::vector<std::u16string>{u"he"});
}

TEST(DecodeInfoAndChat, FillTheirFields) {
  PeerRecord record;
  EXPECT_FALSE(record.infoTags.has_value());
  const Bytes infoTags = test::tagList({test::uint32Tag(0x20, 1), test::compactInteger(0x08, 0x21, 2, 2)});
  ASSERT_EQ(decodeInfo(packetOf(test::info(0x01, infoTags)), record), DecodeStatus::Ok);
  EXPECT_EQ(record.infoTags, (std::vector<std::int32_t>{0x20, 0x21}));
  ASSERT_EQ(decodeInfo(packetOf(test::info(0x02, test::tagList({test::uint32Tag(0x24, 3)}))), record),
            DecodeStatus::Ok);
  EXPECT_EQ(record.infoTags, (std::vector<std::int32_t>{0x24})) << "the answer replaces the first list";
  EXPECT_EQ(decodeInfo(packetOf(test::info(0x01, {1, 0, 0, 0})), record), DecodeStatus::Truncated);
  EXPECT_EQ(decodeInfo(packetOf(test::frame(0xC5, 0x01, {0x30})), record), DecodeStatus::Truncated);
  EXPECT_EQ(decodeInfo(packetOf(test::frame(0xE3, 0x01, {0x30, 0x01, 0, 0, 0, 0})), record), DecodeStatus::WrongPacket);
  EXPECT_EQ(record.infoTags, (std::vector<std::int32_t>{0x24}));

  ASSERT_EQ(decodeChat(packetOf(test::chat("hello \xE2\x82\xAC")), record), DecodeStatus::Ok);
  ASSERT_EQ(decodeChat(packetOf(test::chat("")), record), DecodeStatus::Ok);
  EXPECT_EQ(record.messages, (std::vector<std::u16string>{u"hello \u20AC", u""}));
  Bytes longLength = test::chat("ab");
  longLength[kHeaderSize] = 3;  // says 3 bytes, carries 2
  EXPECT_EQ(decodeChat(packetOf(longLength), record), DecodeStatus::Truncated);
  EXPECT_EQ(decodeChat(packetOf(test::frame(0xE3, 0x4E, {0x01})), record), DecodeStatus::Truncated);
  EXPECT_EQ(record.messages.size(), 2u);
}

TEST(DecodeChat, KeepsABoundedNumberOfMessages) {
  PeerRecord record;
  const Bytes message = test::chat("spam");
  for (std::size_t i = 0; i < PeerRecord::kMaxMessages + 5; ++i) {
    ASSERT_EQ(decodeChat(packetOf(message), record), DecodeStatus::Ok);
  }
  EXPECT_EQ(record.messages.size(), PeerRecord::kMaxMessages);
  EXPECT_EQ(record.droppedMessages, 5u);
}

TEST(DecodeText, Utf8WhereValidLatin1ByteByByteElsewhere) {
  struct Row {
    const char* what;
    std::string bytes;
    std::u16string text;
  };
  const Row rows[] = {
      {"ASCII", "plain", u"plain"},
      {"two-byte UTF-8", "\xC3\x86r\xC3\xB8", u"\u00C6r\u00F8"},
      {"three-byte UTF-8", "\xD0\x90\xE2\x82\xAC", u"\u0410\u20AC"},
      {"four-byte UTF-8 becomes a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"Latin-1 text", "M\xFCller", u"M\u00FCller"},
      {"a lone continuation byte", "a\x80z", u"a\u0080z"},
      {"an overlong slash", "\xC0\xAF", u"\u00C0\u00AF"},
      {"an encoded surrogate is not UTF-8", "\xED\xA0\x80", u"\u00ED\u00A0\u0080"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\u00F4\u0090\u0080\u0080"},
      {"a sequence cut at the end", "ok\xE2\x82", u"ok\u00E2\u0082"},
      {"valid UTF-8 beside a Latin-1 byte", "\xC3\xA9\xE9", u"\u00E9\u00E9"},
      {"NUL stays NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"the largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const Row& row : rows) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(row.bytes.data());
    EXPECT_EQ(decodeText(std::span<const std::uint8_t>(data, row.bytes.size())), row.text) << row.what;
  }
}

TEST(Versions, TheClientTable) {
  struct Row {
    std::uint32_t client, major, minor, update;
    const char* text;
  };
  const Row rows[] = {
      {0, 0, 47, 5, "zKavo v0.47f"},           // the form the rule lists search for
      {0, 0, 50, 0, "zKavo v0.50a"},           // update 0 is 'a'
      {0, 1, 0, 7, "zKavo v1.0h"},             // the last letter three bits reach
      {3, 2, 3, 3, "aMule v2.3.3"},            // aMule 2.3.3 as Debian ships it
      {4, 6, 0, 1, "Shareaza v6.0.1"},         //
      {20, 2, 1, 0, "lphant v2.01"},           // two minor digits
      {20, 3, 12, 0, "lphant v3.12"},          //
      {1, 1, 2, 0, "cDonkey v1.2.0"},          //
      {2, 1, 8, 6, "xMule v1.8.6"},            //
      {99, 0, 26, 2, "zKavo Compat v0.26.2"},  // unknown clients are compatibles
      {255, 127, 127, 7, "zKavo Compat v127.127.7"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(versionFromExtended(test::extendedVersion(row.client, row.major, row.minor, row.update)), row.text);
  }
  // The low seven bits are not part of the version.
  EXPECT_EQ(versionFromExtended(test::extendedVersion(3, 2, 3, 3) | 0x7F), "aMule v2.3.3");
  EXPECT_EQ(versionFromPlain(0x3C), "eDonkey v60");
}

}  // namespace
}  // namespace quorvex::ed2k
