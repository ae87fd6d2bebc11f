// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Bans as elements of an nftables set, in a network namespace of the test's own (root only).
#include "firewall/nft_set.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "firewall/ban_forwarder.h"
#include "gate_support.h"

namespace quorvex::ed2k::firewall {
namespace {

using namespace std::chrono_literals;

using test::shell;

class NftSetTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Everything from here on, nft's own commands too, sees only this namespace's firewall.
    isolated_ = ::geteuid() == 0 && ::unshare(CLONE_NEWNET) == 0;
  }
  void SetUp() override {
    if (!isolated_) GTEST_SKIP() << "needs root and a network namespace of its own";
    shell("nft flush ruleset");
    shell("nft add table ip quorvex_gate");
    shell("nft add set ip quorvex_gate banned '{ type ipv4_addr; flags timeout; }'");
    shell("nft add set ip quorvex_gate plain '{ type ipv4_addr; }'");
    shell("nft add set ip quorvex_gate ports '{ type inet_service; flags timeout; }'");
    shell("nft add set ip quorvex_gate pairs '{ type ipv4_addr . inet_service; flags timeout; }'");
    shell("nft add set ip quorvex_gate timeouts '{ type ipv4_addr; comment \"flags timeout\"; }'");
  }
  static std::string elements() { return shell("nft list set ip quorvex_gate banned"); }

  static bool isolated_;
};
bool NftSetTest::isolated_ = false;

TEST_F(NftSetTest, BansComeAndGoWithTheirTimeLeft) {
  std::string why;
  auto set = NftSet::open({"ip", "quorvex_gate", "banned"}, why);
  ASSERT_TRUE(set) << why;
  EXPECT_TRUE(set->holdsV4());
  EXPECT_EQ(set->add("10.0.0.4", 3600s), "");
  EXPECT_NE(elements().find("10.0.0.4 timeout 1h"), std::string::npos) << elements();
  EXPECT_EQ(set->add("10.0.0.4", 2h), "") << "a ban given again takes its new time";
  EXPECT_NE(elements().find("10.0.0.4 timeout 2h"), std::string::npos) << elements();
  EXPECT_EQ(set->add("10.0.0.5", 0s), "") << "a ban without end";
  EXPECT_EQ(set->add("10.0.0.6", kLongestTimeout + 1s), "");
  EXPECT_EQ(set->add("2001:db8::1", 1h), "") << "another family's address is passed over";
  const std::string listed = elements();
  EXPECT_NE(listed.find("10.0.0.5,"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("2001:db8::1"), std::string::npos) << listed;
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(set->remove("10.0.0.4"), "") << "removing what is not there is fine, round " << round;
  }
  EXPECT_EQ(elements().find("10.0.0.4"), std::string::npos) << elements();
}

// The changes are made on the forwarder's thread, in the order given, each with the time its ban
// has left then; a ban already over is passed over; a full queue drops changes and counts them.
TEST_F(NftSetTest, AForwarderMakesTheChangesInTheirOrderAndDropsWhatItHasNoRoomFor) {
  const auto now = std::chrono::system_clock::now();
  std::vector<std::string> said;
  std::mutex saying;
  const auto say = [&](const std::string& m) {
    const std::lock_guard hold(saying);
    said.push_back(m);
  };
  {
    std::string why;
    auto set = NftSet::open({"ip", "quorvex_gate", "banned"}, why);
    ASSERT_TRUE(set) << why;
    BanForwarder forwarder(std::move(*set), say);
    forwarder.add("10.0.0.7", now + 1h);
    forwarder.add("10.0.0.8", now + 2h);
    forwarder.remove("10.0.0.7");
    forwarder.add("10.0.0.9", now - 1s);
    ASSERT_TRUE(forwarder.flush(5s));
    const std::string listed = elements();
    EXPECT_NE(listed.find("10.0.0.8 timeout 2h expires"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("10.0.0.7"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("10.0.0.9"), std::string::npos) << listed;
    const BanForwarder::Counts counts = forwarder.counts();
    EXPECT_EQ(counts.made, 3u);
    EXPECT_EQ(counts.refused + counts.dropped, 0u);
  }
  std::string why;
  auto set = NftSet::open({"ip", "quorvex_gate", "banned"}, why);
  ASSERT_TRUE(set) << why;
  BanForwarder forwarder(std::move(*set), say, 2);
  constexpr int kChanges = 200;
  for (int i = 0; i < kChanges; ++i) forwarder.add("10.0.1." + std::to_string(i), now + 1h);
  ASSERT_TRUE(forwarder.flush(10s));
  const BanForwarder::Counts counts = forwarder.counts();
  EXPECT_EQ(counts.made + counts.dropped, std::uint64_t{kChanges});
  EXPECT_GT(counts.dropped, 0u) << "two places for 200 changes given at once";
  const std::lock_guard hold(saying);
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said.front(), "--nft-set: the firewall is behind, bans are not all handed to it");
}

// Addresses of this host never go into the set (a ban of one would cut the host off from itself),
// nor those the forwarder is told to keep out (the gate's allow list); the others do.
TEST_F(NftSetTest, AForwarderKeepsThisHostsAddressesAndTheAllowedOnesOut) {
  ASSERT_EQ(shell("ip link set lo up && ip addr add 10.77.0.1/32 dev lo"), "");
  std::string why;
  auto set = NftSet::open({"ip", "quorvex_gate", "banned"}, why);
  ASSERT_TRUE(set) << why;
  BanForwarder forwarder(std::move(*set), {}, BanForwarder::kDefaultCapacity,
                         [](std::string_view address) { return address == "10.0.0.50"; });
  const auto until = std::chrono::system_clock::now() + 1h;
  for (const char* address : {"127.0.0.1", "127.8.9.10", "10.77.0.1", "10.0.0.50", "10.0.0.51"})
    forwarder.add(address, until);
  forwarder.addInForce({{"127.0.0.2", until}, {"10.77.0.1", until}, {"10.0.0.52", until}});
  ASSERT_TRUE(forwarder.flush(5s));
  const std::string listed = elements();
  for (const char* out : {"127.0.0.1", "127.8.9.10", "10.77.0.1", "10.0.0.50", "127.0.0.2"})
    EXPECT_EQ(listed.find(std::string(out) + " "), std::string::npos) << out << " is in\n" << listed;
  for (const char* in : {"10.0.0.51 ", "10.0.0.52 "}) EXPECT_NE(listed.find(in), std::string::npos) << listed;
  EXPECT_EQ(forwarder.counts().keptOut, 6u);
  EXPECT_EQ(forwarder.counts().made, 2u);
}

// The bans in force at start, a million of them, all reach the set: none is dropped for want of
// room in the queue, and the new changes given meanwhile come after them.
TEST_F(NftSetTest, AMillionBansInForceAllReachTheSet) {
  constexpr int kBans = 1'000'000;
  const auto until = std::chrono::system_clock::now() + 2h;
  std::vector<std::pair<std::string, std::chrono::system_clock::time_point>> bans;
  bans.reserve(kBans);
  for (int i = 0; i < kBans; ++i) {
    bans.emplace_back(
        "10." + std::to_string(1 + (i >> 16)) + "." + std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255),
        until);
  }
  std::vector<std::string> said;
  std::mutex saying;
  std::string why;
  auto set = NftSet::open({"ip", "quorvex_gate", "banned"}, why);
  ASSERT_TRUE(set) << why;
  BanForwarder forwarder(
      std::move(*set),
      [&](const std::string& m) {
        const std::lock_guard hold(saying);
        said.push_back(m);
      },
      2);
  forwarder.addInForce(std::move(bans));
  forwarder.remove("10.1.0.7");  // lifted since: after its ban
  ASSERT_TRUE(forwarder.flush(300s));
  const BanForwarder::Counts counts = forwarder.counts();
  EXPECT_EQ(counts.made, std::uint64_t{kBans} + 1);
  EXPECT_EQ(counts.dropped + counts.refused, 0u);
  EXPECT_LT(counts.batches, std::uint64_t{kBans} / 100) << "handed over in batches";
  const std::string listed = shell("nft list set ip quorvex_gate banned | grep -o ' timeout ' | wc -l");
  EXPECT_EQ(std::stoul(listed), std::size_t{kBans} - 1) << "every ban but the lifted one in the set";
  EXPECT_EQ(shell("nft get element ip quorvex_gate banned '{ 10.1.0.7 }' >/dev/null 2>&1 && echo there"), "");
  const std::lock_guard hold(saying);
  EXPECT_EQ(said, std::vector<std::string>{"--nft-set: the 1000000 bans in force at start are handed to the firewall"});
}

TEST_F(NftSetTest, OnlyAnAddressGoesIntoACommand) {
  std::string why;
  auto set = NftSet::open({"ip", "quorvex_gate", "banned"}, why);
  ASSERT_TRUE(set) << why;
  for (const char* text : {"10.0.0.4 }; flush ruleset; add element ip quorvex_gate banned { 10.0.0.9", "",
                           "host.example", "10.0.0.256", "10.0.0.4\n"}) {
    EXPECT_EQ(set->add(text, 1h).rfind("not an address", 0), 0u) << text;
    EXPECT_EQ(set->remove(text).rfind("not an address", 0), 0u) << text;
  }
  EXPECT_NE(shell("nft list ruleset").find("set plain"), std::string::npos) << "the ruleset is untouched";
}

TEST_F(NftSetTest, RefusesASetItCannotUse) {
  const struct {
    NftSetName name;
    const char* why;
  } rows[] = {
      {{"bridge", "quorvex_gate", "banned"}, "--nft-set: the family is ip, ip6 or inet, not bridge"},
      {{"ip", "quorvex gate", "banned"}, "--nft-set: not an nftables name: quorvex gate"},
      {{"ip", "quorvex_gate", "banned;flush"}, "--nft-set: not an nftables name: banned;flush"},
      {{"ip", "quorvex_gate", "gone"}, "--nft-set ip quorvex_gate gone: Error: No such file or directory"},
      {{"ip", "quorvex_gate", "plain"},
       "--nft-set ip quorvex_gate plain: the set needs the timeout flag (flags timeout)"},
      {{"ip", "quorvex_gate", "ports"},
       "--nft-set ip quorvex_gate ports: the set holds no addresses (type ipv4_addr or ipv6_addr), but inet_service"},
      {{"ip", "quorvex_gate", "pairs"},
       "--nft-set ip quorvex_gate pairs: the set holds no addresses (type ipv4_addr or ipv6_addr), but ipv4_addr . "
       "inet_service"},
      {{"ip", "quorvex_gate", "timeouts"},
       "--nft-set ip quorvex_gate timeouts: the set needs the timeout flag (flags timeout)"},
  };
  for (const auto& row : rows) {
    std::string why;
    EXPECT_FALSE(NftSet::open(row.name, why)) << row.why;
    EXPECT_EQ(why.substr(0, std::string_view(row.why).size()), row.why);
  }
}

}  // namespace
}  // namespace quorvex::ed2k::firewall
