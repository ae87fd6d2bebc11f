// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "capture/capture_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "capture_builder.h"

namespace quorvex::ed2k {
namespace {

using test::Bytes;

struct Read {
  CaptureResult result;
  CaptureCounts counts;
  std::vector<nlohmann::json> records;
  std::vector<std::string> problems;
  std::vector<std::string> notes;
};

Read read(const std::string& path) {
  Read out;
  CaptureSinks sinks;
  sinks.record = [&](std::string_view line) { out.records.push_back(nlohmann::json::parse(line)); };
  sinks.problem = [&](std::string_view text) { out.problems.emplace_back(text); };
  sinks.note = [&](std::string_view text) { out.notes.emplace_back(text); };
  out.result = readCapture(path, "cap", sinks, out.counts);
  return out;
}

class CaptureReaderTest : public testing::Test {
 protected:
  // A folder of this test's own, emptied first so that no earlier run's files remain.
  void SetUp() override {
    dir_ = std::filesystem::path(testing::TempDir()) /
           ("ed2k_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

const Bytes kHello = test::hello(test::tagList({test::stringTag(0x01, "Alice"), test::uint32Tag(0x11, 0x3C)}));
const Bytes kAnswer = test::helloAnswer(test::tagList({test::stringTag(0x01, "Bob")}), test::hashBytes(1));

Bytes part(const Bytes& bytes, std::size_t from, std::size_t to) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

TEST_F(CaptureReaderTest, ReassemblesOutOfOrderRetransmittedAndOverlappingSegments) {
  const std::string file = path("reorder.pcap");
  {
    test::CaptureWriter out(file);
    test::CaptureWriter::Connection c(out, "10.0.0.9", 51000, "10.0.0.5", 4662);
    c.handshake();
    const std::size_t n = kHello.size();
    c.segment(Side::Client, 20, part(kHello, 20, 40));  // arrives before the bytes in front of it
    c.segment(Side::Client, 0, part(kHello, 0, 10));
    c.segment(Side::Client, 0, part(kHello, 0, 10));  // retransmitted
    c.segment(Side::Client, 5, part(kHello, 5, 30));  // overlaps both neighbours
    c.segment(Side::Client, 40, part(kHello, 40, n));
    c.segment(Side::Server, 0, kAnswer);
    c.close(static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(kAnswer.size()));
  }
  const Read r = read(file);
  EXPECT_EQ(r.result, CaptureResult::Ok);
  EXPECT_TRUE(r.problems.empty()) << r.problems.front();
  ASSERT_EQ(r.records.size(), 2u);
  EXPECT_EQ(r.records[0]["peer"], "10.0.0.9:51000");
  EXPECT_EQ(r.records[0]["name"], "Alice");
  EXPECT_EQ(r.records[0]["packet"], "hello");
  EXPECT_EQ(r.records[0]["id"], "cap#1");
  // The hello was completed by the eighth frame of the file.
  EXPECT_EQ(r.records[0]["time"], "2025-12-24T17:00:00.008000Z");
  EXPECT_EQ(r.records[1]["peer"], "10.0.0.5:4662");
  EXPECT_EQ(r.records[1]["name"], "Bob");
  EXPECT_EQ(r.records[1]["packet"], "hello-answer");
  EXPECT_EQ(r.counts.ed2k, 1u);
}

// A copy that says otherwise than the bytes decoded, as a peer or a middlebox may send to show a
// watcher another nickname than the one the client reads: the first copy is decoded, the other
// named as a fault.
TEST_F(CaptureReaderTest, NamesRetransmissionsThatDifferFromWhatWasDecoded) {
  const std::string file = path("differ.pcap");
  Bytes otherName = kHello;
  const std::string alice = "Alice";
  const auto name = std::search(otherName.begin(), otherName.end(), alice.begin(), alice.end());
  ASSERT_NE(name, otherName.end());
  std::copy_n("Mabel", 5, name);
  Bytes otherAnswer = kAnswer;
  otherAnswer[7] ^= 0x20;
  {
    test::CaptureWriter out(file);
    test::CaptureWriter::Connection c(out, "10.0.0.9", 51000, "10.0.0.5", 4662);
    c.handshake();
    c.segment(Side::Client, 0, kHello);
    c.segment(Side::Client, 0, otherName);
    c.segment(Side::Client, 0, kHello);  // the same bytes again: nothing to name
    c.segment(Side::Server, 0, part(kAnswer, 0, 10));
    c.segment(Side::Server, 4, part(otherAnswer, 4, kAnswer.size()));
    c.close(static_cast<std::uint32_t>(kHello.size()), static_cast<std::uint32_t>(kAnswer.size()));
  }
  const Read r = read(file);
  EXPECT_EQ(r.result, CaptureResult::Faults);
  EXPECT_EQ(r.counts.differing, 2u);
  const auto at = std::to_string(name - otherName.begin());
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_EQ(r.problems[0],
            "cap: 10.0.0.9:51000 \u2192 10.0.0.5:4662: 2 segments with other bytes than another copy of the "
            "same stretch, dropped (client: 1, from byte " +
                at + "; server: 1, from byte 7)");
  ASSERT_EQ(r.records.size(), 2u);
  EXPECT_EQ(r.records[0]["name"], "Alice");
  EXPECT_EQ(r.records[1]["name"], "Bob");
}

TEST_F(CaptureReaderTest, FindsEd2kByContentOnAnyPortAndNamesWhatItCannotJudge) {
  const std::string file = path("mixed.pcap");
  {
    test::CaptureWriter out(file);
    // ed2k on the HTTPS port, over IPv6.
    test::CaptureWriter::Connection(out, "fd00::9", 40000, "fd00::5", 443).clientSends(kHello);
    // An obfuscated stream on the usual ed2k port.
    const Bytes key{0x5A, 0x91, 0x00, 0x3C, 0xFF, 0x10, 0x22, 0x8E, 0x01, 0x02, 0x03, 0x04};
    test::CaptureWriter::Connection(out, "10.0.0.9", 51001, "10.0.0.5", 4662).clientSends(key);
    // Compressed from the start, and plain HTTP.
    const Bytes packed = test::frame(0xD4, 0x40, {0x78, 0x9C});
    test::CaptureWriter::Connection(out, "10.0.0.9", 51002, "10.0.0.5", 4662).clientSends(packed);
    const Bytes get = test::bytesOf("GET / HTTP/1.0\r\n\r\n");
    test::CaptureWriter::Connection(out, "10.0.0.9", 51003, "10.0.0.5", 80).clientSends(get);
  }
  const Read r = read(file);
  EXPECT_EQ(r.result, CaptureResult::Ok);
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0]["peer"], "[fd00::9]:40000");
  EXPECT_EQ(r.notes, (std::vector<std::string>{"10.0.0.9:51001 \u2192 10.0.0.5:4662: obfuscated stream, not judged",
                                               "10.0.0.9:51002 \u2192 10.0.0.5:4662: compressed stream, not judged"}));
  EXPECT_EQ(r.counts.streams, 4u);
  EXPECT_EQ(r.counts.ed2k, 1u);
  EXPECT_EQ(r.counts.obfuscated, 1u);
  EXPECT_EQ(r.counts.compressed, 1u);
  EXPECT_EQ(r.counts.other, 1u);
}

TEST_F(CaptureReaderTest, StreamsIdleForFiveMinutesAreDroppedTogetherInAddressOrder) {
  const std::string file = path("idle.pcap");
  const auto helloOf = [](const char* name) { return test::hello(test::tagList({test::stringTag(0x01, name)})); };
  const Bytes kept = helloOf("Kept");
  {
    test::CaptureWriter out(file);
    // Begun in one order, listed by the follower in another (by address and port).
    test::CaptureWriter::Connection third(out, "10.0.0.9", 51003, "10.0.0.5", 4662);
    test::CaptureWriter::Connection first(out, "10.0.0.9", 51001, "10.0.0.5", 4662);
    test::CaptureWriter::Connection second(out, "10.0.0.9", 51002, "10.0.0.5", 4662);
    for (auto* c : {&third, &first, &second}) c->handshake();
    third.segment(Side::Client, 0, helloOf("Third"));
    first.segment(Side::Client, 0, helloOf("First"));
    second.segment(Side::Client, 0, helloOf("Second"));
    // Half a hello, then only acknowledgements: they keep this stream alive.
    test::CaptureWriter::Connection alive(out, "10.0.0.8", 52000, "10.0.0.5", 4662);
    alive.handshake();
    alive.segment(Side::Client, 0, part(kept, 0, 12));
    out.pause(200);
    alive.ack(Side::Server, 0);
    out.pause(200);
    // The first packet after five minutes drops the three idle streams at once.
    test::CaptureWriter::Connection late(out, "10.0.0.7", 40000, "10.0.0.5", 4662);
    late.clientSends(helloOf("Late"));
    // Bytes of a dropped stream are not followed any more.
    third.segment(Side::Client, 0, helloOf("Ghost"));
    alive.segment(Side::Client, 12, part(kept, 12, kept.size()));
    alive.close(static_cast<std::uint32_t>(kept.size()), 0);
  }
  const Read r = read(file);
  EXPECT_EQ(r.result, CaptureResult::Ok);
  EXPECT_TRUE(r.problems.empty()) << r.problems.front();
  std::vector<std::string> seen;
  for (const auto& record : r.records)
    seen.push_back(record["name"].get<std::string>() + " " + record["id"].get<std::string>());
  EXPECT_EQ(seen, (std::vector<std::string>{"First cap#2", "Second cap#3", "Third cap#1", "Late cap#5", "Kept cap#4"}));
}

TEST_F(CaptureReaderTest, ABadCaptureIsNamedAndWhatCameBeforeStillCounts) {
  const std::string good = path("good.pcap");
  {
    test::CaptureWriter out(good);
    test::CaptureWriter::Connection(out, "10.0.0.9", 51000, "10.0.0.5", 4662).clientSends(kHello);
    test::CaptureWriter::Connection(out, "10.0.0.8", 51000, "10.0.0.5", 4662).clientSends(kHello);
  }
  // The file cut inside the last frame.
  const std::string cut = path("cut.pcap");
  const auto size = std::filesystem::file_size(good);
  std::filesystem::copy_file(good, cut);
  std::filesystem::resize_file(cut, size - 20);
  const Read r = read(cut);
  EXPECT_EQ(r.result, CaptureResult::Faults);
  ASSERT_EQ(r.records.size(), 2u) << "both hellos came before the cut";
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_EQ(r.problems[0].rfind("cap: after packet 13: ", 0), 0u) << r.problems[0];

  // A frame captured shorter than it was sent: said once, and the streams still read. The first
  // record's original length (at byte 36 of the file) is raised past what was captured.
  const std::string shortFrame = path("short.pcap");
  std::filesystem::copy_file(good, shortFrame);
  {
    std::fstream file(shortFrame, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(36);
    const char bigger[4] = {'\x00', '\x10', 0, 0};
    file.write(bigger, 4);
  }
  const Read snapped = read(shortFrame);
  EXPECT_EQ(snapped.result, CaptureResult::Faults);
  EXPECT_EQ(snapped.records.size(), 2u);
  EXPECT_EQ(
      snapped.problems,
      std::vector<std::string>{"cap: 1 packet captured shorter than sent (the snapshot length); their streams may be "
                               "incomplete"});

  const std::string junk = path("junk.pcap");
  std::ofstream(junk) << "not a capture at all";
  const Read bad = read(junk);
  EXPECT_EQ(bad.result, CaptureResult::Unreadable);
  ASSERT_EQ(bad.problems.size(), 1u);
  EXPECT_EQ(bad.problems[0].rfind("cap: ", 0), 0u);
  const Read missing = read(path("missing.pcap"));
  EXPECT_EQ(missing.result, CaptureResult::Unreadable);
}

}  // namespace
}  // namespace quorvex::ed2k
