// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "protocol/stream_decoder.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "packet_builder.h"
#include "protocol/endpoint_text.h"
#include "protocol/iso_time.h"

namespace quorvex::ed2k {
namespace {

using test::Bytes;

constexpr const char* kClient = "10.0.0.9:51000";
constexpr const char* kServer = "10.0.0.5:4662";

struct Finished {
  StreamKind kind;
  std::vector<nlohmann::json> lines;
  std::vector<std::string> problems;
  std::string text;
};

Finished finish(StreamDecoder& decoder, StreamDecoder::End end = StreamDecoder::End::Closed) {
  Finished result;
  result.kind = decoder.finish(result.text, result.problems, "t#1", end);
  std::size_t begin = 0;
  while (begin < result.text.size()) {
    const std::size_t next = result.text.find('\n', begin);
    result.lines.push_back(nlohmann::json::parse(result.text.substr(begin, next - begin)));
    begin = next + 1;
  }
  return result;
}

// Feeds `bytes` in pieces of `piece` bytes, all at `time`.
void feed(StreamDecoder& decoder, Side side, const Bytes& bytes, std::size_t piece, std::int64_t time = 0) {
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::size_t n = std::min(piece, bytes.size() - at);
    decoder.data(side, std::span<const std::uint8_t>(bytes.data() + at, n), time);
  }
}

const Bytes kClientBytes = test::concat({
    test::hello(test::tagList({test::stringTag(0x01, "\xC3\x86gir"), test::uint32Tag(0x11, 0x3C),
                               test::uint32Tag(0xFB, test::extendedVersion(3, 2, 3, 3))})),
    test::info(0x01, test::tagList({test::uint32Tag(0x20, 1), test::uint32Tag(0x24, 2)})),
    test::frame(0xE3, 0x58, test::hashBytes()),  // a file request: walked past, not judged
    test::chat("buy now"),
    test::chat("second"),
});
const Bytes kServerBytes = test::concat({
    test::helloAnswer(test::tagList({test::compactString(0x01, "Sharer"), test::compactString(0x55, "Tweaks 1.0")}),
                      test::hashBytes(0x0F)),
    test::info(0x02, test::tagList({})),
});

TEST(StreamDecoder, OneLinePerPeerWhateverTheSegmentSizes) {
  std::string first;
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
    StreamDecoder decoder(kClient, kServer);
    feed(decoder, Side::Client, kClientBytes, piece);
    feed(decoder, Side::Server, kServerBytes, piece);
    const Finished done = finish(decoder);
    EXPECT_EQ(done.kind, StreamKind::Ed2k);
    EXPECT_TRUE(done.problems.empty()) << done.problems.front();
    ASSERT_EQ(done.lines.size(), 2u);
    if (first.empty()) first = done.text;
    EXPECT_EQ(done.text, first) << "pieces of " << piece;
  }
  const auto client = nlohmann::json::parse(first.substr(0, first.find('\n')));
  EXPECT_EQ(client["peer"], kClient);
  EXPECT_EQ(client["packet"], "hello");
  EXPECT_EQ(client["id"], "t#1");
  EXPECT_EQ(client["name"], "\xC3\x86gir");
  EXPECT_EQ(client["version"], "aMule v2.3.3");
  EXPECT_EQ(client["hello_tags"], nlohmann::json::parse("[1,17,251]"));
  EXPECT_EQ(client["info_tags"], nlohmann::json::parse("[32,36]"));
  EXPECT_EQ(client["messages"], nlohmann::json::parse(R"(["buy now","second"])"));
  const auto server = nlohmann::json::parse(first.substr(first.find('\n') + 1));
  EXPECT_EQ(server["peer"], kServer);
  EXPECT_EQ(server["packet"], "hello-answer");
  EXPECT_EQ(server["hash"], "0F2031425364758697A8B9CADBECFD0E");
  EXPECT_EQ(server["mod"], "Tweaks 1.0");
  EXPECT_EQ(server["info_tags"], nlohmann::json::array());
  EXPECT_FALSE(server.contains("messages"));
}

TEST(StreamDecoder, TheTimeIsThatOfTheBytesThatCompletedTheHello) {
  const Bytes hello = test::hello(test::tagList({test::stringTag(0x01, "n")}));
  StreamDecoder decoder(kClient, kServer);
  feed(decoder, Side::Client, Bytes(hello.begin(), hello.begin() + 10), 10, 1'000'000);
  feed(decoder, Side::Client, Bytes(hello.begin() + 10, hello.end()), 100, 1'766'595'600'250'000);
  feed(decoder, Side::Client, hello, 100, 5'000'000);  // a second hello changes nothing
  const Finished done = finish(decoder);
  ASSERT_EQ(done.lines.size(), 1u);
  EXPECT_EQ(done.lines[0]["time"], "2025-12-24T17:00:00.250000Z");
}

TEST(StreamDecoder, TellsWhatAStreamIsFromItsFirstBytes) {
  struct Row {
    const char* what;
    Bytes client;
    Bytes server;
    StreamKind kind;
  };
  const Bytes login = test::frame(
      0xE3, 0x01,
      test::concat({test::hashBytes(), {0, 0, 0, 0, 0x36, 0x12}, test::tagList({test::stringTag(0x01, "n")})}));
  const Row rows[] = {
      {"nothing sent", {}, {}, StreamKind::Empty},
      {"random key bytes",
       {0x5A, 0x91, 0x00, 0x3C, 0xFF, 0x10, 0x22, 0x8E, 0x01, 0x02, 0x03, 0x04},
       {},
       StreamKind::Obfuscated},
      {"an obfuscated answer to nothing", {}, {0x07, 0xB2, 0x99}, StreamKind::Obfuscated},
      {"HTTP", test::bytesOf("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), test::bytesOf("HTTP/1.1 200 OK\r\n"),
       StreamKind::Other},
      {"TLS", {0x16, 0x03, 0x01, 0x02, 0x00, 0x01}, {}, StreamKind::Other},
      {"a packed packet first", test::frame(0xD4, 0x40, {0x78, 0x9C}), {}, StreamKind::Compressed},
      {"a login to a server", login, test::frame(0xE3, 0x40, {1, 2, 3, 4}), StreamKind::Server},
      {"a hello answer alone", {}, test::helloAnswer(test::tagList({})), StreamKind::Ed2k},
  };
  for (const Row& row : rows) {
    StreamDecoder decoder(kClient, kServer);
    feed(decoder, Side::Client, row.client, 3);
    feed(decoder, Side::Server, row.server, 3);
    const Finished done = finish(decoder);
    EXPECT_EQ(done.kind, row.kind) << row.what;
    EXPECT_TRUE(done.problems.empty()) << row.what;
    EXPECT_EQ(done.lines.size(), row.kind == StreamKind::Ed2k ? 1u : 0u) << row.what;
  }
}

TEST(StreamDecoder, NamesEveryFaultAndKeepsWhatCameBefore) {
  const Bytes hello = test::hello(test::tagList({test::stringTag(0x01, "n")}));
  Bytes badHashSize = hello;
  badHashSize[kHeaderSize] = 20;
  struct Row {
    const char* what;
    Bytes client;
    StreamDecoder::End end;
    std::string problem;  // empty: none
    std::size_t lines;
  };
  const Row rows[] = {
      {"a length of 4 GiB - 1",
       {0xE3, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
       StreamDecoder::End::Closed,
       "10.0.0.9:51000 \u2192 10.0.0.5:4662: packet length 4294967295 above the limit",
       0},
      {"a zero length after the hello", test::concat({hello, {0xE3, 0, 0, 0, 0}}), StreamDecoder::End::Closed,
       "10.0.0.9:51000 \u2192 10.0.0.5:4662: packet length 0, no room for the opcode", 1},
      {"a hash size of 20", badHashSize, StreamDecoder::End::Closed,
       "10.0.0.9:51000 \u2192 10.0.0.5:4662: hello: hash size is not 16", 0},
      {"a chat message longer than its packet", test::concat({hello, test::frame(0xE3, 0x4E, {9, 0, 'a'})}),
       StreamDecoder::End::Closed, "10.0.0.9:51000 \u2192 10.0.0.5:4662: chat message: truncated packet", 1},
      {"a foreign byte after the hello", test::concat({hello, {0x00, 0x01}}), StreamDecoder::End::Closed,
       "10.0.0.9:51000 \u2192 10.0.0.5:4662: no protocol byte where a packet starts", 1},
      {"closed inside a packet", test::concat({hello, {0xE3, 9, 0, 0, 0, 0x4E}}), StreamDecoder::End::Closed,
       "10.0.0.9:51000 \u2192 10.0.0.5:4662: truncated packet at the end of the stream (6 bytes)", 1},
      {"cut off inside a packet (the capture ended)", test::concat({hello, {0xE3, 9, 0, 0, 0, 0x4E}}),
       StreamDecoder::End::CutOff, "", 1},
      {"a long packet no host judges is passed over",
       test::concat({hello, test::frame(0xE3, 0x46, Bytes(70000, 0x01)), test::chat("still read")}),
       StreamDecoder::End::Closed, "", 1},
      {"a hello above the limit", test::frame(0xE3, 0x01, Bytes(70000, 0x10)), StreamDecoder::End::Closed,
       "10.0.0.9:51000 \u2192 10.0.0.5:4662: packet length 70001 above the limit", 0},
  };
  for (const Row& row : rows) {
    StreamDecoder decoder(kClient, kServer);
    feed(decoder, Side::Client, row.client, 4);
    const Finished done = finish(decoder, row.end);
    EXPECT_EQ(done.kind, StreamKind::Ed2k) << row.what;
    if (row.problem.empty()) {
      EXPECT_TRUE(done.problems.empty()) << row.what;
    } else {
      EXPECT_EQ(done.problems, std::vector<std::string>{row.problem}) << row.what;
    }
    EXPECT_EQ(done.lines.size(), row.lines) << row.what;
  }
}

TEST(IsoTime, FormatsUtcWithMicroseconds) {
  EXPECT_EQ(isoTime(0), "1970-01-01T00:00:00.000000Z");
  EXPECT_EQ(isoTime(951'782'400'000'001), "2000-02-29T00:00:00.000001Z");
  EXPECT_EQ(isoTime(1'798'761'599'999'999), "2026-12-31T23:59:59.999999Z");
  EXPECT_EQ(isoTime(-1), "1969-12-31T23:59:59.999999Z");
}

TEST(IsoTime, MillisecondsCutTheFraction) {
  EXPECT_EQ(isoTime(0, TimePrecision::Milliseconds), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(isoTime(1'798'761'599'999'999, TimePrecision::Milliseconds), "2026-12-31T23:59:59.999Z");
  EXPECT_EQ(isoTime(951'782'400'012'999, TimePrecision::Milliseconds), "2000-02-29T00:00:00.012Z");
  EXPECT_EQ(isoTime(-1, TimePrecision::Milliseconds), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(isoTime(std::int64_t{253'402'300'800} * 1'000'000, TimePrecision::Milliseconds), "0000-00-00T00:00:00.000Z")
      << "the year 10000";
}

TEST(EndpointText, NamesBothEndsAsTheLinesDo) {
  // 10.0.0.5 as it lies in a packet: the first octet first.
  EXPECT_EQ(endpointText(std::uint32_t{0x0500000A}, 4662), "10.0.0.5:4662");
  EXPECT_EQ(endpointText(std::uint32_t{0xFFFFFFFF}, 65535), "255.255.255.255:65535");
  EXPECT_EQ(endpointText(std::uint32_t{0}, 0), "0.0.0.0:0");
  EXPECT_EQ(endpointText("192.168.1.2", 80), "192.168.1.2:80");
  EXPECT_EQ(endpointText("2001:db8::1", 4662), "[2001:db8::1]:4662");
}

}  // namespace
}  // namespace quorvex::ed2k
