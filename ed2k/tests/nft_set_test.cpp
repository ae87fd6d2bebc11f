// Bans as elements of an nftables set, in a network namespace of the test's own (root only).
#include "firewall/nft_set.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <string>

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
       "--nft-set ip quorvex_gate ports: the set holds no addresses (type ipv4_addr or ipv6_addr)"},
  };
  for (const auto& row : rows) {
    std::string why;
    EXPECT_FALSE(NftSet::open(row.name, why)) << row.why;
    EXPECT_EQ(why.substr(0, std::string_view(row.why).size()), row.why);
  }
}

}  // namespace
}  // namespace quorvex::ed2k::firewall
