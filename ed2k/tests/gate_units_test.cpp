// The gate's parts that do no I/O of their own: the chat filter, the ban store and the log line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "gate/ban_store.h"
#include "gate/chat_filter.h"
#include "gate/decision_log.h"
#include "gate_support.h"
#include "protocol/json_line.h"
#include "protocol/peer_record.h"

namespace quorvex::ed2k::gate {
namespace {

using test::Bytes;
using test::chat;
using test::concat;
using test::frame;

// Drops the messages that contain "SPAM", as the gate drops the ones the library flags.
bool dropSpam(const Packet& message) {
  PeerRecord record;
  if (decodeChat(message, record) != DecodeStatus::Ok) return false;
  return record.messages.back().find(u"SPAM") != std::u16string::npos;
}

// Feeds `in` in pieces of `piece` bytes.
Bytes filtered(const Bytes& in, std::size_t piece, bool opaque = false) {
  ChatFilter filter(dropSpam, opaque);
  Bytes out;
  for (std::size_t at = 0; at < in.size(); at += piece) {
    const std::size_t n = std::min(piece, in.size() - at);
    Bytes chunk;
    filter.feed(std::span<const std::uint8_t>(in.data() + at, n), chunk);
    EXPECT_LE(chunk.size(), ChatFilter::maxOutput(n));
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return out;
}

TEST(ChatFilter, DropsOnlyTheSpamMessagesWhereverTheStreamIsSplit) {
  const Bytes big(70000, 0xAB);  // a packet longer than the hold passes as it comes
  const Bytes data = frame(0xE3, 0x46, big);
  const Bytes extended = frame(0xC5, 0x01, Bytes{0x01, 0x01, 0, 0, 0, 0});
  const Bytes longChat = chat(std::string(ChatFilter::kMaxHeldPayload, 'S') + "SPAM");  // too long to judge
  const Bytes emptyChat = frame(0xE3, 0x4E, {});                                        // too short to decode: passes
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

TEST(ChatFilter, PassesEverythingOnceTheFramingIsLost) {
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
  EXPECT_FALSE(std::filesystem::exists(file().string() + ".tmp"));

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

TEST_F(BanFileTest, ADamagedFileIsReportedAndIgnoredWhole) {
  const std::string header = "quorvex-ed2k-gate bans 1\n";
  const std::string good = "address 10.0.0.9 1900000000\n";
  struct Row {
    const char* why;
    std::string text;
  } rows[] = {
      {"empty", ""},
      {"no header", good},
      {"another header", "quorvex-ed2k-gate bans 2\n" + good},
      {"a bad address", header + good + "address 10.0.0.300 1900000000\n"},
      {"an address with a port", header + "address 10.0.0.1:4662 1900000000\n"},
      {"a short hash", header + "hash 0123 1900000000\n"},
      {"a hash with a non-hex digit", header + "hash 0123456789ABCDEF0123456789ABCDEG 1900000000\n"},
      {"an unknown kind", header + "name kestrel 1900000000\n"},
      {"no end time", header + "address 10.0.0.1\n"},
      {"an end time that is no number", header + "address 10.0.0.1 soon\n"},
      {"a field too many", header + "address 10.0.0.1 1900000000 x\n"},
      {"binary garbage", header + std::string("\x00\xff\x01", 3)},
  };
  for (const Row& row : rows) {
    write(row.text);
    BanStore bans;
    bans.ban("10.0.0.1", "", now_ + std::chrono::hours(1));
    const std::string why = bans.load(file(), now_);
    EXPECT_NE(why.find("damaged ban file"), std::string::npos) << row.why << ": " << why;
    EXPECT_NE(why.find(file().string()), std::string::npos) << row.why;
    EXPECT_EQ(bans.size(), 1u) << row.why << ": a damaged file adds nothing";
    EXPECT_FALSE(bans.addressBanned("10.0.0.9", now_)) << row.why;
  }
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

}  // namespace
}  // namespace quorvex::ed2k::gate
