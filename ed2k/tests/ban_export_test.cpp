// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The bans written for a client's IP filter, for nft and as a plain list.
#include "bans/ban_export.h"

#include <gtest/gtest.h>

#include "firewall/nft_text.h"

namespace quorvex::ed2k::bans {
namespace {

// Exports one small ban list in each format and checks both the text and the number of bans left
// out, then checks the format names and the nft text helpers. Times are relative to a fixed now,
// so the expected timeouts do not depend on the clock.
constexpr std::int64_t kNow = 1'800'000'000;

// The mix of IPv4, IPv6 and hash entries gives the address formats something to skip. The comma
// and line feed in the second reason must come out as spaces in the IP filter, where they would
// split a field or line.
const std::vector<ExportedBan> kBans = {
    {"10.0.0.5", kNow + 3600, "Bad USERNAME"},
    {"192.168.100.1", kForever, "Fake, or worse\n"},
    {"2001:db8::7", kNow + 60, "Bad USERNAME"},
    {"374425DDE00EF3E6E578E5BC24CE6FDC", kNow + 60, "Bad USERNAME"},
    {"10.0.0.9", kNow, "ended"},  // ends now: not exported
};

TEST(BanExport, EachFormatHoldsWhatItCan) {
  const struct {
    ExportFormat format;
    ExportTarget target;
    std::string out;
    std::size_t skipped;
  } rows[] = {
      {ExportFormat::Plain, {}, "10.0.0.5\n192.168.100.1\n2001:db8::7\n374425DDE00EF3E6E578E5BC24CE6FDC\n", 0},
      {ExportFormat::IpFilter,
       {},
       "010.000.000.005 - 010.000.000.005 , 000 , Quorvex: Bad USERNAME\n"
       "192.168.100.001 - 192.168.100.001 , 000 , Quorvex: Fake  or worse \n",
       2},
      {ExportFormat::Nft,
       {},
       "add element ip quorvex_gate banned { 10.0.0.5 timeout 3600s }\n"
       "add element ip quorvex_gate banned { 192.168.100.1 }\n",
       2},
      {ExportFormat::Nft, {"ip6", "filter", "bad6"}, "add element ip6 filter bad6 { 2001:db8::7 timeout 60s }\n", 3},
  };
  for (const auto& row : rows) {
    // No row expects 99, so a call that leaves the count unset fails.
    std::size_t skipped = 99;
    EXPECT_EQ(exportBans(kBans, row.format, kNow, row.target, skipped), row.out);
    EXPECT_EQ(skipped, row.skipped);
  }
}

TEST(BanExport, FormatNames) {
  EXPECT_EQ(exportFormat("plain"), ExportFormat::Plain);
  EXPECT_EQ(exportFormat("ipfilter"), ExportFormat::IpFilter);
  EXPECT_EQ(exportFormat("nft"), ExportFormat::Nft);
  EXPECT_EQ(exportFormat("NFT"), std::nullopt);
}

TEST(NftText, TimeoutsNamesAndAddresses) {
  using namespace std::chrono_literals;
  using firewall::AddressFamily;
  EXPECT_EQ(firewall::nftTimeout(1s), "1s");
  EXPECT_EQ(firewall::nftTimeout(86400s), "1d");
  EXPECT_EQ(firewall::nftTimeout(86401s), "1d1s");
  // 1157 days are 99964800 seconds, which leaves 35200; the rest stays in seconds, without hours
  // or minutes.
  EXPECT_EQ(firewall::nftTimeout(100000000s), "1157d35200s");
  EXPECT_TRUE(firewall::isNftName("quorvex_gate"));
  for (const char* name : {"", "1table", "a b", "a;b", "a}"}) EXPECT_FALSE(firewall::isNftName(name)) << name;
  EXPECT_EQ(firewall::addressFamily("10.0.0.5"), AddressFamily::V4);
  EXPECT_EQ(firewall::addressFamily("2001:db8::7"), AddressFamily::V6);
  // The whole text must be an address: a trailing brace or line feed is enough to refuse it.
  for (const char* text : {"", "10.0.0.256", "10.0.0.5 }", "host.example", "10.0.0.5\n"}) {
    EXPECT_EQ(firewall::addressFamily(text), AddressFamily::None) << text;
  }
}

}  // namespace
}  // namespace quorvex::ed2k::bans
