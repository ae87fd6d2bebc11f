// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The gate over loopback sockets: real peers and a real client socket, the gate on its one
// thread. Peers take addresses of their own from 127.0.0.0/8 so that one peer's ban does not
// touch the next.
#include "gate/gate.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "gate/tcp_state.h"
#include "gate_support.h"
#include "metrics/http_endpoint.h"

namespace quorvex::ed2k::gate {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::chat;
using test::concat;
using test::frame;
using test::helloHash;
using test::peerHello;
using test::Socket;
using Json = nlohmann::json;

// An ordinary nickname, and one that only the hard nickname check flags.
constexpr std::string_view kOrdinary = "kestrel";
constexpr std::string_view kHardOnly = "TUOTU leech";

class GateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("quorvex-gate-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    client_ = Socket::listen(clientPort_);
    options_.listen = asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0);
    options_.forward = asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), clientPort_);
    options_.check = Check::Hard;
    options_.helloDeadline = 400ms;
    options_.drainTime = 1s;
    options_.banSaveDelay = 10ms;
    // The thread sanitizer's run sets it, so that every test also runs on several event loops.
    if (const char* threads = std::getenv("QUORVEX_GATE_THREADS")) options_.threads = std::stoul(threads);
  }

  void TearDown() override {
    stop();
    std::filesystem::remove_all(dir_);
  }

  void start() {
    log_ = std::make_unique<DecisionLog>((dir_ / "decisions.log").string());
    ASSERT_EQ(log_->open(), "");
    io_ = std::make_unique<asio::io_context>(1);
    gate_ = std::make_unique<Gate>(*io_, options_, *log_, [this](const std::string& m) { messages_ += m + "\n"; });
    ASSERT_EQ(gate_->start(), "");
    port_ = gate_->localEndpoint().port();
    thread_ = std::thread([this] { io_->run(); });
  }

  // Stops the gate as SIGTERM does and waits for it to be done.
  void stop() {
    if (!thread_.joinable()) return;
    if (endpoint_) {
      std::promise<void> stopped;
      asio::post(*io_, [this, &stopped] {
        endpoint_->stop();
        stopped.set_value();
      });
      stopped.get_future().wait();
    }
    asio::post(*io_, [this] { gate_->stop([this] { io_->stop(); }); });
    thread_.join();
    gate_.reset();
    io_.reset();
  }

  Socket peer(const char* from) const { return Socket::connect(port_, from); }

  // Serves the counters given in options_.metrics on the gate's own loop, as the command does;
  // answers the endpoint's port.
  std::uint16_t serveMetrics() {
    std::promise<std::string> started;
    asio::post(*io_, [this, &started] {
      endpoint_ = std::make_unique<metrics::HttpEndpoint>(
          *io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), [this] {
            options_.metrics->open(gate_->openConnections());
            options_.metrics->bans(gate_->bans().size());
            return options_.metrics->text();
          });
      started.set_value(endpoint_->start());
    });
    EXPECT_EQ(started.get_future().get(), "");
    return endpoint_->localEndpoint().port();
  }

  // The decision lines once there are `count` of them (or what there is after a while).
  std::vector<Json> decisions(std::size_t count) const {
    std::vector<Json> out;
    for (int tries = 0; tries < 300; ++tries) {
      out.clear();
      std::ifstream in(dir_ / "decisions.log");
      for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
      if (out.size() >= count) break;
      std::this_thread::sleep_for(10ms);
    }
    return out;
  }

  std::filesystem::path dir_;
  GateOptions options_;
  Socket client_;
  std::uint16_t clientPort_ = 0;
  std::uint16_t port_ = 0;
  std::unique_ptr<DecisionLog> log_;
  std::unique_ptr<metrics::HttpEndpoint> endpoint_;  // goes after the io_context it ran on
  std::unique_ptr<asio::io_context> io_;
  std::unique_ptr<Gate> gate_;
  std::thread thread_;
  std::string messages_;
};

TEST_F(GateTest, ForwardsAnOrdinaryPeerByteForByteBothWays) {
  start();
  Socket p = peer("127.0.0.2");
  const Bytes data(200000, 0x5A);
  const Bytes fromPeer = concat({peerHello(kOrdinary, 2), chat("hi"), frame(0xE3, 0x46, data)});
  ASSERT_TRUE(p.send(fromPeer));
  Socket c = client_.accept();
  ASSERT_TRUE(c.valid());
  EXPECT_EQ(c.receive(fromPeer.size()), fromPeer);
  const Bytes fromClient = concat({test::peerHelloAnswer("a", 9), Bytes(300000, 0x11)});
  ASSERT_TRUE(c.send(fromClient));
  EXPECT_EQ(p.receive(fromClient.size()), fromClient);

  const auto lines = decisions(1);
  ASSERT_EQ(lines.size(), 1u);
  const Json& d = lines[0];
  EXPECT_EQ(d["action"], "forwarded");
  EXPECT_EQ(d["peer"].get<std::string>().rfind("127.0.0.2:", 0), 0u);
  EXPECT_EQ(d["hash"], helloHash(2));
  EXPECT_EQ(d["name"], kOrdinary);
  EXPECT_TRUE(d["reason"].is_null());
  EXPECT_EQ(d["verdicts"], Json::parse(R"({"QVZCheckHelloTag": null, "QVZCheckUsername_Hard": null,
      "QVZCheckModstring_Hard": null, "QVZCheckNameAndHashAndMod": null})"));
}

// The figures a monitoring system scrapes, after a peer let in, one refused, the same one back
// and a malformed one: each decision counted once under its action and reason, the flagged
// verdict under its label, the ban, the open relay, the bytes each way and the two hellos judged.
TEST_F(GateTest, TheMetricsEndpointCountsEachDecisionTheBytesAndTheBans) {
  const std::unique_ptr<metrics::GateMetrics> counters = makeGateMetrics();
  options_.metrics = counters.get();
  start();
  const std::uint16_t metricsPort = serveMetrics();
  // Scrapers that send half a request and wait, more of them than are served at once, share the
  // gate's loop: the peers below are judged all the same.
  std::vector<Socket> stalled;
  for (int i = 0; i < 20; ++i) {
    stalled.push_back(Socket::connect(metricsPort));
    ASSERT_TRUE(stalled.back().send(test::bytesOf("GET /metr")));
  }
  Socket admitted = peer("127.0.0.2");
  ASSERT_TRUE(admitted.send(peerHello(kOrdinary, 2)));
  Socket c = client_.accept();
  ASSERT_TRUE(c.valid());
  ASSERT_TRUE(c.send(Bytes(1000, 0x11)));
  EXPECT_EQ(admitted.receive(1000).size(), 1000u);
  {
    Socket flagged = peer("127.0.0.3");
    ASSERT_TRUE(flagged.send(peerHello(kHardOnly, 3)));
    EXPECT_TRUE(flagged.closedByPeer());
    Socket again = peer("127.0.0.3");
    EXPECT_TRUE(again.closedByPeer());
    Socket malformed = peer("127.0.0.4");
    ASSERT_TRUE(malformed.send(Bytes{0xE3, 0, 0, 0, 0}));
    EXPECT_TRUE(malformed.closedByPeer());
  }
  ASSERT_EQ(decisions(4).size(), 4u);
  stalled.clear();
  const std::vector<std::string> expected = {
      "quorvex_gate_decisions_total{action=\"forwarded\",reason=\"\"} 1",
      "quorvex_gate_decisions_total{action=\"refused\",reason=\"\"} 1",
      "quorvex_gate_decisions_total{action=\"refused\",reason=\"malformed\"} 1",
      "quorvex_gate_decisions_total{action=\"refused-banned\",reason=\"banned address\"} 1",
      "quorvex_gate_verdicts_total{label=\"Bad USERNAME\"} 1",
      "quorvex_gate_open_connections 1",
      "quorvex_gate_bans 1",
      "quorvex_gate_relayed_bytes_total{direction=\"to_client\"} " + std::to_string(peerHello(kOrdinary, 2).size()),
      "quorvex_gate_relayed_bytes_total{direction=\"to_peer\"} 1000",
      "quorvex_gate_judging_seconds_count 2",
  };
  // The last count may come a moment after the bytes it counts have arrived.
  std::string scrape;
  for (int tries = 0; tries < 200; ++tries) {
    scrape = test::httpExchange(metricsPort, "GET /metrics HTTP/1.1\r\nHost: gate\r\n\r\n");
    if (test::metricSamples(scrape) == expected) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(test::metricSamples(scrape), expected) << scrape;
  EXPECT_NE(scrape.find("quorvex_gate_judging_seconds_bucket{le=\"+Inf\"} 2\n"), std::string::npos) << scrape;
  EXPECT_EQ(test::httpExchange(metricsPort, "POST /metrics HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 405 ", 0), 0u);
}

TEST_F(GateTest, TheCheckOptionPicksTheVariantsAndTheBanOptionTheLabels) {
  struct Row {
    const char* why;
    Check check;
    std::vector<std::u16string> ban;
    const char* action;
    const char* usernameExport;
  } rows[] = {
      {"hard check flags the name", Check::Hard, {}, "refused", "QVZCheckUsername_Hard"},
      {"soft check lets it in", Check::Soft, {}, "forwarded", "QVZCheckUsername_Soft"},
      {"the label is not among the banned ones", Check::Hard, {u"Spam-Message"}, "forwarded", "QVZCheckUsername_Hard"},
      {"the label is among them", Check::Hard, {u"Spam-Message", u"Bad USERNAME"}, "refused", "QVZCheckUsername_Hard"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    options_.check = row.check;
    options_.policy = BanPolicy(row.ban);
    start();
    Socket p = peer("127.0.0.3");
    ASSERT_TRUE(p.send(peerHello(kHardOnly, 3)));
    const auto lines = decisions(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["action"], row.action);
    if (row.check == Check::Hard) {
      EXPECT_EQ(lines[0]["verdicts"][row.usernameExport], "Bad USERNAME");
    } else {
      EXPECT_TRUE(lines[0]["verdicts"][row.usernameExport].is_null());
    }
    EXPECT_EQ(lines[0]["verdicts"].size(), 4u);
    Socket c = client_.accept(200ms);
    EXPECT_EQ(c.valid(), std::string(row.action) == "forwarded");
    stop();
    std::filesystem::remove(dir_ / "decisions.log");
  }
}

// A refused peer's address is banned; its user hash only with --ban-hash, since a peer says
// whatever hash it likes: by default a flagged hello carrying another peer's hash gets that peer
// nothing.
TEST_F(GateTest, ARefusedPeerIsBannedByAddressAndWithBanHashByHash) {
  for (const bool banHash : {false, true}) {
    SCOPED_TRACE(banHash ? "--ban-hash" : "by address only");
    options_.banHash = banHash;
    start();
    {
      Socket p = peer("127.0.0.3");
      ASSERT_TRUE(p.send(peerHello(kHardOnly, 3)));
      EXPECT_TRUE(p.closedByPeer());
    }
    {
      // The same address again: refused before it says anything, long before the deadline.
      Socket p = peer("127.0.0.3");
      EXPECT_TRUE(p.closedByPeer(200ms));
    }
    {
      // Another address with the hash of the refused hello.
      Socket p = peer("127.0.0.4");
      ASSERT_TRUE(p.send(peerHello(kOrdinary, 3)));
      if (banHash) {
        EXPECT_TRUE(p.closedByPeer());
      } else {
        Socket c = client_.accept();
        ASSERT_TRUE(c.valid());
        EXPECT_EQ(c.receive(peerHello(kOrdinary, 3).size()), peerHello(kOrdinary, 3));
      }
    }
    {
      // That address itself is not banned: with another hash it passes.
      Socket p = peer("127.0.0.4");
      ASSERT_TRUE(p.send(peerHello(kOrdinary, 4)));
      Socket c = client_.accept();
      ASSERT_TRUE(c.valid());
      EXPECT_EQ(c.receive(peerHello(kOrdinary, 4).size()), peerHello(kOrdinary, 4));
    }
    EXPECT_FALSE(client_.accept(100ms).valid()) << "nothing of the refused peers reached the client";
    const auto lines = decisions(4);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["action"], "refused");
    EXPECT_EQ(lines[0]["verdicts"]["QVZCheckUsername_Hard"], "Bad USERNAME");
    EXPECT_EQ(lines[0]["hash"], helloHash(3));
    EXPECT_EQ(lines[1]["action"], "refused-banned");
    EXPECT_EQ(lines[1]["reason"], "banned address");
    EXPECT_TRUE(lines[1]["hash"].is_null());
    EXPECT_EQ(lines[2]["action"], banHash ? "refused-banned" : "forwarded");
    EXPECT_EQ(lines[2]["reason"], banHash ? Json("banned hash") : Json());
    EXPECT_EQ(lines[2]["hash"], helloHash(3));
    EXPECT_EQ(lines[3]["action"], "forwarded");
    stop();
    std::filesystem::remove(dir_ / "decisions.log");
  }
}

// An allowed peer (by address, network or user hash) is judged and logged with its verdicts, but
// let in and never banned, even from an address banned before.
TEST_F(GateTest, AnAllowedPeerIsJudgedAndLoggedButLetInAndNeverBanned) {
  ASSERT_EQ(options_.allow.add("127.0.0.40"), "");
  ASSERT_EQ(options_.allow.add("127.0.1.0/24"), "");
  ASSERT_EQ(options_.allow.add(helloHash(42)), "");
  options_.banHash = true;
  options_.banFile = dir_ / "bans";
  ASSERT_EQ(BanStore::addToFile(options_.banFile, "127.0.0.40", WallClock::now() + 1h, "by hand"), "");
  start();
  struct Row {
    const char* why;
    const char* from;
    std::uint8_t seed;
  } rows[] = {
      {"by address, banned before", "127.0.0.40", 40},
      {"by network", "127.0.1.77", 41},
      {"by hash", "127.0.0.42", 42},
  };
  std::size_t line = 0;
  for (const Row& row : rows) {
    for (int time = 0; time < 2; ++time) {  // the second time: not banned by the first
      Socket p = peer(row.from);
      ASSERT_TRUE(p.send(peerHello(kHardOnly, row.seed)));
      Socket c = client_.accept();
      ASSERT_TRUE(c.valid()) << row.why;
      EXPECT_EQ(c.receive(peerHello(kHardOnly, row.seed).size()), peerHello(kHardOnly, row.seed)) << row.why;
      const auto lines = decisions(line + 1);
      ASSERT_EQ(lines.size(), line + 1) << row.why;
      EXPECT_EQ(lines[line]["action"], "allowed") << row.why;
      EXPECT_EQ(lines[line]["verdicts"]["QVZCheckUsername_Hard"], "Bad USERNAME") << row.why;
      ++line;
    }
  }
  EXPECT_EQ(gate_->bans().size(), 1u) << "only the one banned before";
  // The same hash from an address of no entry is refused and banned as ever.
  Socket p = peer("127.0.0.44");
  ASSERT_TRUE(p.send(peerHello(kHardOnly, 44)));
  EXPECT_TRUE(p.closedByPeer());
  EXPECT_FALSE(client_.accept(100ms).valid());
  EXPECT_EQ(decisions(line + 1).at(line)["action"], "refused");
}

// `quorvex-ed2k bans` changes the file of a running gate: an added ban refuses the address within
// a second or so, a lifted one lets it in again, and the gate's own save at the stop undoes
// neither. The gate's own bans carry the label that earned them.
TEST_F(GateTest, BansAddedAndLiftedInTheFileTakeEffectInTheRunningGate) {
  options_.banFile = dir_ / "bans";
  start();
  {
    Socket p = peer("127.0.0.30");
    ASSERT_TRUE(p.send(peerHello(kHardOnly, 30)));
    EXPECT_TRUE(p.closedByPeer());
  }
  const std::vector<BanEntry> own = gate_->bans().entries(WallClock::now());
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].key, "127.0.0.30");
  EXPECT_EQ(own[0].label, "Bad USERNAME");

  // Whether an ordinary hello from `from` reaches the client.
  std::uint8_t seed = 100;
  const auto reaches = [&](const char* from) {
    Socket p = peer(from);
    if (!p.send(peerHello(kOrdinary, seed))) return false;
    ++seed;
    return client_.accept(200ms).valid();
  };
  // What the gate does with `from` once the change had time to reach it (a few seconds at most).
  const auto becomes = [&](const char* from, bool reachable) {
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (reaches(from) != reachable) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  };
  ASSERT_TRUE(reaches("127.0.0.31"));
  ASSERT_EQ(BanStore::addToFile(options_.banFile, "127.0.0.31", WallClock::now() + 1h, "by hand"), "");
  EXPECT_TRUE(becomes("127.0.0.31", false)) << "the ban added to the file";
  bool found = false;
  ASSERT_EQ(BanStore::liftInFile(options_.banFile, "127.0.0.30", found), "");
  EXPECT_TRUE(found);
  EXPECT_TRUE(becomes("127.0.0.30", true)) << "the ban lifted in the file";
  stop();

  BanStore back;
  ASSERT_EQ(back.load(options_.banFile, WallClock::now()), "");
  const std::vector<BanEntry> saved = back.entries(WallClock::now());
  ASSERT_EQ(saved.size(), 1u) << "the lifted ban is not saved back";
  EXPECT_EQ(saved[0].key, "127.0.0.31");
  EXPECT_EQ(saved[0].label, "by hand");
  EXPECT_EQ(messages_, "");
}

// A name tag sent twice: whichever of the two the library flags, the peer is refused.
TEST_F(GateTest, AHelloWithTwoNamesIsJudgedOnBoth) {
  const auto twoNames = [](std::string_view first, std::string_view second, std::uint8_t seed) {
    return test::hello(
        test::tagList({test::stringTag(0x01, first), test::stringTag(0x01, second), test::uint32Tag(0x11, 0x3C),
                       test::uint32Tag(0xFB, test::extendedVersion(3, 2, 3, 3))}),
        test::hashBytes(seed));
  };
  struct Row {
    const char* why;
    Bytes hello;
    const char* action;
  } rows[] = {
      {"the flagged name second", twoNames(kOrdinary, kHardOnly, 41), "refused"},
      {"the flagged name first", twoNames(kHardOnly, kOrdinary, 42), "refused"},
      {"two ordinary names", twoNames(kOrdinary, "merlin", 43), "forwarded"},
  };
  start();
  int n = 0;
  for (const Row& row : rows) {
    Socket p = peer(("127.0.4." + std::to_string(++n)).c_str());
    ASSERT_TRUE(p.send(row.hello));
    if (std::string(row.action) == "refused") {
      EXPECT_TRUE(p.closedByPeer()) << row.why;
    } else {
      EXPECT_TRUE(client_.accept().valid()) << row.why;
    }
  }
  EXPECT_FALSE(client_.accept(100ms).valid()) << "no flagged hello reached the client";
  const auto lines = decisions(std::size(rows));
  ASSERT_EQ(lines.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(lines[i]["action"], rows[i].action) << rows[i].why;
    EXPECT_EQ(lines[i]["name"], std::string(i == 1 ? kHardOnly : kOrdinary))
        << rows[i].why << ": the name a host keeps";
    if (std::string(rows[i].action) == "refused") {
      EXPECT_EQ(lines[i]["verdicts"]["QVZCheckUsername_Hard"], "Bad USERNAME") << rows[i].why;
    }
  }
}

TEST_F(GateTest, MalformedFirstPacketsAreRefusedWithTheirReasonAndBanNobody) {
  Bytes tagCountPastTheEnd = peerHello(kOrdinary, 5);
  tagCountPastTheEnd[6 + 1 + 16 + 4 + 2] = 9;  // nine tags announced, four sent
  Bytes hashSize = peerHello(kOrdinary, 5);
  hashSize[6] = 15;
  const Bytes over64KiB = frame(0xE3, 0x01, Bytes(std::size_t{64} << 10, 0));
  const Bytes whole = peerHello(kOrdinary);
  const Bytes cutShort(whole.begin(), whole.begin() + 20);
  struct Row {
    const char* why;
    Bytes bytes;
    bool closeAfter;  // the peer closes after sending; otherwise it stays silent
    const char* reason;
  } rows[] = {
      {"a length of 4 GiB", {0xE3, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, false, "too large"},
      {"a packet over 64 KiB", over64KiB, false, "too large"},
      {"a tag count past the end", tagCountPastTheEnd, false, "malformed"},
      {"an empty packet", {0xE3, 0, 0, 0, 0}, false, "malformed"},
      {"a hash size that is not 16", hashSize, false, "malformed"},
      {"a first packet that is no hello", test::peerHelloAnswer(kOrdinary, 5), false, "malformed"},
      {"an extended packet first", frame(0xC5, 0x01, Bytes{1, 1, 0, 0, 0, 0}), false, "malformed"},
      {"a header cut short, then silence", {0xE3, 0x10, 0x00}, false, "deadline"},
      {"a hello cut short, then silence", cutShort, false, "deadline"},
      {"nothing at all, then silence", {}, false, "deadline"},
      {"a header cut short, then the end", {0xE3, 0x10}, true, "closed"},
  };
  start();
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const std::string from = "127.0.1." + std::to_string(++n);
    {
      Socket p = peer(from.c_str());
      ASSERT_TRUE(p.send(row.bytes));
      if (row.closeAfter) ::shutdown(p.fd(), SHUT_WR);
      EXPECT_TRUE(p.closedByPeer());
    }
    // No verdict, no ban: the same address is judged again and let in.
    Socket again = peer(from.c_str());
    ASSERT_TRUE(again.send(peerHello(kOrdinary, 50)));
    Socket c = client_.accept();
    ASSERT_TRUE(c.valid());
    EXPECT_EQ(c.receive(peerHello(kOrdinary, 50).size() + 1, 300ms), peerHello(kOrdinary, 50))
        << "the client sees the good hello and nothing of the bad packet";
  }
  const auto lines = decisions(2 * std::size(rows));
  ASSERT_EQ(lines.size(), 2 * std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(lines[2 * i]["action"], "refused") << rows[i].why;
    EXPECT_EQ(lines[2 * i]["reason"], rows[i].reason) << rows[i].why;
    EXPECT_TRUE(lines[2 * i]["verdicts"].empty()) << rows[i].why;
    EXPECT_EQ(lines[2 * i + 1]["action"], "forwarded") << rows[i].why;
  }
}

TEST_F(GateTest, ObfuscatedStreamsAreForwardedUnjudgedOrRefused) {
  const Bytes obfuscated = {0x5A, 0x01, 0x02, 0x03, 0x04, 0xE3, 0xE3, 0x99};
  for (const auto mode : {ObfuscatedStreams::Forward, ObfuscatedStreams::Refuse}) {
    const bool forward = mode == ObfuscatedStreams::Forward;
    SCOPED_TRACE(forward ? "forward" : "refuse");
    options_.obfuscated = mode;
    start();
    Socket p = peer("127.0.0.6");
    ASSERT_TRUE(p.send(obfuscated));
    Socket c = client_.accept(forward ? 2000ms : 200ms);
    ASSERT_EQ(c.valid(), forward);
    if (forward) {
      const Bytes more = chat("SPAM is not looked at in a stream that cannot be read");
      ASSERT_TRUE(p.send(more));
      EXPECT_EQ(c.receive(obfuscated.size() + more.size()), concat({obfuscated, more}));
    } else {
      EXPECT_TRUE(p.closedByPeer());
    }
    const auto lines = decisions(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["action"], forward ? "not-judged" : "refused");
    EXPECT_EQ(lines[0]["reason"], "obfuscated");
    EXPECT_TRUE(lines[0]["hash"].is_null());
    stop();
    std::filesystem::remove(dir_ / "decisions.log");
  }
}

TEST_F(GateTest, ASpamMessageIsDroppedAndTheRestPasses) {
  start();
  Socket p = peer("127.0.0.7");
  const Bytes spam = chat("Join the L33cher team today");
  ASSERT_TRUE(p.send(concat({peerHello(kOrdinary, 7), chat("hello there"), spam, chat("bye"), spam})));
  Socket c = client_.accept();
  ASSERT_TRUE(c.valid());
  const Bytes expected = concat({peerHello(kOrdinary, 7), chat("hello there"), chat("bye")});
  EXPECT_EQ(c.receive(expected.size() + 1, 300ms), expected);
  // The connection's line for its dropped messages comes as it ends.
  p = Socket();
  c = Socket();
  const auto lines = decisions(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["action"], "forwarded");
  EXPECT_EQ(lines[1]["action"], "message-dropped");
  EXPECT_EQ(lines[1]["verdicts"], Json::parse(R"({"QVZCheckMessageSpam": "Spam-Message"})"));
  EXPECT_EQ(lines[1]["hash"], helloHash(7));
  EXPECT_EQ(lines[1]["name"], kOrdinary);
  EXPECT_EQ(lines[1]["count"], 2) << "one line for the connection's two dropped messages";
}

TEST_F(GateTest, ExtraConnectionsOverTheCapAreClosedAtOnceAndIdleOnesAtTheDeadline) {
  options_.maxConnections = 2;
  start();
  Socket idle1 = peer("127.0.0.8");
  Socket idle2 = peer("127.0.0.9");
  std::this_thread::sleep_for(50ms);  // both accepted before the third comes
  Socket extra = peer("127.0.0.10");
  EXPECT_TRUE(extra.closedByPeer(200ms));
  EXPECT_TRUE(idle1.closedByPeer());
  EXPECT_TRUE(idle2.closedByPeer());
  Socket next = peer("127.0.0.11");
  ASSERT_TRUE(next.send(peerHello(kOrdinary, 11)));
  EXPECT_TRUE(client_.accept().valid()) << "room again once the idle ones are gone";
  const auto lines = decisions(4);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["reason"], "connection limit");
  EXPECT_EQ(lines[1]["reason"], "deadline");
  EXPECT_EQ(lines[2]["reason"], "deadline");
  EXPECT_EQ(lines[3]["action"], "forwarded");
}

TEST_F(GateTest, TheClientGoingAwayClosesThePeerAndTheGateGoesOn) {
  start();
  Socket p = peer("127.0.0.12");
  ASSERT_TRUE(p.send(peerHello(kOrdinary, 12)));
  {
    Socket c = client_.accept();
    ASSERT_TRUE(c.valid());
    ASSERT_EQ(c.receive(peerHello(kOrdinary, 12).size()).size(), peerHello(kOrdinary, 12).size());
    ASSERT_TRUE(c.send(Bytes(100000, 1)));
  }  // the client is gone mid-relay
  EXPECT_TRUE(p.closedByPeer());
  client_ = Socket();  // and no client listens any more
  Socket q = peer("127.0.0.13");
  ASSERT_TRUE(q.send(peerHello(kOrdinary, 13)));
  EXPECT_TRUE(q.closedByPeer());
  const auto lines = decisions(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["action"], "refused");
  EXPECT_EQ(lines[1]["reason"], "client unreachable");
}

// One side's end of stream reaches the other after every byte before it, and the other direction
// goes on: a client that has said all it has still gets what the peer sends, and the peer's own
// end closes the connection.
TEST_F(GateTest, AnEndOfStreamPassesThroughAndTheOtherDirectionGoesOn) {
  start();
  Socket p = peer("127.0.0.18");
  ASSERT_TRUE(p.send(peerHello(kOrdinary, 18)));
  Socket c = client_.accept();
  ASSERT_TRUE(c.valid());
  ASSERT_EQ(c.receive(peerHello(kOrdinary, 18).size()).size(), peerHello(kOrdinary, 18).size());
  const Bytes last(300000, 0x21);
  ASSERT_TRUE(c.send(last));
  ::shutdown(c.fd(), SHUT_WR);
  EXPECT_EQ(p.receive(last.size() + 1), last);
  EXPECT_TRUE(p.closedByPeer()) << "the client's end of stream, after its bytes";
  const Bytes more = frame(0xE3, 0x46, Bytes(100000, 0x42));
  ASSERT_TRUE(p.send(more));
  EXPECT_EQ(c.receive(more.size()), more) << "the peer's direction goes on";
  ::shutdown(p.fd(), SHUT_WR);
  EXPECT_TRUE(c.closedByPeer());
}

TEST_F(GateTest, ASlowClientHoldsThePeerBackInsteadOfGrowingTheGate) {
  start();
  Socket p = peer("127.0.0.14");
  ASSERT_TRUE(p.send(peerHello(kOrdinary, 14)));
  Socket c = client_.accept();  // accepts, then reads nothing
  ASSERT_TRUE(c.valid());
  ::fcntl(p.fd(), F_SETFL, O_NONBLOCK);
  const Bytes block(65536, 7);
  std::size_t sent = 0;
  constexpr std::size_t kCap = std::size_t{256} << 20;
  for (int stalls = 0; sent < kCap && stalls < 50;) {
    const ssize_t n = ::send(p.fd(), block.data(), block.size(), MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      stalls = 0;
    } else {
      ++stalls;
      std::this_thread::sleep_for(10ms);
    }
  }
  // What the peer got rid of is what the socket buffers on the way hold, plus one relay buffer.
  EXPECT_LT(sent, std::size_t{64} << 20);
  EXPECT_GT(sent, 0u);
}

TEST_F(GateTest, OneAddressHasSoManyConnectionsAtMostAndTheOthersKeepTheirRoom) {
  options_.maxPerAddress = 2;
  options_.maxConnections = 4;
  start();
  Socket first = peer("127.0.5.1");
  Socket second = peer("127.0.5.1");
  std::this_thread::sleep_for(50ms);  // both accepted before the third comes
  Socket third = peer("127.0.5.1");
  EXPECT_TRUE(third.closedByPeer(200ms));
  Socket other = peer("127.0.5.2");
  ASSERT_TRUE(other.send(peerHello(kOrdinary, 52)));
  EXPECT_TRUE(client_.accept().valid()) << "another address is let in";
  const auto lines = decisions(2);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0]["action"], "refused");
  EXPECT_EQ(lines[0]["reason"], "address limit");
  EXPECT_EQ(lines[0]["peer"].get<std::string>().rfind("127.0.5.1:", 0), 0u);
  EXPECT_EQ(lines[1]["action"], "forwarded");
}

// A relay, or a stream passed unjudged, that carries nothing either way for the idle time is
// closed on both sides; one that carries a little now and then is not.
TEST_F(GateTest, AStreamThatCarriesNothingIsClosedAfterTheIdleTime) {
  options_.idleTime = 1s;
  const Bytes obfuscated = {0x5A, 0x01, 0x02, 0x03, 0x04, 0xE3, 0xE3, 0x99};
  struct Row {
    const char* why;
    Bytes first;
  } rows[] = {{"a relayed peer", peerHello(kOrdinary, 53)}, {"a stream passed unjudged", obfuscated}};
  start();
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    Socket p = peer(("127.0.5." + std::to_string(10 + ++n)).c_str());
    ASSERT_TRUE(p.send(row.first));
    Socket c = client_.accept();
    ASSERT_TRUE(c.valid());
    EXPECT_EQ(c.receive(row.first.size()), row.first);
    // A little now and then, for longer than the idle time: the relay stays. The gate's idle
    // time runs from its read of the last message, which cannot come before the send begins.
    auto quiet = std::chrono::steady_clock::now();
    for (int i = 0; i < 6; ++i) {
      std::this_thread::sleep_for(300ms);
      quiet = std::chrono::steady_clock::now();
      ASSERT_TRUE(p.send(chat("still here"))) << i;
      EXPECT_EQ(c.receive(chat("still here").size()), chat("still here")) << i;
    }
    EXPECT_TRUE(p.closedByPeer(3000ms));
    EXPECT_TRUE(c.closedByPeer(1000ms));
    EXPECT_GE(std::chrono::steady_clock::now() - quiet, options_.idleTime);
  }
}

// A peer that shuts its sending side after its hello still gets all of the client's answer: the
// end of its stream reaches the client as an end of stream, and the other direction goes on.
TEST_F(GateTest, APeerThatShutsItsSendingSideGetsTheWholeAnswer) {
  start();
  Socket p = peer("127.0.5.20");
  ASSERT_TRUE(p.send(peerHello(kOrdinary, 54)));
  ::shutdown(p.fd(), SHUT_WR);
  Socket c = client_.accept();
  ASSERT_TRUE(c.valid());
  EXPECT_EQ(c.receive(peerHello(kOrdinary, 54).size()), peerHello(kOrdinary, 54));
  EXPECT_TRUE(c.closedByPeer()) << "the client sees the peer's end";
  const Bytes answer = concat({test::peerHelloAnswer("a", 9), Bytes(std::size_t{1} << 20, 0x11)});
  ASSERT_TRUE(c.send(answer));
  EXPECT_EQ(p.receive(answer.size()), answer);
  c = Socket();
  EXPECT_TRUE(p.closedByPeer());
}

// A peer that pushed its bytes and left while the client does not read them: its slot is held
// while the relay holds the client's side, which is closed once the drain time has passed.
TEST_F(GateTest, APeerThatLeftHoldsItsSlotUntilTheClientSideIsClosedAfterTheDrain) {
  options_.maxConnections = 1;
  options_.drainTime = 3s;
  start();
  const Bytes data = frame(0xE3, 0x46, Bytes(std::size_t{256} << 10, 0x5A));
  {
    Socket p = peer("127.0.5.30");
    ASSERT_TRUE(p.send(concat({peerHello(kOrdinary, 55), data})));
  }                             // gone
  Socket c = client_.accept();  // and then reads nothing
  ASSERT_TRUE(c.valid());
  std::this_thread::sleep_for(1500ms);  // past the gate's look at whether the peer has finished
  Socket next = peer("127.0.5.31");
  ASSERT_TRUE(next.send(peerHello(kOrdinary, 56)));
  EXPECT_TRUE(next.closedByPeer()) << "the relay of the peer that left still holds the one slot";
  EXPECT_EQ(gate_->openConnections(), 1u);
  EXPECT_FALSE(otherEndFinishedSending(c.fd()));
  // The client's side of the first relay is closed once the drain time has passed, and then the
  // slot is free.
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    closed = otherEndFinishedSending(c.fd());
    if (!closed) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(closed);
  Socket nextAtClient;
  for (int i = 0; i < 30 && !nextAtClient.valid(); ++i) {
    next = peer("127.0.5.31");
    ASSERT_TRUE(next.send(peerHello(kOrdinary, 56)));
    nextAtClient = client_.accept(200ms);
  }
  EXPECT_TRUE(nextAtClient.valid()) << "the slot was not given back when the relay ended";
}

// Relays already open from an address end when that address is banned, whoever bans it: this
// gate (a flagged hello from the same address) or another writer of its ban file; those of other
// addresses, and of an allowed one, go on.
TEST_F(GateTest, RelaysOpenFromAnAddressEndWhenItIsBanned) {
  options_.banFile = dir_ / "gate.bans";
  options_.allow.add("127.0.7.4");
  start();
  const auto relayed = [this](const char* from, std::uint8_t seed) {
    std::pair<Socket, Socket> ends{peer(from), Socket()};
    EXPECT_TRUE(ends.first.send(peerHello(kOrdinary, seed)));
    ends.second = client_.accept();
    EXPECT_TRUE(ends.second.valid()) << from;
    return ends;
  };
  auto first = relayed("127.0.7.1", 71);
  auto other = relayed("127.0.7.2", 72);
  auto byFile = relayed("127.0.7.3", 73);
  auto allowed = relayed("127.0.7.4", 74);
  Socket flagged = peer("127.0.7.1");
  ASSERT_TRUE(flagged.send(peerHello(kHardOnly, 75)));
  EXPECT_TRUE(flagged.closedByPeer());
  EXPECT_TRUE(first.first.closedByPeer()) << "the relay open from the banned address goes on";
  EXPECT_TRUE(first.second.closedByPeer());
  const auto later = WallClock::now() + std::chrono::hours(1);
  for (const char* address : {"127.0.7.3", "127.0.7.4"})
    ASSERT_EQ(BanStore::addToFile(options_.banFile, address, later, "by hand"), "");
  EXPECT_TRUE(byFile.first.closedByPeer(3000ms)) << "a ban by another writer leaves the relay open";
  EXPECT_FALSE(other.first.closedByPeer(100ms));
  EXPECT_FALSE(allowed.first.closedByPeer(100ms)) << "an allowed address's relay was closed";
  const Bytes data = frame(0xE3, 0x46, Bytes(1000, 0x5A));
  ASSERT_TRUE(other.first.send(data));
  const Bytes through = concat({peerHello(kOrdinary, 72), data});
  EXPECT_EQ(other.second.receive(through.size()), through);
  std::size_t closedByBan = 0;
  for (const Json& line : decisions(7)) {
    if (line["action"] == "refused-banned" && line["reason"] == "banned address") ++closedByBan;
  }
  EXPECT_EQ(closedByBan, 2u);
}

// A second hello on a relayed stream is judged as the first was: a flagged one ends the
// connection, bans the address, and never reaches the client.
TEST_F(GateTest, AFlaggedHelloOnARelayedStreamEndsItAndBans) {
  start();
  Socket p = peer("127.0.5.40");
  ASSERT_TRUE(p.send(concat({peerHello(kOrdinary, 57), chat("hi")})));
  Socket c = client_.accept();
  ASSERT_TRUE(c.valid());
  EXPECT_EQ(c.receive(peerHello(kOrdinary, 57).size() + chat("hi").size()),
            concat({peerHello(kOrdinary, 57), chat("hi")}));
  ASSERT_TRUE(p.send(concat({peerHello(kHardOnly, 57), chat("after")})));
  EXPECT_TRUE(p.closedByPeer());
  EXPECT_EQ(c.receive(1, 300ms), Bytes{}) << "nothing of the flagged hello reaches the client";
  Socket again = peer("127.0.5.40");
  EXPECT_TRUE(again.closedByPeer(200ms)) << "the address is banned";
  const auto lines = decisions(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["action"], "forwarded");
  EXPECT_EQ(lines[1]["action"], "refused");
  EXPECT_EQ(lines[1]["name"], kHardOnly);
  EXPECT_EQ(lines[1]["verdicts"]["QVZCheckUsername_Hard"], "Bad USERNAME");
  EXPECT_EQ(lines[2]["action"], "refused-banned");
}

// A banned address that keeps coming back: a line when it starts and the rest counted, so that
// the log says every refusal without a line for each.
TEST_F(GateTest, ABannedAddressComingBackMakesALineWithACountNotALineEachTime) {
  start();
  {
    Socket p = peer("127.0.5.50");
    ASSERT_TRUE(p.send(peerHello(kHardOnly, 58)));
    EXPECT_TRUE(p.closedByPeer());
  }
  constexpr int kAgain = 200;
  for (int i = 0; i < kAgain; ++i) {
    Socket p = peer("127.0.5.50");
    EXPECT_TRUE(p.closedByPeer()) << i;
  }
  stop();  // says the counts still waiting
  ASSERT_TRUE(log_->flush(5000ms));
  const auto lines = decisions(2);
  ASSERT_GE(lines.size(), 2u);
  ASSERT_LE(lines.size(), 4u) << "a line per refusal";
  std::uint64_t refusals = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["action"], "refused-banned");
    EXPECT_EQ(lines[i]["reason"], "banned address");
    refusals += lines[i].value("count", std::uint64_t{1});
  }
  EXPECT_EQ(refusals, std::uint64_t{kAgain});
}

TEST_F(GateTest, StoppingLetsRelaysEndSavesTheBansAndARestartKeepsThem) {
  options_.banFile = dir_ / "bans";
  start();
  {
    Socket p = peer("127.0.0.15");
    ASSERT_TRUE(p.send(peerHello(kHardOnly, 15)));
    EXPECT_TRUE(p.closedByPeer());
  }
  Socket relayed = peer("127.0.0.16");
  ASSERT_TRUE(relayed.send(peerHello(kOrdinary, 16)));
  Socket c = client_.accept();
  ASSERT_TRUE(c.valid());
  ASSERT_FALSE(decisions(2).empty());
  const auto begun = std::chrono::steady_clock::now();
  stop();  // the relay does not end by itself: it is cut after the drain time
  EXPECT_GE(std::chrono::steady_clock::now() - begun, options_.drainTime);
  EXPECT_TRUE(relayed.closedByPeer(100ms));
  ASSERT_TRUE(std::filesystem::exists(options_.banFile));

  start();
  Socket again = peer("127.0.0.15");
  EXPECT_TRUE(again.closedByPeer(200ms));
  const auto lines = decisions(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2]["action"], "refused-banned");
  EXPECT_EQ(messages_, "");
}

// A ban file the gate cannot read holds bans it would lose, or is no ban file at all: the gate
// does not start, and the file stays as it was, to the byte and in its mode.
TEST_F(GateTest, ABanFileThatCannotBeReadKeepsTheGateFromStartingAndIsLeftAsItIs) {
  struct Row {
    const char* why;
    std::string text;
    const char* says;
  } rows[] = {
      {"another file", "not a ban file\n", "is not a ban file"},
      {"a damaged line among the bans",
       "quorvex-ed2k-gate bans 1\naddress 10.0.0.9 1900000000\n# by hand\naddress 10.0.0.8 1900000000\n",
       "damaged ban file"},
  };
  options_.banFile = dir_ / "bans";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::ofstream(options_.banFile, std::ios::binary | std::ios::trunc) << row.text;
    std::filesystem::permissions(options_.banFile, std::filesystem::perms(0644));
    DecisionLog log((dir_ / "decisions.log").string());
    asio::io_context io(1);
    {
      Gate gate(io, options_, log, [](const std::string&) {});
      const std::string why = gate.start();
      EXPECT_NE(why.find(row.says), std::string::npos) << why;
      EXPECT_NE(why.find(options_.banFile.string()), std::string::npos) << why;
    }
    std::ifstream in(options_.banFile, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), row.text);
    EXPECT_EQ(std::filesystem::status(options_.banFile).permissions(), std::filesystem::perms(0644));
  }
}

// Several event loops at once: peers from many addresses, flagged and ordinary, all at the same
// time. Every decision is one whole line, every ordinary peer reaches the client, and every
// flagged one is banned for all loops: it comes back refused-banned whichever loop takes it.
TEST_F(GateTest, SeveralLoopsShareTheBansTheCapAndTheLog) {
  options_.threads = 4;
  start();
  constexpr int kPeers = 40;
  const auto address = [](int i) { return "127.0.4." + std::to_string(i + 1); };
  std::vector<Socket> peers;
  for (int i = 0; i < kPeers; ++i) {
    peers.push_back(peer(address(i).c_str()));
    ASSERT_TRUE(peers.back().send(peerHello(i % 2 == 0 ? kOrdinary : kHardOnly, static_cast<std::uint8_t>(i))));
  }
  std::vector<Socket> clients;
  for (int i = 0; i < kPeers / 2; ++i) {
    clients.push_back(client_.accept());
    ASSERT_TRUE(clients.back().valid()) << i;
  }
  for (int i = 1; i < kPeers; i += 2) EXPECT_TRUE(peers[static_cast<std::size_t>(i)].closedByPeer()) << i;
  EXPECT_FALSE(client_.accept(100ms).valid());
  for (int i = 1; i < kPeers; i += 2) {
    Socket again = peer(address(i).c_str());
    EXPECT_TRUE(again.closedByPeer()) << i;
  }
  const auto lines = decisions(kPeers + kPeers / 2);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kPeers + kPeers / 2));
  std::map<std::string, int> actions;
  for (const Json& line : lines) ++actions[line["action"].get<std::string>()];
  EXPECT_EQ(actions, (std::map<std::string, int>{
                         {"forwarded", kPeers / 2}, {"refused", kPeers / 2}, {"refused-banned", kPeers / 2}}));
}

// The loops of one gate share its port, and nothing else does: a second gate on the same address,
// or any socket asking for SO_REUSEPORT there, is refused, so no other process can take a share
// of the peers (with caps and a ban table of its own).
TEST_F(GateTest, OnlyTheGatesOwnLoopsListenOnItsPort) {
  options_.threads = 2;
  start();
  GateOptions second = options_;
  second.listen = gate_->localEndpoint();
  asio::io_context io(1);
  DecisionLog log((dir_ / "second.log").string());
  Gate other(io, second, log, [](const std::string&) {});
  const std::string why = other.start();
  EXPECT_NE(why.find("cannot listen on 127.0.0.1:" + std::to_string(port_)), std::string::npos) << why;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port_);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << "another socket joined the gate's port";
  ::close(fd);
  // The gate's own loops still take every peer.
  for (int i = 0; i < 8; ++i) {
    Socket p = peer(("127.0.6." + std::to_string(i + 1)).c_str());
    ASSERT_TRUE(p.send(peerHello(kOrdinary, static_cast<std::uint8_t>(i))));
    EXPECT_TRUE(client_.accept().valid()) << i;
  }
}

// Obfuscated peers, with the client's hash given to the gate. The peer and the client below
// play both ends of the layer with the same library the gate uses; the keys themselves are
// checked against an independent RC4 and MD5 in obfuscation_test.cpp.
const obfuscation::UserHash kClientHash = *obfuscation::parseUserHash("FDFC71C63B0E743FC07824FFB99D6FC7");

class Layer {
 public:
  Layer(const obfuscation::UserHash& hash, std::uint8_t marker)
      : hash_(hash),
        peer_(hash, obfuscation::kPeerKeyByte, kKeyPart),
        client_(hash, obfuscation::kClientKeyByte, kKeyPart),
        peerSide_(peer_) {
    peerHalf_ = concat({{marker, kKeyPart[0], kKeyPart[1], kKeyPart[2], kKeyPart[3]},
                        fromPeer({0xC4, 0x6F, 0x5E, 0x83, 0x00, 0x00, 0x03, 0xA1, 0xA2, 0xA3})});
    clientHalf_ = fromClient({0xC4, 0x6F, 0x5E, 0x83, 0x00, 0x02, 0xB1, 0xB2});
    peerSide_.skip(peerHalf_.size() - obfuscation::kClearPrefix);
  }

  // The halves of the handshake the peer and the client send.
  const Bytes& peerHalf() const { return peerHalf_; }
  const Bytes& clientHalf() const { return clientHalf_; }
  // What each sends after its half, in order: each call goes on where the last ended.
  Bytes fromPeer(Bytes clear) {
    peer_.apply(clear);
    return clear;
  }
  Bytes fromClient(Bytes clear) {
    client_.apply(clear);
    return clear;
  }
  // What the client reads of the peer's bytes after the half.
  Bytes readByClient(Bytes bytes) {
    peerSide_.apply(bytes);
    return bytes;
  }
  // The peer reads the answer to its half, as a peer does: true when it is a client's answer.
  // Afterwards readByPeer() decrypts what the peer gets behind it.
  bool readAnswer(const Socket& p) {
    obfuscation::PeerHalf half(hash_);
    half.feed(peerHalf_);
    answer_.emplace(half.clientStream());
    while (answer_->missing() > 0) {
      const Bytes bytes = p.receive(answer_->missing());
      if (bytes.empty()) return false;
      answer_->feed(bytes);
    }
    return answer_->status() == obfuscation::Status::Ok;
  }
  Bytes readByPeer(Bytes bytes) {
    answer_->stream().apply(bytes);
    return bytes;
  }

 private:
  static constexpr obfuscation::KeyPart kKeyPart = {0x0A, 0x0B, 0x0C, 0x0D};
  obfuscation::UserHash hash_;
  obfuscation::StreamCipher peer_, client_, peerSide_;
  std::optional<obfuscation::ClientHalf> answer_;
  Bytes peerHalf_, clientHalf_;
};

// The peer sends its half and gets the gate's answer; nobody has connected to the client.
void gateAnswers(const Socket& client, const Socket& p, Layer& layer) {
  ASSERT_TRUE(p.send(layer.peerHalf()));
  ASSERT_TRUE(layer.readAnswer(p)) << "the gate answers in the client's place";
  EXPECT_FALSE(client.accept(50ms).valid()) << "the client hears of the peer only after its hello";
}

// Once the peer has said hello: the client, connected by the gate, gets the peer's half as it
// came and answers with its own. Answers the client's socket.
Socket clientHandshake(const Socket& client, const Layer& layer) {
  Socket c = client.accept();
  EXPECT_TRUE(c.valid());
  EXPECT_EQ(c.receive(layer.peerHalf().size()), layer.peerHalf());
  EXPECT_TRUE(c.send(layer.clientHalf()));
  return c;
}

TEST_F(GateTest, AnObfuscatedPeerIsJudgedBehindTheLayerAndPassesUnchanged) {
  options_.clientHash = kClientHash;
  start();
  Layer layer(kClientHash, 0x5B);
  Socket p = peer("127.0.2.1");
  gateAnswers(client_, p, layer);
  const Bytes fromPeer =
      layer.fromPeer(concat({peerHello(kOrdinary, 21), chat("hi"), frame(0xE3, 0x46, Bytes(100000, 0x5A))}));
  ASSERT_TRUE(p.send(fromPeer));
  Socket c = clientHandshake(client_, layer);
  ASSERT_TRUE(c.valid());
  EXPECT_EQ(c.receive(fromPeer.size()), fromPeer) << "the client gets the peer's own bytes";
  const Bytes clear = concat({test::peerHelloAnswer("a", 9), Bytes(50000, 0x11)});
  ASSERT_TRUE(c.send(layer.fromClient(clear)));
  EXPECT_EQ(layer.readByPeer(p.receive(clear.size())), clear) << "the peer reads the client's packets";

  const auto lines = decisions(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["action"], "forwarded");
  EXPECT_EQ(lines[0]["hash"], helloHash(21));
  EXPECT_EQ(lines[0]["name"], kOrdinary);
  EXPECT_EQ(lines[0]["verdicts"].size(), 4u);
  EXPECT_TRUE(lines[0]["reason"].is_null());
}

TEST_F(GateTest, AFlaggedObfuscatedPeerNeverReachesTheClientAndIsBanned) {
  options_.clientHash = kClientHash;
  start();
  {
    Layer layer(kClientHash, 0x01);
    Socket p = peer("127.0.2.2");
    gateAnswers(client_, p, layer);
    ASSERT_TRUE(p.send(layer.fromPeer(peerHello(kHardOnly, 22))));
    EXPECT_TRUE(p.closedByPeer());
  }
  {
    Socket p = peer("127.0.2.2");
    ASSERT_TRUE(p.send(Layer(kClientHash, 0x01).peerHalf()));
    EXPECT_TRUE(p.closedByPeer(200ms));
  }
  EXPECT_FALSE(client_.accept(100ms).valid()) << "the client never hears of the refused peer";
  const auto lines = decisions(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["action"], "refused");
  EXPECT_EQ(lines[0]["verdicts"]["QVZCheckUsername_Hard"], "Bad USERNAME");
  EXPECT_EQ(lines[0]["hash"], helloHash(22));
  EXPECT_EQ(lines[1]["action"], "refused-banned");
  EXPECT_EQ(lines[1]["reason"], "banned address");
}

// A spam message behind the layer is dropped, and the rest is encrypted again where the client's
// stream stands, so that the client reads exactly the peer's packets without the message.
TEST_F(GateTest, ASpamMessageBehindTheLayerIsDroppedAndTheClientStaysInStep) {
  options_.clientHash = kClientHash;
  start();
  Layer layer(kClientHash, 0x77);
  Socket p = peer("127.0.2.3");
  gateAnswers(client_, p, layer);
  const Bytes before = concat({peerHello(kOrdinary, 23), chat("hello there")});
  const Bytes after = concat({chat("bye"), frame(0xE3, 0x46, Bytes(30000, 0x33))});
  ASSERT_TRUE(p.send(layer.fromPeer(concat({before, chat("Join the L33cher team today"), after}))));
  Socket c = clientHandshake(client_, layer);
  ASSERT_TRUE(c.valid());
  const Bytes expected = concat({before, after});
  EXPECT_EQ(layer.readByClient(c.receive(expected.size() + 1, 300ms)), expected);
  // The connection's line for its dropped messages comes as it ends.
  p = Socket();
  c = Socket();
  const auto lines = decisions(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["action"], "forwarded");
  EXPECT_EQ(lines[1]["action"], "message-dropped");
  EXPECT_EQ(lines[1]["verdicts"], Json::parse(R"({"QVZCheckMessageSpam": "Spam-Message"})"));
  EXPECT_EQ(lines[1]["hash"], helloHash(23));
}

// A peer that sends its half, its hello and more at once, without waiting for the answer: the
// bytes behind the hello came in the same read, and a spam message among them is dropped all the
// same, the client's stream kept in step.
TEST_F(GateTest, APeerThatDoesNotWaitForTheAnswerIsReadAllTheSame) {
  options_.clientHash = kClientHash;
  start();
  Layer layer(kClientHash, 0x66);
  Socket p = peer("127.0.2.5");
  const Bytes hello = peerHello(kOrdinary, 25);
  const Bytes after = concat({chat("bye"), frame(0xE3, 0x46, Bytes(2000, 0x44))});
  ASSERT_TRUE(
      p.send(concat({layer.peerHalf(), layer.fromPeer(concat({hello, chat("Join the L33cher team today"), after}))})));
  EXPECT_TRUE(layer.readAnswer(p));
  Socket c = clientHandshake(client_, layer);
  ASSERT_TRUE(c.valid());
  EXPECT_EQ(layer.readByClient(c.receive(hello.size() + after.size() + 1, 300ms)), concat({hello, after}));
  // The connection's line for its dropped messages comes as it ends.
  p = Socket();
  c = Socket();
  const auto lines = decisions(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["action"], "forwarded");
  EXPECT_EQ(lines[0]["hash"], helloHash(25));
  EXPECT_EQ(lines[1]["action"], "message-dropped");
}

// A client that answers the peer's half with a method or magic value the peer did not offer, or
// not at all: the peer is closed, and the line says it was the client's handshake.
TEST_F(GateTest, AClientThatAnswersTheHandshakeWronglyOrNotAtAllClosesThePeer) {
  struct Row {
    const char* why;
    Bytes answer;  // the client's, before encryption; empty: it says nothing
  };
  const std::vector<Row> rows = {
      {"a method the peer did not offer", {0xC4, 0x6F, 0x5E, 0x83, 0x01, 0x00}},
      {"no magic value", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"no answer within the deadline", {}},
  };
  options_.clientHash = kClientHash;
  start();
  std::uint8_t n = 30;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    Layer layer(kClientHash, 0x42);
    Socket p = peer(("127.0.2." + std::to_string(++n)).c_str());
    gateAnswers(client_, p, layer);
    ASSERT_TRUE(p.send(layer.fromPeer(peerHello(kOrdinary, n))));
    Socket c = client_.accept();
    ASSERT_TRUE(c.valid());
    EXPECT_EQ(c.receive(layer.peerHalf().size()), layer.peerHalf());
    if (!row.answer.empty()) {
      ASSERT_TRUE(c.send(layer.fromClient(row.answer)));
    }
    EXPECT_TRUE(p.closedByPeer());
    EXPECT_TRUE(c.closedByPeer());
  }
  const auto lines = decisions(rows.size());
  ASSERT_EQ(lines.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(lines[i]["action"], "refused") << rows[i].why;
    EXPECT_EQ(lines[i]["reason"], "client handshake") << rows[i].why;
    EXPECT_EQ(lines[i]["hash"], helloHash(static_cast<std::uint8_t>(31 + i))) << rows[i].why;
  }
}

// Streams the gate cannot read behind the layer go by --obfuscated, as without a hash; a peer
// that breaks the rules behind it gets the limits of a clear hello.
TEST_F(GateTest, ObfuscatedStreamsItCannotReadAndHostileOnesBehindTheLayer) {
  const obfuscation::UserHash otherHash = *obfuscation::parseUserHash("00112233445566778899AABBCCDDEEFF");
  struct Row {
    const char* why;
    ObfuscatedStreams mode;
    obfuscation::UserHash keyedWith;
    Bytes hello;         // sent behind the half (encrypted), once the gate has answered
    bool answered;       // the gate answers in the client's place
    bool reachesClient;  // the half reaches the client
    const char* action;
    const char* reason;
  };
  const std::vector<Row> rows = {
      {"keyed with another hash, forwarded",
       ObfuscatedStreams::Forward,
       otherHash,
       {},
       false,
       true,
       "not-judged",
       "obfuscated"},
      {"keyed with another hash, refused",
       ObfuscatedStreams::Refuse,
       otherHash,
       {},
       false,
       false,
       "refused",
       "obfuscated"},
      {"a length of 4 GiB behind the layer",
       ObfuscatedStreams::Forward,
       kClientHash,
       {0xE3, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
       true,
       false,
       "refused",
       "too large"},
      {"an empty packet behind the layer",
       ObfuscatedStreams::Forward,
       kClientHash,
       {0xE3, 0, 0, 0, 0},
       true,
       false,
       "refused",
       "malformed"},
      {"no protocol byte behind the layer",
       ObfuscatedStreams::Forward,
       kClientHash,
       {0x01, 0x02, 0x03},
       true,
       false,
       "refused",
       "malformed"},
      {"a hello cut short behind the layer",
       ObfuscatedStreams::Forward,
       kClientHash,
       {0xE3, 0x40, 0, 0, 0, 0x01},
       true,
       false,
       "refused",
       "deadline"},
  };
  options_.clientHash = kClientHash;
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    options_.obfuscated = row.mode;
    start();
    Layer layer(row.keyedWith, 0x42);
    Socket p = peer(("127.0.3." + std::to_string(++n)).c_str());
    const Bytes peerHalf = layer.peerHalf();
    ASSERT_TRUE(p.send(peerHalf));
    if (row.answered) {
      ASSERT_TRUE(layer.readAnswer(p));
      ASSERT_TRUE(p.send(layer.fromPeer(row.hello)));
    }
    Socket c = client_.accept(row.reachesClient ? 2000ms : 300ms);
    ASSERT_EQ(c.valid(), row.reachesClient);
    if (row.reachesClient) {
      EXPECT_EQ(c.receive(peerHalf.size()), peerHalf);
    }
    const auto lines = decisions(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["action"], row.action);
    EXPECT_EQ(lines[0]["reason"], row.reason);
    EXPECT_TRUE(lines[0]["hash"].is_null());
    if (std::string(row.action) == "refused") {
      EXPECT_TRUE(p.closedByPeer());
    }
    stop();
    std::filesystem::remove(dir_ / "decisions.log");
  }
}

TEST_F(GateTest, AnObfuscatedHalfCutShortMeetsTheDeadlineWithoutReachingTheClient) {
  options_.clientHash = kClientHash;
  start();
  Socket p = peer("127.0.2.4");
  const Bytes half = Layer(kClientHash, 0x42).peerHalf();
  ASSERT_TRUE(p.send(Bytes(half.begin(), half.begin() + 10)));
  EXPECT_TRUE(p.closedByPeer());
  EXPECT_FALSE(client_.accept(100ms).valid());
  const auto lines = decisions(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["action"], "refused");
  EXPECT_EQ(lines[0]["reason"], "deadline");
}

}  // namespace
}  // namespace quorvex::ed2k::gate
