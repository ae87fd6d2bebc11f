// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Obfuscated connections through the stream decoder and the capture reader: with the protected
// client's hash they decode to the very lines their clear twins give; without it, or with
// another client's hash, they stay "obfuscated, not judged".
#include "protocol/obfuscated_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "capture/capture_reader.h"
#include "capture_builder.h"
#include "command/client_hash.h"
#include "packet_builder.h"
#include "protocol/stream_decoder.h"

namespace quorvex::ed2k::obfuscation {
namespace {

using test::Bytes;

const UserHash kClientHash = *parseUserHash("FDFC71C63B0E743FC07824FFB99D6FC7");
const UserHash kOtherHash = *parseUserHash("0123456789ABCDEF0E23456789AB6FEF");
const KeyPart kKeyPart = {0x11, 0x22, 0x33, 0x44};

const Bytes kHello =
    test::concat({test::hello(test::tagList({test::stringTag(0x01, "Zoë"), test::uint32Tag(0x11, 0x3C)})),
                  test::chat("hello there")});
const Bytes kAnswer = test::helloAnswer(test::tagList({test::stringTag(0x01, "Bob")}), test::hashBytes(1));

struct Connection {
  Bytes peer;
  Bytes client;
};

// The two directions as a peer that knows `hash` and the client that owns it send them.
Connection obfuscate(const UserHash& hash, const Bytes& peerPackets, const Bytes& clientPackets,
                     std::uint8_t clientMethod = kMethodObfuscation) {
  Bytes peerClear = {0xC4, 0x6F, 0x5E, 0x83, 0x00, 0x00, 0x04, 1, 2, 3, 4};
  test::put(peerClear, peerPackets);
  StreamCipher(hash, kPeerKeyByte, kKeyPart).apply(peerClear);
  Connection c;
  c.peer = {0x7A, kKeyPart[0], kKeyPart[1], kKeyPart[2], kKeyPart[3]};
  test::put(c.peer, peerClear);
  c.client = {0xC4, 0x6F, 0x5E, 0x83, clientMethod, 0x01, 0x99};
  test::put(c.client, clientPackets);
  StreamCipher(hash, kClientKeyByte, kKeyPart).apply(c.client);
  return c;
}

struct Decoded {
  StreamKind kind;
  std::string lines;
  std::vector<std::string> problems;
};

// Feeds the two directions in turns of `piece` bytes, the peer first, as a capture brings them.
Decoded decode(const Connection& c, const std::optional<UserHash>& hash, std::size_t piece = 7) {
  StreamDecoder decoder("10.0.0.9:51000", "10.0.0.5:4662");
  StreamDeobfuscator layer(hash);
  std::size_t at[2] = {0, 0};
  const Bytes* sides[2] = {&c.peer, &c.client};
  // The client's half comes only once the peer's is through, as on the wire.
  const std::size_t peerHalf = std::min(c.peer.size(), std::size_t{kClearPrefix + 11});
  std::int64_t time = 1'800'000'000'000'000;
  while (at[0] < c.peer.size() || at[1] < c.client.size()) {
    for (const Side side : {Side::Client, Side::Server}) {
      const auto i = static_cast<std::size_t>(side);
      if (side == Side::Server && at[0] < peerHalf) continue;
      const std::size_t n = std::min(piece, sides[i]->size() - at[i]);
      if (n == 0) continue;
      decoder.data(side, layer.data(side, std::span(*sides[i]).subspan(at[i], n)), ++time);
      at[i] += n;
    }
  }
  decoder.data(Side::Client, layer.finish(Side::Client), ++time);
  decoder.data(Side::Server, layer.finish(Side::Server), ++time);
  Decoded out;
  out.kind = decoder.finish(out.lines, out.problems, "s#1");
  return out;
}

// The times differ with the pieces (more pieces, later packets): what the lines say without them.
std::vector<nlohmann::json> records(const std::string& lines) {
  std::vector<nlohmann::json> out;
  std::size_t begin = 0;
  while (begin < lines.size()) {
    const std::size_t end = lines.find('\n', begin);
    nlohmann::json record = nlohmann::json::parse(lines.substr(begin, end - begin));
    record.erase("time");
    out.push_back(record);
    begin = end + 1;
  }
  return out;
}

TEST(ObfuscatedStreamTest, WithTheClientsHashTheLinesAreThoseOfTheClearStream) {
  const Decoded clear = decode({kHello, kAnswer}, std::nullopt);
  ASSERT_EQ(clear.kind, StreamKind::Ed2k);
  ASSERT_NE(clear.lines, "");
  for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{7}, std::size_t{4096}}) {
    const Decoded layered = decode(obfuscate(kClientHash, kHello, kAnswer), kClientHash, piece);
    EXPECT_EQ(layered.kind, StreamKind::Ed2k) << piece;
    EXPECT_EQ(layered.problems, std::vector<std::string>{}) << piece;
    EXPECT_EQ(records(layered.lines), records(decode({kHello, kAnswer}, std::nullopt, piece).lines)) << piece;
  }
}

TEST(ObfuscatedStreamTest, Table) {
  struct Row {
    const char* why;
    Connection connection;
    std::optional<UserHash> hash;
    StreamKind kind;
    bool records;
    StreamDeobfuscator::State state;
  };
  const Connection layered = obfuscate(kClientHash, kHello, kAnswer);
  const std::vector<Row> rows = {
      {"no hash given", layered, std::nullopt, StreamKind::Obfuscated, false, StreamDeobfuscator::State::Clear},
      {"another client's hash", layered, kOtherHash, StreamKind::Obfuscated, false, StreamDeobfuscator::State::Clear},
      {"a clear stream passes unchanged",
       {kHello, kAnswer},
       kClientHash,
       StreamKind::Ed2k,
       true,
       StreamDeobfuscator::State::Clear},
      {"the client's answer with a method there is not", obfuscate(kClientHash, kHello, kAnswer, 0x01), kClientHash,
       StreamKind::Ed2k, true, StreamDeobfuscator::State::Deobfuscated},
      {"the peer's half cut short: named as it came",
       {Bytes(layered.peer.begin(), layered.peer.begin() + 12), {}},
       kClientHash,
       StreamKind::Obfuscated,
       false,
       StreamDeobfuscator::State::Clear},
  };
  for (const Row& row : rows) {
    StreamDecoder decoder("10.0.0.9:51000", "10.0.0.5:4662");
    StreamDeobfuscator layer(row.hash);
    decoder.data(Side::Client, layer.data(Side::Client, row.connection.peer), 1);
    decoder.data(Side::Server, layer.data(Side::Server, row.connection.client), 2);
    decoder.data(Side::Client, layer.finish(Side::Client), 3);
    decoder.data(Side::Server, layer.finish(Side::Server), 3);
    std::string lines;
    std::vector<std::string> problems;
    EXPECT_EQ(decoder.finish(lines, problems, "s#1"), row.kind) << row.why;
    EXPECT_EQ(!lines.empty(), row.records) << row.why;
    EXPECT_EQ(layer.state(), row.state) << row.why;
  }
}

// A broken answer leaves the peer's records, and names the client's direction as not ed2k.
TEST(ObfuscatedStreamTest, ABrokenAnswerKeepsThePeersHello) {
  StreamDecoder decoder("10.0.0.9:51000", "10.0.0.5:4662");
  StreamDeobfuscator layer(kClientHash);
  const Connection c = obfuscate(kClientHash, kHello, kAnswer, 0x01);
  decoder.data(Side::Client, layer.data(Side::Client, c.peer), 1);
  decoder.data(Side::Server, layer.data(Side::Server, c.client), 2);
  EXPECT_TRUE(layer.answerFailed());
  std::string lines;
  std::vector<std::string> problems;
  decoder.finish(lines, problems, "s#1");
  EXPECT_NE(lines.find("\"hello\""), std::string::npos) << lines;
  EXPECT_EQ(lines.find("hello-answer"), std::string::npos) << lines;
}

// An answer that is not the layer is handed on whole, whatever the pieces it came in: the bytes a
// half took before it could tell are not lost (found by the fuzz target).
TEST(ObfuscatedStreamTest, AnAnswerThatIsNotTheLayerIsHandedOnWholeInAnyPieces) {
  Connection c = obfuscate(kClientHash, kHello, kAnswer);
  c.client = kAnswer;  // in the clear: it does not decrypt to the magic value
  const Decoded whole = decode(c, kClientHash, 4096);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    const Decoded pieces = decode(c, kClientHash, piece);
    EXPECT_EQ(pieces.kind, whole.kind) << piece;
    EXPECT_EQ(pieces.problems, whole.problems) << piece;
    EXPECT_EQ(records(pieces.lines), records(whole.lines)) << piece;
  }
  // The peer's hello behind the layer, and the client's clear answer read as it came.
  ASSERT_EQ(records(whole.lines).size(), 2u) << whole.lines;
  EXPECT_EQ(records(whole.lines)[1]["packet"], "hello-answer");
}

struct Read {
  std::vector<nlohmann::json> records;
  std::vector<std::string> notes;
  CaptureCounts counts;
};

Read readWith(const std::string& file, const std::optional<UserHash>& hash) {
  Read out;
  CaptureSinks sinks;
  sinks.record = [&](std::string_view line) { out.records.push_back(nlohmann::json::parse(line)); };
  sinks.note = [&](std::string_view text) { out.notes.emplace_back(text); };
  EXPECT_EQ(readCapture(file, "cap", sinks, out.counts, FrameReader::kDefaultMaxPacket, hash), CaptureResult::Ok);
  return out;
}

// Through a capture file: segments out of order and the half split across them.
TEST(ObfuscatedCaptureTest, DecodesWithTheHashAndNamesTheStreamWithout) {
  const auto dir = std::filesystem::path(testing::TempDir()) / "ed2k_obfuscated_capture";
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "obfuscated.pcap").string();
  const Connection c = obfuscate(kClientHash, kHello, kAnswer);
  {
    test::CaptureWriter out(file);
    test::CaptureWriter::Connection tcp(out, "10.0.0.9", 51000, "10.0.0.5", 4662);
    tcp.handshake();
    tcp.segment(Side::Client, 3, Bytes(c.peer.begin() + 3, c.peer.begin() + 9));
    tcp.segment(Side::Client, 0, Bytes(c.peer.begin(), c.peer.begin() + 3));
    tcp.segment(Side::Client, 9, Bytes(c.peer.begin() + 9, c.peer.begin() + 16));
    tcp.segment(Side::Server, 0, c.client);
    tcp.segment(Side::Client, 16, Bytes(c.peer.begin() + 16, c.peer.end()));
    tcp.close(static_cast<std::uint32_t>(c.peer.size()), static_cast<std::uint32_t>(c.client.size()));
  }
  const auto [records, notes, counts] = readWith(file, kClientHash);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["name"], "Zoë");
  EXPECT_EQ(records[0]["peer"], "10.0.0.9:51000");
  EXPECT_EQ(records[0]["messages"], nlohmann::json::array({"hello there"}));
  EXPECT_EQ(records[1]["name"], "Bob");
  EXPECT_EQ(records[1]["packet"], "hello-answer");
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(counts.ed2k, 1u);
  EXPECT_EQ(counts.deobfuscated, 1u);
  EXPECT_EQ(counts.obfuscated, 0u);

  const auto [without, withoutNotes, withoutCounts] = readWith(file, std::nullopt);
  EXPECT_TRUE(without.empty());
  EXPECT_EQ(withoutNotes,
            std::vector<std::string>{"10.0.0.9:51000 \u2192 10.0.0.5:4662: obfuscated stream, not judged"});
  EXPECT_EQ(withoutCounts.obfuscated, 1u);
  EXPECT_EQ(withoutCounts.deobfuscated, 0u);
}

// Real aMule clients that reached a sharing aMule through the layer (data/make_obfuscated_download.sh):
// with the sharer's configuration folder every hello and hello answer decodes, names included;
// without it both streams are obfuscated and nothing is judged.
TEST(ObfuscatedCaptureTest, RealClientsDecodeWithTheSharersConfigurationFolder) {
  const std::string dir = QUORVEX_ED2K_TEST_DATA;
  ClientHash sharer;
  ASSERT_EQ(readClientConfig(dir + "/amule_obfuscated_download_sharer", sharer), "");
  ASSERT_TRUE(sharer.hash.has_value());
  struct Row {
    const char* peer;
    const char* packet;
    const char* name;
    const char* hash;
  };
  const Row rows[] = {
      {"10.203.0.5:50085", "hello", "plain obfuscated", "5EE2C4FCC20E2F3617EF4058E4286FEF"},
      {"10.203.0.3:4662", "hello-answer", "Quorvex sharer", "FBF2F247230E3DB26463063B72B46F4E"},
      {"10.203.0.4:43017", "hello", "Ærøskøbing", "7D045808D30E263DAE9E564593D56FA7"},
      {"10.203.0.3:4662", "hello-answer", "Quorvex sharer", "FBF2F247230E3DB26463063B72B46F4E"},
  };
  const std::string file = dir + "/amule_obfuscated_download.pcap";
  for (const bool withHash : {true, false}) {
    const auto [records, notes, counts] = readWith(file, withHash ? sharer.hash : std::nullopt);
    if (!withHash) {
      EXPECT_TRUE(records.empty());
      EXPECT_EQ(counts.obfuscated, 2u) << "the first bytes of both peers are no protocol bytes";
      EXPECT_EQ(notes.size(), 2u);
      continue;
    }
    ASSERT_EQ(records.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      EXPECT_EQ(records[i]["peer"], rows[i].peer) << i;
      EXPECT_EQ(records[i]["packet"], rows[i].packet) << i;
      EXPECT_EQ(records[i]["name"], rows[i].name) << i;
      EXPECT_EQ(records[i]["hash"], rows[i].hash) << i;
      EXPECT_EQ(records[i]["version"], "aMule v2.3.3") << i;
    }
    EXPECT_EQ(counts.deobfuscated, 2u);
    EXPECT_EQ(counts.obfuscated, 0u);
    EXPECT_TRUE(notes.empty());
  }
}

}  // namespace
}  // namespace quorvex::ed2k::obfuscation
