// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The gate's parts that do no I/O of their own: the chat filter, the ban store and the log line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "gate/allow_list.h"
#include "gate/ban_store.h"
#include "gate/decision_log.h"
#include "gate/packet_filter.h"
#include "gate/refusals.h"
#include "gate/slots.h"
#include "gate/tcp_state.h"
#include "gate_support.h"
#include "protocol/json_line.h"
#include "protocol/peer_record.h"

namespace quorvex::ed2k::gate {
namespace {

using test::Bytes;
using test::chat;
using test::concat;
using test::frame;

// Drops the messages that contain "SPAM", as the gate drops the ones the library flags, and ends
// the stream at a hello whose name contains "BAD", as the gate refuses one the library flags.
PacketFilter::Verdict judgeLikeTheGate(const Packet& packet) {
  PeerRecord record;
  if (packet.is(Protocol::Ed2k, Opcode::ChatMessage)) {
    if (decodeChat(packet, record) != DecodeStatus::Ok) return PacketFilter::Verdict::Pass;
    return record.messages.back().find(u"SPAM") != std::u16string::npos ? PacketFilter::Verdict::Drop
                                                                        : PacketFilter::Verdict::Pass;
  }
  EXPECT_TRUE(packet.is(Protocol::Ed2k, Opcode::Hello) || packet.is(Protocol::Ed2k, Opcode::HelloAnswer));
  if (decodeHello(packet, record) != DecodeStatus::Ok) return PacketFilter::Verdict::End;
  return record.name && record.name->find(u"BAD") != std::u16string::npos ? PacketFilter::Verdict::End
                                                                          : PacketFilter::Verdict::Pass;
}

// Feeds `in` in pieces of `piece` bytes; `ended` tells whether the stream ended.
Bytes filtered(const Bytes& in, std::size_t piece, bool opaque = false, bool* ended = nullptr) {
  PacketFilter filter(judgeLikeTheGate, opaque);
  Bytes out;
  for (std::size_t at = 0; at < in.size(); at += piece) {
    const std::size_t n = std::min(piece, in.size() - at);
    Bytes chunk;
    filter.feed(std::span<const std::uint8_t>(in.data() + at, n), chunk);
    EXPECT_LE(chunk.size(), PacketFilter::maxOutput(n));
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  if (ended != nullptr) *ended = filter.ended();
  return out;
}

TEST(PacketFilter, DropsOnlyTheSpamMessagesWhereverTheStreamIsSplit) {
  const Bytes big(70000, 0xAB);  // a packet longer than the hold passes as it comes
  const Bytes data = frame(0xE3, 0x46, big);
  const Bytes extended = frame(0xC5, 0x01, Bytes{0x01, 0x01, 0, 0, 0, 0});
  const Bytes longChat = chat(std::string(PacketFilter::kMaxHeldChat, 'S') + "SPAM");  // too long to judge
  const Bytes emptyChat = frame(0xE3, 0x4E, {});                                       // too short to decode: passes
  struct Row {
    const char* why;
    Bytes in;
    Bytes out;
  } rows[] = {
      {"spam between ordinary packets", concat({chat("hi"), chat("buy SPAM"), data, chat("bye")}),
       concat({chat("hi"), data, chat("bye")})},
      {"two spam messages in a row", concat({chat("SPAM 1"), chat("SPAM 2"), extended}), extended},
      {"the same opcode under another protocol is no chat", concat({frame(0xC5, 0x4E, Bytes{3, 0, 'S', 'P', 'A'})}),
       concat({frame(0xC5, 0x4E, Bytes{3, 0, 'S', 'P', 'A'})})},
      {"a message longer than the hold passes unjudged", concat({longChat, chat("SPAM")}), longChat},
      {"a chat packet that does not decode passes", concat({emptyChat, chat("ok")}), concat({emptyChat, chat("ok")})},
  };
  for (const Row& row : rows) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{6}, std::size_t{7},
                              std::size_t{4096}, row.in.size()}) {
      EXPECT_EQ(filtered(row.in, piece), row.out) << row.why << ", pieces of " << piece;
    }
  }
}

TEST(PacketFilter, PassesEverythingOnceTheFramingIsLost) {
  struct Row {
    const char* why;
    Bytes in;
    bool opaque;
  } rows[] = {
      {"no protocol byte where a packet starts", concat({chat("hi"), Bytes{0x42}, chat("SPAM")}), false},
      {"a length of 0", concat({Bytes{0xE3, 0, 0, 0, 0}, chat("SPAM")}), false},
      {"a stream passed unread from the start", concat({chat("SPAM")}), true},
  };
  for (const Row& row : rows) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, row.in.size()}) {
      EXPECT_EQ(filtered(row.in, piece, row.opaque), row.in) << row.why << ", pieces of " << piece;
    }
  }
}

// A hello on a relayed stream is held until whole and judged like the first: one the judge
// refuses ends the stream there, and nothing of it or after it goes on.
TEST(PacketFilter, JudgesEveryHelloAndEndsTheStreamAtOneItRefuses) {
  const Bytes good = test::peerHello("kestrel", 1);
  const Bytes bad = test::peerHello("BAD peer", 2);
  const Bytes answer = test::peerHelloAnswer("BAD answer", 3);
  // A hello whose name takes more than a chat message's hold: still judged whole.
  const Bytes longBad = test::peerHello("BAD " + std::string(20000, 'x'), 4);
  Bytes tooLong = frame(0xE3, 0x01, {});
  tooLong[1] = 0x01;  // a length of 65,537: more than a first packet may have
  tooLong[2] = 0x00;
  tooLong[3] = 0x01;
  struct Row {
    const char* why;
    Bytes in;
    Bytes out;
    bool ended;
  } rows[] = {
      {"an ordinary second hello passes", concat({chat("hi"), good, chat("bye")}),
       concat({chat("hi"), good, chat("bye")}), false},
      {"a flagged second hello ends the stream", concat({chat("hi"), bad, chat("bye")}), chat("hi"), true},
      {"a flagged hello answer too", concat({good, answer, chat("bye")}), good, true},
      {"a flagged hello longer than a chat's hold", concat({chat("hi"), longBad, chat("x")}), chat("hi"), true},
      {"a hello longer than a first packet may be", concat({chat("hi"), tooLong, Bytes(100, 0)}), chat("hi"), true},
      {"a hello that does not decode", concat({chat("hi"), frame(0xE3, 0x01, Bytes{16, 1, 2}), chat("x")}), chat("hi"),
       true},
  };
  for (const Row& row : rows) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{6}, std::size_t{4096}, row.in.size()}) {
      bool ended = false;
      EXPECT_EQ(filtered(row.in, piece, false, &ended), row.out) << row.why << ", pieces of " << piece;
      EXPECT_EQ(ended, row.ended) << row.why << ", pieces of " << piece;
    }
  }
}

class BanFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("quorvex-bans-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path file() const { return dir_ / "bans"; }
  void write(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }

  std::filesystem::path dir_;
  const WallClock::time_point now_ = WallClock::time_point(std::chrono::seconds(1'800'000'000));
};

TEST_F(BanFileTest, BansSurviveASaveAndLoadAndEndWhenTheyWould) {
  BanStore bans;
  bans.ban("10.0.0.5", "0123456789abcdef0123456789ABCDEF", now_ + std::chrono::hours(1));
  bans.ban("fd00::7", "", now_ + std::chrono::seconds(10));
  bans.ban("10.0.0.6", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", now_ - std::chrono::seconds(1));  // already over
  ASSERT_EQ(bans.save(file(), now_), "");
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(entry.path(), file()) << "a temporary file is left";

  BanStore back;
  ASSERT_EQ(back.load(file(), now_), "");
  EXPECT_EQ(back.size(), 3u);  // the ended ban was not written
  EXPECT_TRUE(back.addressBanned("10.0.0.5", now_));
  EXPECT_TRUE(back.hashBanned("0123456789ABCDEF0123456789abcdef", now_));  // any case
  EXPECT_TRUE(back.addressBanned("fd00::7", now_ + std::chrono::seconds(9)));
  EXPECT_FALSE(back.addressBanned("fd00::7", now_ + std::chrono::seconds(10)));
  EXPECT_FALSE(back.addressBanned("10.0.0.6", now_));
  EXPECT_FALSE(back.hashBanned("", now_));
}

TEST_F(BanFileTest, AShorterBanNeverCutsALongerOne) {
  BanStore bans;
  bans.ban("10.0.0.5", "", now_ + std::chrono::hours(2));
  bans.ban("10.0.0.5", "", now_ + std::chrono::hours(1));
  EXPECT_TRUE(bans.addressBanned("10.0.0.5", now_ + std::chrono::minutes(90)));
}

// What a firewall that enforces the bans too is told: the address bans in force when it starts
// watching (the ban file's), then each address ban given or extended, never a hash or a shorter one.
TEST_F(BanFileTest, AnObserverHearsOfTheAddressBansInForceAndEachNewOne) {
  const WallClock::time_point now = WallClock::now();
  const auto seconds = [](WallClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  };
  BanStore bans;
  bans.ban("10.0.0.5", "0123456789ABCDEF0123456789ABCDEF", now + std::chrono::hours(1));
  bans.ban("10.0.0.6", "", now - std::chrono::seconds(5));  // over
  std::vector<std::pair<std::string, long long>> told;
  bans.observe({[&told, &seconds](std::string_view address, WallClock::time_point until) {
                  told.emplace_back(address, seconds(until));
                },
                {},
                {}});
  ASSERT_EQ(told, (std::vector<std::pair<std::string, long long>>{{"10.0.0.5", seconds(now + std::chrono::hours(1))}}));
  told.clear();
  bans.ban("10.0.0.5", "", now + std::chrono::minutes(30));  // shorter: nothing changes
  bans.ban("", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", now + std::chrono::hours(1));
  bans.ban("fd00::7", "", now + std::chrono::hours(2));
  bans.ban("10.0.0.5", "", now + std::chrono::hours(3));
  EXPECT_EQ(told, (std::vector<std::pair<std::string, long long>>{{"fd00::7", seconds(now + std::chrono::hours(2))},
                                                                  {"10.0.0.5", seconds(now + std::chrono::hours(3))}}));
}

TEST_F(BanFileTest, AFileThatCannotBeReadIsRefusedWholeAndLeftAsItIs) {
  const std::string header = "quorvex-ed2k-gate bans 1\n";
  const std::string good = "address 10.0.0.9 1900000000\n";
  constexpr const char* kNotOurs = "is not a ban file";
  constexpr const char* kDamaged = "damaged ban file";
  struct Row {
    const char* why;
    std::string text;
    const char* says;
  } rows[] = {
      {"empty", "", kNotOurs},
      {"no header", good, kNotOurs},
      {"a later version", "quorvex-ed2k-gate bans 3\n" + good, kNotOurs},
      {"another program's file", "[settings]\nPort=4662\n", kNotOurs},
      {"a comment line", header + good + "# banned by hand\n", kDamaged},
      {"a line cut short in the middle", header + "address 10.0.0.1 19\n" + "hash 0123\n" + good, kDamaged},
      {"a bad address", header + good + "address 10.0.0.300 1900000000\n", kDamaged},
      {"an address with a port", header + "address 10.0.0.1:4662 1900000000\n", kDamaged},
      {"a short hash", header + "hash 0123 1900000000\n", kDamaged},
      {"a hash with a non-hex digit", header + "hash 0123456789ABCDEF0123456789ABCDEG 1900000000\n", kDamaged},
      {"an unknown kind", header + "name kestrel 1900000000\n", kDamaged},
      {"no end time", header + "address 10.0.0.1\n", kDamaged},
      {"an end time that is no number", header + "address 10.0.0.1 soon\n", kDamaged},
      {"a field too many", header + "address 10.0.0.1 1900000000 x\n", kDamaged},
      {"binary garbage", header + std::string("\x00\xff\x01", 3), kDamaged},
  };
  for (const Row& row : rows) {
    write(row.text);
    BanStore bans;
    bans.ban("10.0.0.1", "", now_ + std::chrono::hours(1));
    const std::string why = bans.load(file(), now_);
    EXPECT_NE(why.find(row.says), std::string::npos) << row.why << ": " << why;
    EXPECT_NE(why.find(file().string()), std::string::npos) << row.why;
    EXPECT_EQ(bans.size(), 1u) << row.why << ": a file that cannot be read adds nothing";
    EXPECT_FALSE(bans.addressBanned("10.0.0.9", now_)) << row.why;
  }
}

// A crash in the middle of an append leaves the last line cut short: the bans before it are
// read, the cut one is said and left out, and the next append does not run into it.
TEST_F(BanFileTest, ALastLineCutShortIsLeftOutAndTheFileGoesOn) {
  write("quorvex-ed2k-gate bans 1\naddress 10.0.0.9 1900000000\nhash 0123456789ABCDEF01");
  BanStore bans;
  std::string note;
  ASSERT_EQ(bans.load(file(), now_, &note), "");
  EXPECT_NE(note.find("cut short"), std::string::npos) << note;
  EXPECT_TRUE(bans.addressBanned("10.0.0.9", now_));
  bans.keep(file(), std::chrono::milliseconds(1), {});
  bans.ban("10.0.0.10", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", WallClock::now() + std::chrono::hours(1000));
  ASSERT_EQ(bans.close(), "");
  BanStore back;
  note.clear();
  ASSERT_EQ(back.load(file(), now_, &note), "");
  EXPECT_EQ(note, "");
  EXPECT_TRUE(back.addressBanned("10.0.0.9", now_));
  EXPECT_TRUE(back.addressBanned("10.0.0.10", now_));
  EXPECT_TRUE(back.hashBanned("ffffffffffffffffffffffffffffffff", now_));
}

// Each new ban is appended to the file, not the whole table written again; once the file holds
// mostly bans that ended, it is written anew without them.
TEST_F(BanFileTest, NewBansAreAppendedAndTheFileIsWrittenAnewWhenMostOfItIsOver) {
  const auto later = WallClock::now() + std::chrono::hours(1000);
  const auto over = WallClock::now() - std::chrono::seconds(1);
  BanStore bans;
  ASSERT_EQ(bans.load(file(), now_), "");
  bans.keep(file(), std::chrono::milliseconds(1), {});
  bans.ban("10.0.0.1", "", later);
  for (int i = 0; i < 3 && bans.fileCounts().appends + bans.fileCounts().rewrites == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(bans.close(), "");
  EXPECT_EQ(bans.fileCounts().rewrites, 1u) << "the first save makes the file";
  BanStore more;
  ASSERT_EQ(more.load(file(), now_), "");
  more.keep(file(), std::chrono::milliseconds(1), {});
  for (int i = 0; i < 10000; ++i) {
    more.ban("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), "", over);
    if (i % 1000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // several appends
  }
  more.ban("10.0.0.2", "", later);
  ASSERT_EQ(more.close(), "");
  EXPECT_GE(more.fileCounts().appends, 1u);
  EXPECT_GE(more.fileCounts().rewrites, 1u);
  EXPECT_LT(more.size(), 5000u) << "bans that ended leave the table as new ones come";
  std::ifstream in(file());
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  EXPECT_LT(lines, 5000u);
  BanStore back;
  ASSERT_EQ(back.load(file(), now_), "");
  EXPECT_TRUE(back.addressBanned("10.0.0.1", WallClock::now()));
  EXPECT_TRUE(back.addressBanned("10.0.0.2", WallClock::now()));
  EXPECT_EQ(back.size(), 2u);
}

// A file that cannot be written: said once, the bans kept waiting, and the stop says it failed.
TEST_F(BanFileTest, AFileThatCannotBeWrittenIsSaidOnceAndTheCloseFails) {
  const auto folder = dir_ / "gone";
  std::filesystem::create_directories(folder);
  std::vector<std::string> said;
  std::mutex mutex;
  BanStore bans;
  ASSERT_EQ(bans.load(folder / "bans", now_), "");
  bans.keep(folder / "bans", std::chrono::milliseconds(1), [&](const std::string& m) {
    const std::lock_guard lock(mutex);
    said.push_back(m);
  });
  std::filesystem::remove_all(folder);
  for (int i = 0; i < 5; ++i) {
    bans.ban("10.0.0." + std::to_string(i), "", WallClock::now() + std::chrono::hours(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string why = bans.close();
  EXPECT_NE(why.find("cannot write"), std::string::npos) << why;
  EXPECT_GE(bans.fileCounts().failures, 2u);
  const std::lock_guard lock(mutex);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("cannot write"), std::string::npos) << said[0];
}

TEST_F(BanFileTest, AFileWrittenAnewKeepsItsMode) {
  write("quorvex-ed2k-gate bans 1\n");
  std::filesystem::permissions(file(), std::filesystem::perms(0640));
  BanStore bans;
  ASSERT_EQ(bans.load(file(), now_), "");
  bans.ban("10.0.0.1", "", now_ + std::chrono::hours(1));
  ASSERT_EQ(bans.save(file(), now_), "");
  EXPECT_EQ(std::filesystem::status(file()).permissions(), std::filesystem::perms(0640));
}

// A ban file that is a symbolic link is never read or written through, by any writer; a link
// left where a temporary file might go is passed over; a folder that is a link is fine.
TEST_F(BanFileTest, NoWriterFollowsALinkInTheFolder) {
  using namespace std::chrono_literals;
  const auto target = dir_ / "precious";
  const std::string kept = "not to be touched\n";
  std::ofstream(target) << kept;
  const auto contents = [](const std::filesystem::path& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  std::filesystem::create_symlink(target, file());
  const auto later = WallClock::now() + 1h;
  bool found = false;
  const struct {
    const char* why;
    std::function<std::string()> change;
  } rows[] = {
      {"read at start", [&] { return BanStore().load(file(), now_); }},
      {"an operator's ban", [&] { return BanStore::addToFile(file(), "10.0.0.1", later, "x"); }},
      {"an operator's lift", [&] { return BanStore::liftInFile(file(), "10.0.0.1", found); }},
      {"saved whole",
       [&] {
         BanStore bans;
         bans.ban("10.0.0.1", "", later);
         return bans.save(file(), now_);
       }},
      {"kept by a running store",
       [&] {
         BanStore bans;
         bans.keep(file(), 1ms, {});
         bans.ban("10.0.0.1", "", later);
         return bans.close();
       }},
  };
  for (const auto& row : rows) {
    EXPECT_NE(row.change().find("is a symbolic link"), std::string::npos) << row.why;
    EXPECT_EQ(contents(target), kept) << row.why;
    EXPECT_TRUE(std::filesystem::is_symlink(file())) << row.why;
  }

  // Links where the temporary files of a rewrite could go: the old fixed name and a few more.
  std::filesystem::remove(file());
  write("quorvex-ed2k-gate bans 1\naddress 10.0.0.2 1900000000\n");  // an add writes it anew
  for (const char* suffix : {".tmp", ".tmp-0", ".new"})
    std::filesystem::create_symlink(target, file().string() + suffix);
  ASSERT_EQ(BanStore::addToFile(file(), "10.0.0.3", later, "x"), "");
  EXPECT_EQ(contents(target), kept);
  EXPECT_NE(contents(file()).find("address 10.0.0.3 "), std::string::npos) << contents(file());
  EXPECT_FALSE(std::filesystem::is_symlink(file()));

  // The folder reached through a link, as the unit's state folder is.
  std::filesystem::create_directories(dir_ / "private" / "state");
  std::filesystem::create_directory_symlink("private/state", dir_ / "state");
  ASSERT_EQ(BanStore::addToFile(dir_ / "state" / "bans", "10.0.0.4", later, "x"), "");
  BanStore bans;
  ASSERT_EQ(bans.load(dir_ / "state" / "bans", now_), "");
  bans.ban("10.0.0.5", "", later);
  ASSERT_EQ(bans.save(dir_ / "state" / "bans", WallClock::now()), "");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "private" / "state" / "bans"));
  EXPECT_NE(contents(dir_ / "private" / "state" / "bans").find("address 10.0.0.5 "), std::string::npos);
}

TEST_F(BanFileTest, AMissingFileIsAFirstRunNotAnError) {
  BanStore bans;
  EXPECT_EQ(bans.load(file(), now_), "");
  EXPECT_EQ(bans.size(), 0u);
}

TEST_F(BanFileTest, SavingIntoAFolderThatIsNotThereFailsWithAReasonAndLeavesNoFile) {
  BanStore bans;
  bans.ban("10.0.0.1", "", now_ + std::chrono::hours(1));
  const std::string why = bans.save(dir_ / "missing" / "bans", now_);
  EXPECT_NE(why.find("cannot write"), std::string::npos) << why;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

// What a file says, line by line, is what the store holds: labels follow the ban that gave the
// end, a lift ends a ban, and a ban after a lift holds again. Version 1 files have neither.
TEST_F(BanFileTest, TheJournalReadsBackBansLabelsAndLifts) {
  const std::string v1 = "quorvex-ed2k-gate bans 1\n";
  const std::string v2 = "quorvex-ed2k-gate bans 2\n";
  const std::string hash = "0123456789ABCDEF0123456789ABCDEF";
  struct Row {
    const char* why;
    std::string text;
    std::vector<BanEntry> bans;  // what list shows; empty with `damaged`
    bool damaged = false;
  } rows[] = {
      {"a file of version 1",
       v1 + "address 10.0.0.1 1900000000\nhash " + hash + " 1900000001\n",
       {{true, "10.0.0.1", 1900000000, ""}, {false, hash, 1900000001, ""}}},
      {"a label runs to the end of the line, blanks inside kept",
       v2 + "address 10.0.0.1 1900000000 Bad USERNAME \r\n",
       {{true, "10.0.0.1", 1900000000, "Bad USERNAME"}}},
      {"a longer ban takes the place and the label, a shorter one neither",
       v2 + "address 10.0.0.1 1900000000 first\naddress 10.0.0.1 1900000500 second\n" +
           "address 10.0.0.1 1900000100 third\n",
       {{true, "10.0.0.1", 1900000500, "second"}}},
      {"a lift ends the ban of its key only",
       v2 + "address 10.0.0.1 1900000000 x\naddress 10.0.0.2 1900000000 y\nlift address 10.0.0.1\n",
       {{true, "10.0.0.2", 1900000000, "y"}}},
      {"a ban after a lift holds again",
       v2 + "hash " + hash + " 1900000000 a\nlift hash " + hash + "\nhash " + hash + " 1800000100 b\n",
       {{false, hash, 1800000100, "b"}}},
      {"a lift of a ban that is not there is no damage", v2 + "lift address fd00::1\n", {}},
      {"an ended ban is not read", v2 + "address 10.0.0.1 1700000000 old\n", {}},
      {"version 1 knows no lifts", v1 + "lift address 10.0.0.1\n", {}, true},
      {"version 1 knows no labels", v1 + "address 10.0.0.1 1900000000 Bad USERNAME\n", {}, true},
      {"a lift wants a kind and a key", v2 + "lift 10.0.0.1\n", {}, true},
      {"a lift of a bad address", v2 + "lift address 10.0.0.300\n", {}, true},
      {"a lift with a field too many", v2 + "lift address 10.0.0.1 1900000000\n", {}, true},
  };
  for (const Row& row : rows) {
    write(row.text);
    BanStore bans;
    const std::string why = bans.load(file(), now_);
    if (row.damaged) {
      EXPECT_NE(why.find("damaged ban file"), std::string::npos) << row.why << ": " << why;
      continue;
    }
    ASSERT_EQ(why, "") << row.why;
    const std::vector<BanEntry> got = bans.entries(now_);
    ASSERT_EQ(got.size(), row.bans.size()) << row.why;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].address, row.bans[i].address) << row.why;
      EXPECT_EQ(got[i].key, row.bans[i].key) << row.why;
      EXPECT_EQ(got[i].until, row.bans[i].until) << row.why;
      EXPECT_EQ(got[i].label, row.bans[i].label) << row.why;
    }
  }
}

// The store's labels reach the file, and a file of version 1 is written anew as version 2 before
// a label or a lift goes into it.
TEST_F(BanFileTest, LabelsAreKeptAndAFileOfVersion1IsWrittenAnewFirst) {
  const auto later = WallClock::now() + std::chrono::hours(1000);
  write("quorvex-ed2k-gate bans 1\naddress 10.0.0.1 " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(later.time_since_epoch()).count()) + "\n");
  BanStore bans;
  ASSERT_EQ(bans.load(file(), now_), "");
  bans.keep(file(), std::chrono::milliseconds(1), {});
  bans.ban("10.0.0.2", "", later, "Bad\nUSERNAME");  // a line break cannot end the line early
  ASSERT_EQ(bans.close(), "");
  std::ifstream in(file());
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "quorvex-ed2k-gate bans 2");
  BanStore back;
  ASSERT_EQ(back.load(file(), now_), "");
  const std::vector<BanEntry> got = back.entries(now_);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].label, "");
  EXPECT_EQ(got[1].label, "Bad USERNAME");
}

// Another writer (the bans command) adds and lifts while the store keeps the file: each change
// reaches the store within a second, and no write of the store brings a lifted ban back or loses
// an added one, neither an append nor the file written anew.
TEST_F(BanFileTest, ChangesOfAnotherWriterReachTheStoreAndNoWriteOfItUndoesThem) {
  using namespace std::chrono_literals;
  const auto later = WallClock::now() + std::chrono::hours(1000);
  BanStore bans;
  ASSERT_EQ(bans.load(file(), now_), "");
  std::mutex mutex;
  std::vector<std::string> told;  // what the observer heard
  bans.observe({[&](std::string_view address, WallClock::time_point) {
                  const std::lock_guard lock(mutex);
                  told.push_back("banned " + std::string(address));
                },
                [&](std::string_view address) {
                  const std::lock_guard lock(mutex);
                  told.push_back("lifted " + std::string(address));
                },
                {}});
  bans.keep(file(), 1ms, {});
  bans.ban("10.0.0.1", "", later, "Bad USERNAME");
  bans.ban("10.0.0.2", "", later, "Bad USERNAME");
  const auto until = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 300 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
  };
  ASSERT_TRUE(until([&] { return bans.fileCounts().appends + bans.fileCounts().rewrites > 0; }));

  bool found = false;
  ASSERT_EQ(BanStore::liftInFile(file(), "10.0.0.1", found), "");
  EXPECT_TRUE(found);
  ASSERT_EQ(BanStore::addToFile(file(), "fd00::9", later, "by hand"), "");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(until([&] { return !bans.addressBanned("10.0.0.1", WallClock::now()); }));
  EXPECT_TRUE(until([&] { return bans.addressBanned("fd00::9", WallClock::now()); }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "a change is taken within a second";
  ASSERT_EQ(BanStore::liftInFile(file(), "10.0.0.1", found), "");
  EXPECT_FALSE(found) << "lifted already";
  {
    const std::lock_guard lock(mutex);
    EXPECT_EQ(told,
              (std::vector<std::string>{"banned 10.0.0.1", "banned 10.0.0.2", "lifted 10.0.0.1", "banned fd00::9"}))
        << "the store's own bans, then the other writer's changes in the order of the file";
  }

  // The store's own writes after them: an append, then enough ended bans to write the file anew.
  bans.ban("10.0.0.3", "", later);
  for (int i = 0; i < 6000; ++i)
    bans.ban("10.2." + std::to_string(i / 256) + "." + std::to_string(i % 256), "", WallClock::now() - 1s);
  ASSERT_EQ(bans.close(), "");
  EXPECT_GE(bans.fileCounts().rewrites, 1u);
  BanStore back;
  ASSERT_EQ(back.load(file(), now_), "");
  EXPECT_FALSE(back.addressBanned("10.0.0.1", WallClock::now()));
  EXPECT_TRUE(back.addressBanned("10.0.0.2", WallClock::now()));
  EXPECT_TRUE(back.addressBanned("10.0.0.3", WallClock::now()));
  EXPECT_TRUE(back.addressBanned("fd00::9", WallClock::now()));
  EXPECT_EQ(back.entries(WallClock::now()).back().label, "by hand");
}

// Another writer renames a file of many bans over the one the store keeps (another gate's
// rewrite): the store reads it without holding its table, and applies it a portion at a time, so
// the table can be looked at while the rest is still being read (a peer's look-up or ban waits
// for one portion at most, not for the whole file).
TEST_F(BanFileTest, AFileOfManyBansFromAnotherWriterIsReadWithoutHoldingTheTable) {
  using namespace std::chrono_literals;
  constexpr std::size_t kBans = 200'000;
  BanStore bans;
  bans.limit(kBans * 2, {});
  ASSERT_EQ(bans.load(file(), now_), "");
  std::atomic<std::size_t> first{0};  // the table's size when the first of them was heard of
  std::atomic<std::size_t> heard{0};
  bans.observe({[&](std::string_view, WallClock::time_point) {
                  if (heard++ == 0) first = bans.size();
                },
                {},
                {}});
  bans.keep(file(), 1ms, {});
  const auto later =
      std::chrono::duration_cast<std::chrono::seconds>((WallClock::now() + std::chrono::hours(100)).time_since_epoch())
          .count();
  {
    std::ofstream out(dir_ / "renamed", std::ios::binary);
    out << "quorvex-ed2k-gate bans 2\n";
    for (std::size_t i = 0; i < kBans; ++i)
      out << "address 10." << (i >> 16) << '.' << ((i >> 8) & 255) << '.' << (i & 255) << ' ' << later << " x\n";
  }
  std::filesystem::rename(dir_ / "renamed", file());
  for (int i = 0; i < 1000 && (bans.size() < kBans || heard < kBans); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(bans.size(), kBans);
  EXPECT_EQ(heard, kBans);
  EXPECT_LT(first, kBans / 2) << "the table was held until the whole file was read";
  ASSERT_EQ(bans.close(), "");
}

// A lift that comes while the store still holds the same key's ban waiting to be written: the
// waiting line is left out, so the file does not ban it again after the lift.
TEST_F(BanFileTest, ALiftBeatsABanOfTheSameKeyStillWaiting) {
  using namespace std::chrono_literals;
  const auto later = WallClock::now() + std::chrono::hours(1000);
  ASSERT_EQ(BanStore::addToFile(file(), "10.0.0.1", later, "by hand"), "");
  BanStore bans;
  ASSERT_EQ(bans.load(file(), now_), "");
  bans.keep(file(), 300ms, {});  // the next ban waits this long
  bans.ban("10.0.0.1", "", later + 1h);
  bool found = false;
  ASSERT_EQ(BanStore::liftInFile(file(), "10.0.0.1", found), "");
  ASSERT_TRUE(found);
  ASSERT_EQ(bans.close(), "");
  EXPECT_FALSE(bans.addressBanned("10.0.0.1", WallClock::now()));
  BanStore back;
  ASSERT_EQ(back.load(file(), now_), "");
  EXPECT_FALSE(back.addressBanned("10.0.0.1", WallClock::now()));
}

// Two processes' worth of writers at once, each under the file's lock: every ban of both is in the
// file at the end, while the store appends and writes the file anew all the time.
TEST_F(BanFileTest, TwoWritersAtOnceLoseNothing) {
  using namespace std::chrono_literals;
  const auto later = WallClock::now() + std::chrono::hours(1000);
  BanStore bans;
  ASSERT_EQ(bans.load(file(), now_), "");
  bans.keep(file(), 1ms, {});
  constexpr int kEach = 300;
  std::thread command([&] {
    for (int i = 0; i < kEach; ++i) {
      ASSERT_EQ(
          BanStore::addToFile(file(), "10.8." + std::to_string(i / 250) + "." + std::to_string(i % 250), later, "c"),
          "");
    }
  });
  for (int i = 0; i < kEach; ++i) {
    bans.ban("10.9." + std::to_string(i / 250) + "." + std::to_string(i % 250), "", later);
    // Ended bans make the store write the file anew now and then.
    for (int j = 0; j < 40; ++j)
      bans.ban("10.7." + std::to_string(i) + "." + std::to_string(j), "", WallClock::now() - 1s);
    if (i % 50 == 0) {
      bans.expire(WallClock::now());
      std::this_thread::sleep_for(2ms);
    }
  }
  command.join();
  ASSERT_EQ(bans.close(), "");
  EXPECT_GE(bans.fileCounts().rewrites, 2u);
  BanStore back;
  ASSERT_EQ(back.load(file(), now_), "");
  for (int i = 0; i < kEach; ++i) {
    const std::string tail = std::to_string(i / 250) + "." + std::to_string(i % 250);
    EXPECT_TRUE(back.addressBanned("10.8." + tail, now_)) << "the command's ban " << i;
    EXPECT_TRUE(back.addressBanned("10.9." + tail, now_)) << "the store's ban " << i;
  }
}

// The limit: a full table drops the ban closest to its end for a new one, or leaves out a new one
// that would end first; it is said once, then counted. A file of more bans keeps the furthest.
TEST_F(BanFileTest, AFullTableDropsTheBanClosestToItsEnd) {
  const auto at = [&](int minutes) { return now_ + std::chrono::minutes(minutes); };
  std::vector<std::string> said;
  BanStore bans;
  bans.limit(3, [&](const std::string& m) { said.push_back(m); });
  bans.ban("10.0.0.1", "", at(30));
  bans.ban("10.0.0.2", "", at(10));
  bans.ban("10.0.0.3", "", at(20));
  bans.ban("10.0.0.2", "", at(40));  // extended: no longer the closest
  bans.ban("10.0.0.4", "", at(50));
  struct Row {
    const char* address;
    bool banned;
  } rows[] = {{"10.0.0.1", true}, {"10.0.0.2", true}, {"10.0.0.3", false}, {"10.0.0.4", true}};
  for (const Row& row : rows) EXPECT_EQ(bans.addressBanned(row.address, now_), row.banned) << row.address;
  bans.ban("10.0.0.5", "", at(5));  // ends before every one held: left out
  EXPECT_FALSE(bans.addressBanned("10.0.0.5", now_));
  EXPECT_EQ(bans.size(), 3u);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("--max-bans 3"), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("10.0.0.3"), std::string::npos) << said[0];

  ASSERT_EQ(bans.save(file(), now_), "");
  BanStore smaller;
  smaller.limit(2, {});
  std::string note;
  ASSERT_EQ(smaller.load(file(), now_, &note), "");
  EXPECT_NE(note.find("more than --max-bans 2"), std::string::npos) << note;
  EXPECT_FALSE(smaller.addressBanned("10.0.0.1", now_));
  EXPECT_TRUE(smaller.addressBanned("10.0.0.2", now_));
  EXPECT_TRUE(smaller.addressBanned("10.0.0.4", now_));
}

TEST(AllowList, MatchesAddressesNetworksAndHashes) {
  AllowList allow;
  for (const char* entry : {"10.0.0.5", "192.168.4.0/22", "2001:db8:1::/48", "0123456789abcdef0123456789ABCDEF",
                            "172.16.9.9/16", "fd00::1"}) {
    ASSERT_EQ(allow.add(entry), "") << entry;
  }
  struct Row {
    const char* address;
    bool allowed;
  } rows[] = {
      {"10.0.0.5", true},        {"10.0.0.6", false},      {"192.168.4.0", true},        {"192.168.7.255", true},
      {"192.168.8.0", false},    {"192.168.3.255", false}, {"2001:db8:1:ffff::9", true}, {"2001:db8:2::", false},
      {"172.16.200.1", true},                                                          // host bits ignored
      {"fd00::1", true},         {"fd00::2", false},       {"::ffff:10.0.0.5", true},  // mapped is IPv4
      {"not an address", false},
  };
  for (const Row& row : rows) EXPECT_EQ(allow.allowsAddress(row.address), row.allowed) << row.address;
  EXPECT_TRUE(allow.allowsHash("0123456789ABCDEF0123456789abcdef"));
  EXPECT_FALSE(allow.allowsHash("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"));
  AllowList none;
  EXPECT_FALSE(none.allowsAddress("10.0.0.5"));
  EXPECT_TRUE(none.empty());
}

TEST(AllowList, RefusesWhatIsNoEntryWithOneLine) {
  struct Row {
    const char* entry;
    const char* says;
  } rows[] = {
      {"10.0.0.300", "no address"},
      {"kestrel", "no address"},
      {"", "no address"},
      {"10.0.0.0/33", "from 0 to 32"},
      {"2001:db8::/129", "from 0 to 128"},
      {"10.0.0.0/", "from 0 to 32"},
      {"10.0.0.0/-1", "from 0 to 32"},
      {"10.0.0.0/8x", "from 0 to 32"},
      {"10.0.0.1:4662", "no address"},
      {"0123456789ABCDEF0123456789ABCDE", "no address"},  // 31 digits
  };
  for (const Row& row : rows) {
    AllowList allow;
    const std::string why = allow.add(row.entry);
    EXPECT_NE(why.find(row.says), std::string::npos) << row.entry << ": " << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << row.entry;
    EXPECT_TRUE(allow.empty()) << row.entry;
  }
}

TEST_F(BanFileTest, AnAllowFileTakesCommentsAndNamesItsBadLine) {
  write("# friends\n10.0.0.5   # the laptop\n\n  2001:db8::/32\n");
  AllowList allow;
  ASSERT_EQ(allow.addFile(file()), "");
  EXPECT_TRUE(allow.allowsAddress("10.0.0.5"));
  EXPECT_TRUE(allow.allowsAddress("2001:db8::77"));
  write("10.0.0.5\n10.0.0.0/40\n");
  AllowList bad;
  EXPECT_NE(bad.addFile(file()).find(file().string() + ":2: "), std::string::npos);
  EXPECT_NE(AllowList().addFile(dir_ / "missing").find("cannot read"), std::string::npos);
}

TEST(DecisionLine, HoldsEveryFieldAsJson) {
  Decision d;
  d.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'767'000'000'123));
  d.peer = "10.0.0.5:51000";
  d.hash = "0123456789ABCDEF0123456789ABCDEF";
  d.name = u"na\"me\\ \u00e9\u4e2d\U0001F600\x01";
  d.verdicts = {{"QVZCheckUsername_Hard", u"Bad USERNAME"}, {"QVZCheckHelloTag", nullptr}};
  d.action = Action::Refused;
  const std::string line = formatDecision(d);
  ASSERT_EQ(line.back(), '\n');
  ASSERT_EQ(line.find('\n'), line.size() - 1);
  const auto json = nlohmann::json::parse(line);
  EXPECT_EQ(json["time"], "2025-12-29T09:20:00.123Z");
  EXPECT_EQ(json["peer"], "10.0.0.5:51000");
  EXPECT_EQ(json["hash"], "0123456789ABCDEF0123456789ABCDEF");
  EXPECT_EQ(json["name"], "na\"me\\ \u00e9\u4e2d\U0001F600\x01");
  EXPECT_EQ(json["verdicts"]["QVZCheckUsername_Hard"], "Bad USERNAME");
  EXPECT_TRUE(json["verdicts"]["QVZCheckHelloTag"].is_null());
  EXPECT_EQ(json["action"], "refused");
  EXPECT_TRUE(json["reason"].is_null());

  Decision none;
  none.peer = "[fd00::1]:4662";
  none.action = Action::NotJudged;
  none.reason = reasons::kObfuscated;
  const auto empty = nlohmann::json::parse(formatDecision(none));
  EXPECT_TRUE(empty["hash"].is_null());
  EXPECT_TRUE(empty["name"].is_null());
  EXPECT_TRUE(empty["verdicts"].empty());
  EXPECT_EQ(empty["action"], "not-judged");
  EXPECT_EQ(empty["reason"], "obfuscated");
}

// A peer chooses its name: a line keeps its first 256 characters (a pair of surrogates is one)
// and says how long it was, so that no name makes a line longer than a few KiB.
TEST(DecisionLine, KeepsTheFirstCharactersOfALongNameAndSaysItsLength) {
  const std::u16string smile = u"\U0001F600";
  const struct {
    const char* why;
    std::u16string name;
    std::u16string kept;
  } rows[] = {
      {"60,000 control characters", std::u16string(60000, u'\x01'), std::u16string(256, u'\x01')},
      {"exactly as long as is kept", std::u16string(256, u'a'), std::u16string(256, u'a')},
      {"one more", std::u16string(257, u'a'), std::u16string(256, u'a')},
      {"a pair of surrogates across the cut", std::u16string(255, u'a') + smile + u"b",
       std::u16string(255, u'a') + smile},
      {"pairs only",
       [&] {
         std::u16string n;
         for (int i = 0; i < 300; ++i) n += smile;
         return n;
       }(),
       [&] {
         std::u16string n;
         for (int i = 0; i < 256; ++i) n += smile;
         return n;
       }()},
  };
  for (const auto& row : rows) {
    Decision d;
    d.peer = "10.0.0.5:51000";
    d.name = row.name;
    const std::string line = formatDecision(d);
    EXPECT_LT(line.size(), std::size_t{2048}) << row.why;
    const auto json = nlohmann::json::parse(line);
    std::string kept;
    appendJsonString(kept, row.kept);
    EXPECT_EQ(json["name"].dump(), nlohmann::json::parse(kept).dump()) << row.why;
    const bool cut = row.kept.size() < row.name.size();
    EXPECT_EQ(json.contains("name_truncated"), cut) << row.why;
    if (cut) {
      EXPECT_EQ(json["name_truncated"], true) << row.why;
      const std::size_t characters =
          row.name.size() - static_cast<std::size_t>(std::count_if(row.name.begin(), row.name.end(), [](char16_t u) {
            return u >= 0xDC00 && u <= 0xDFFF;
          }));
      EXPECT_EQ(json["name_length"], characters) << row.why;
    }
  }
}

TEST(DecisionLine, KeepsALoneSurrogateAsAnEscape) {
  std::string out;
  appendJsonString(out, std::u16string{u'a', char16_t(0xD800), u'b', char16_t(0xDC00)});
  EXPECT_EQ(out, "\"a\\ud800b\\udc00\"");
}

TEST(DecisionLog, ReopensAfterTheFileWasMovedAway) {
  const auto dir = std::filesystem::temp_directory_path() / ("quorvex-log-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  DecisionLog log((dir / "gate.log").string());
  ASSERT_EQ(log.open(), "");
  Decision d;
  d.peer = "10.0.0.5:1";
  log.write(d);
  std::filesystem::rename(dir / "gate.log", dir / "gate.log.1");
  log.write(d);  // still into the moved file, as a rotated log is until the gate is told
  ASSERT_EQ(log.open(), "");
  log.write(d);
  ASSERT_TRUE(log.flush(std::chrono::seconds(10)));
  const auto lines = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };
  EXPECT_EQ(lines(dir / "gate.log.1"), 2u);
  EXPECT_EQ(lines(dir / "gate.log"), 1u);
  EXPECT_NE(DecisionLog((dir / "no" / "such" / "log").string()).open(), "");
  std::filesystem::remove_all(dir);
}

// What the log said on its own, collected from its thread.
class Said {
 public:
  DecisionLog::Say sink() {
    return [this](const std::string& m) {
      const std::lock_guard lock(mutex_);
      messages_.push_back(m);
    };
  }
  std::vector<std::string> messages() const {
    const std::lock_guard lock(mutex_);
    return messages_;
  }
  std::size_t containing(std::string_view text) const {
    std::size_t n = 0;
    for (const std::string& m : messages()) n += m.find(text) != std::string::npos;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

Decision numbered(std::size_t i) {
  Decision d;
  d.time = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  d.peer = "10.0.0.1:" + std::to_string(i);
  d.action = Action::Forwarded;
  return d;
}

// Reads what `fd` holds until nothing more comes for a while.
std::string drain(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 500) != 1) break;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Every line is whole JSON, the lines come in the order given, and each gap is counted in the
// line after it. Answers how many lines were accounted for (read plus counted as dropped).
std::size_t accountedLines(const std::string& text) {
  std::size_t accounted = 0;
  long long last = -1;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    EXPECT_NE(end, std::string::npos) << "a line cut short at the end";
    if (end == std::string::npos) break;
    const auto json = nlohmann::json::parse(text.substr(at, end - at), nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << text.substr(at, end - at);
    if (json.is_discarded()) return 0;
    const std::string peer = json["peer"];
    const long long number = std::stoll(peer.substr(peer.rfind(':') + 1));
    const std::uint64_t dropped = json.value("dropped_lines", std::uint64_t{0});
    EXPECT_EQ(number, last + 1 + static_cast<long long>(dropped)) << "line " << number << " after " << last;
    last = number;
    accounted += 1 + dropped;
    at = end + 1;
  }
  return accounted;
}

// A reader that stops reading, or never starts: the one who writes decisions goes on at full
// speed, lines that find no room are dropped whole and counted, and once the reader reads again
// the count comes in the next line and on standard error.
TEST(DecisionLog, AReaderThatDoesNotReadNeverHoldsTheWriterUp) {
  const auto dir = std::filesystem::temp_directory_path() / ("quorvex-log-reader-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  struct Row {
    const char* why;
    bool fifo;  // a FIFO nobody has opened yet; otherwise a pipe nobody reads
  } rows[] = {{"a pipe nobody reads", false}, {"a FIFO nobody has opened", true}};
  constexpr std::size_t kLines = 20000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    int ends[2] = {-1, -1};
    std::string path;
    if (row.fifo) {
      path = (dir / "fifo").string();
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
      path = "/proc/self/fd/" + std::to_string(ends[1]);
    }
    Said said;
    {
      DecisionLog log(path, said.sink(), std::size_t{16} << 10);
      auto opened = std::async(std::launch::async, [&] { return log.open(); });
      ASSERT_EQ(opened.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "open() waits for a reader";
      ASSERT_EQ(opened.get(), "");
      auto writing = std::async(std::launch::async, [&] {
        for (std::size_t i = 0; i < kLines; ++i) log.write(numbered(i));
      });
      ASSERT_EQ(writing.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the writer was held up";
      if (row.fifo) ends[0] = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(ends[0], 0);
      std::string text;
      auto reading = std::async(std::launch::async, [&] { return drain(ends[0]); });
      EXPECT_TRUE(log.flush(std::chrono::seconds(10)));
      text += reading.get();
      log.write(numbered(kLines));  // carries the count of what was dropped before it
      EXPECT_TRUE(log.flush(std::chrono::seconds(10)));
      text += drain(ends[0]);
      EXPECT_EQ(accountedLines(text), kLines + 1);
      const DecisionLog::Counts counts = log.counts();
      EXPECT_EQ(counts.lines, kLines + 1);
      EXPECT_EQ(counts.written + counts.dropped, counts.lines);
      EXPECT_GT(counts.dropped, 0u);
      // Each time lines start going missing it is said, and each time they reach the file
      // again, with how many were missing meanwhile.
      std::uint64_t toldDropped = 0;
      std::size_t began = 0, ended = 0;
      for (const std::string& m : said.messages()) {
        if (m.find("dropped whole and counted") != std::string::npos) ++began;
        if (const std::size_t at = m.find("lines reach it again; "); at != std::string::npos) {
          ++ended;
          toldDropped += std::stoull(m.substr(at + 22));
        }
      }
      EXPECT_GE(began, 1u);
      EXPECT_EQ(began, ended);
      EXPECT_EQ(toldDropped, counts.dropped);
    }
    for (int fd : ends) {
      if (fd >= 0) ::close(fd);
    }
    std::filesystem::remove(dir / "fifo");
  }
  std::filesystem::remove_all(dir);
}

// A disk that refuses every line: said once, every line counted.
TEST(DecisionLog, AFullDiskIsSaidOnceAndEveryLineCounted) {
  Said said;
  {
    DecisionLog log("/dev/full", said.sink());
    ASSERT_EQ(log.open(), "");
    for (std::size_t i = 0; i < 500; ++i) {
      log.write(numbered(i));
      if (i % 100 == 0) log.flush(std::chrono::seconds(5));  // failures in several batches
    }
    EXPECT_TRUE(log.flush(std::chrono::seconds(10)));
    EXPECT_EQ(log.counts().dropped, 500u);
    EXPECT_EQ(log.counts().written, 0u);
    EXPECT_EQ(said.messages().size(), 1u);
    EXPECT_EQ(said.containing("cannot write: No space left on device"), 1u);
  }
  // And at the end, how many never reached it.
  EXPECT_EQ(said.messages().size(), 2u);
  EXPECT_EQ(said.containing("at the end, 500 more of 500 lines had not reached it"), 1u);
}

// A file that stops growing halfway through a line (a file size limit here, as a full disk does
// it): the lines in it are whole, and once there is room the next line says how many are missing.
TEST(DecisionLog, AFileThatFillsUpHalfwayHoldsOnlyWholeLines) {
  const auto dir = std::filesystem::temp_directory_path() / ("quorvex-log-full-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto file = dir / "gate.log";
  const auto saidFile = dir / "said";
  constexpr std::size_t kLines = 100;
  const pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t hard = limit.rlim_max;
    limit.rlim_cur = 5000;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    Said said;
    {
      DecisionLog log(file.string(), said.sink());
      if (!log.open().empty()) std::_Exit(3);
      for (std::size_t i = 0; i < kLines; ++i) {
        log.write(numbered(i));
        log.flush(std::chrono::seconds(5));  // one line at a time: some are cut halfway
      }
      limit.rlim_cur = hard;
      ::setrlimit(RLIMIT_FSIZE, &limit);
      log.write(numbered(kLines));
      log.flush(std::chrono::seconds(5));
    }
    {
      std::ofstream out(saidFile);
      for (const std::string& m : said.messages()) out << m << '\n';
    }
    std::_Exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_LE(text.size(), 5000u + 300u);
  EXPECT_EQ(accountedLines(text), kLines + 1);
  std::ifstream saidIn(saidFile);
  std::vector<std::string> said;
  for (std::string line; std::getline(saidIn, line);) said.push_back(line);
  ASSERT_EQ(said.size(), 2u) << (said.empty() ? "" : said[0]) << "\n" << text.substr(text.size() - 400);
  EXPECT_NE(said[0].find("cannot write: File too large"), std::string::npos) << said[0];
  EXPECT_NE(said[1].find("were dropped"), std::string::npos) << said[1];
  std::filesystem::remove_all(dir);
}

TEST(Slots, OneAddressNeverTakesTheRoomOfTheOthers) {
  Slots slots(5, 2);
  Slots::Outcome outcome{};
  std::vector<Slots::Ticket> held;
  held.push_back(slots.take("10.0.0.1", outcome));
  EXPECT_EQ(outcome, Slots::Outcome::Taken);
  held.push_back(slots.take("10.0.0.1", outcome));
  EXPECT_EQ(outcome, Slots::Outcome::Taken);
  Slots::Ticket third = slots.take("10.0.0.1", outcome);
  EXPECT_EQ(outcome, Slots::Outcome::AddressFull);
  EXPECT_FALSE(third.held());
  for (const char* other : {"10.0.0.2", "10.0.0.3", "fd00::1"}) {
    held.push_back(slots.take(other, outcome));
    EXPECT_EQ(outcome, Slots::Outcome::Taken) << other;
  }
  EXPECT_EQ(slots.open(), 5u);
  slots.take("10.0.0.4", outcome);
  EXPECT_EQ(outcome, Slots::Outcome::Full);
  held[0].release();
  held[0].release();  // once only
  EXPECT_EQ(slots.open(), 4u);
  EXPECT_EQ(slots.openFrom("10.0.0.1"), 1u);
  Slots::Ticket moved = std::move(held[1]);
  held.clear();
  EXPECT_EQ(slots.open(), 1u) << "the moved ticket still holds its slot";
  moved = Slots::Ticket();
  EXPECT_EQ(slots.open(), 0u);
  EXPECT_EQ(slots.openFrom("10.0.0.1"), 0u);
}

TEST(Refusals, RepeatedRefusalsOfOneAddressMakeALinePerWindowWithACount) {
  using Clock = Refusals::Clock;
  Refusals refusals(std::chrono::seconds(10));
  const Clock::time_point t0{};
  const auto refusal = [](const char* peer, Action action, std::string_view reason) {
    Decision d;
    d.peer = peer;
    d.action = action;
    d.reason = reason;
    return d;
  };
  const Decision banned = refusal("10.0.0.1:5000", Action::RefusedBanned, reasons::kBannedAddress);
  EXPECT_TRUE(refusals.first(banned, "10.0.0.1", t0));
  for (int i = 0; i < 999; ++i) EXPECT_FALSE(refusals.first(banned, "10.0.0.1", t0 + std::chrono::milliseconds(i)));
  // Another reason, or another address, is a refusal of its own.
  EXPECT_TRUE(refusals.first(refusal("10.0.0.1:5001", Action::Refused, reasons::kDeadline), "10.0.0.1", t0));
  EXPECT_TRUE(refusals.first(refusal("10.0.0.2:5000", Action::RefusedBanned, reasons::kBannedAddress), "10.0.0.2", t0));
  EXPECT_TRUE(refusals.due(t0 + std::chrono::seconds(5)).empty()) << "the window has not ended";
  std::vector<Decision> lines = refusals.due(t0 + std::chrono::seconds(10));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].count, 999u);
  EXPECT_EQ(lines[0].peer, "10.0.0.1:5000");
  EXPECT_EQ(lines[0].action, Action::RefusedBanned);
  EXPECT_EQ(lines[0].reason, reasons::kBannedAddress);
  const auto json = nlohmann::json::parse(formatDecision(lines[0]));
  EXPECT_EQ(json["count"], 999);
  // Still coming: counted on in the next window, and the rest said at the end.
  EXPECT_FALSE(refusals.first(banned, "10.0.0.1", t0 + std::chrono::seconds(11)));
  lines = refusals.due(t0 + std::chrono::seconds(12), true);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].count, 1u);
  // Quiet for a window: the next refusal is logged at once again.
  EXPECT_TRUE(refusals.first(banned, "10.0.0.1", t0 + std::chrono::seconds(30)));
  EXPECT_TRUE(refusals.due(t0 + std::chrono::seconds(41)).empty());
  EXPECT_TRUE(refusals.first(banned, "10.0.0.1", t0 + std::chrono::seconds(42)));
}

TEST(DecisionLine, SaysTheCountOnlyOfALineThatStandsForSeveral) {
  Decision d;
  d.peer = "10.0.0.5:1";
  EXPECT_FALSE(nlohmann::json::parse(formatDecision(d)).contains("count"));
  d.count = 7;
  EXPECT_EQ(nlohmann::json::parse(formatDecision(d))["count"], 7);
}

// The end of a peer's stream is known before the bytes ahead of it are read.
TEST(TcpState, TheOtherEndsFinishIsSeenBehindUnreadBytes) {
  std::uint16_t port = 0;
  test::Socket listener = test::Socket::listen(port);
  test::Socket near = test::Socket::connect(port);
  test::Socket far = listener.accept();
  ASSERT_TRUE(far.valid());
  EXPECT_FALSE(otherEndFinishedSending(far.fd()));
  ASSERT_TRUE(near.send(test::Bytes(100000, 1)));
  EXPECT_FALSE(otherEndFinishedSending(far.fd())) << "bytes on their way are no end";
  ::shutdown(near.fd(), SHUT_WR);
  bool finished = false;
  for (int i = 0; i < 200 && !finished; ++i) {
    finished = otherEndFinishedSending(far.fd());
    if (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(finished);
  EXPECT_FALSE(otherEndFinishedSending(near.fd())) << "the side that finished may still be sent to";

  // Bytes the other end does not take stay counted on the sending side until it reads them.
  EXPECT_EQ(unsentBytes(far.fd()), 0u);
  ::fcntl(far.fd(), F_SETFL, O_NONBLOCK);
  const test::Bytes block(65536, 2);
  std::size_t sent = 0;
  for (ssize_t n; (n = ::send(far.fd(), block.data(), block.size(), MSG_NOSIGNAL)) > 0;)
    sent += static_cast<std::size_t>(n);
  EXPECT_GT(unsentBytes(far.fd()), 0u);
  EXPECT_EQ(near.receive(sent, std::chrono::milliseconds(2000)).size(), sent);
  std::size_t left = 1;
  for (int i = 0; i < 200 && left > 0; ++i) {
    left = unsentBytes(far.fd());
    if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(left, 0u);
}

}  // namespace
}  // namespace quorvex::ed2k::gate
