// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "protocol/json_line.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quorvex::ed2k {
namespace {

TEST(JsonLine, WritesTheFieldsQuorvexCheckReads) {
  PeerRecord record;
  record.name = std::u16string(u"\"q\\\u00E6\0\x01\U0001F600", 8);
  record.hash = parseHexUserHash("00112233445566778899AABBCCDDEEFF");
  record.mod = u"mod";
  record.version = "aMule v2.3.3";
  record.helloTags = {1, 17, 251};
  record.infoTags = std::vector<std::int32_t>{};
  record.messages = {u"hi", u"\u20AC"};
  std::string line;
  appendJsonLine(line, record, {"10.0.0.5:4662", "2026-12-24T17:00:00.000001Z", "hello", "a.pcap#1"});
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
  // Control characters travel as escapes; the rest as UTF-8.
  EXPECT_NE(line.find(R"("name":"\"q\\)"
                      "\xC3\xA6"
                      R"(\u0000\u0001)"
                      "\xF0\x9F\x98\x80\""),
            std::string::npos)
      << line;

  const auto json = nlohmann::json::parse(line);
  EXPECT_EQ(json["peer"], "10.0.0.5:4662");
  EXPECT_EQ(json["time"], "2026-12-24T17:00:00.000001Z");
  EXPECT_EQ(json["packet"], "hello");
  EXPECT_EQ(json["id"], "a.pcap#1");
  EXPECT_EQ(json["name"], std::string("\"q\\\xC3\xA6\0\x01\xF0\x9F\x98\x80", 11));
  EXPECT_EQ(json["hash"], "00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(json["mod"], "mod");
  EXPECT_EQ(json["version"], "aMule v2.3.3");
  EXPECT_EQ(json["hello_tags"], nlohmann::json::parse("[1,17,251]"));
  EXPECT_EQ(json["info_tags"], nlohmann::json::array());
  EXPECT_EQ(json["messages"], nlohmann::json::parse(R"(["hi","\u20ac"])"));
}

TEST(JsonLine, LeavesOutWhatThePeerDidNotSend) {
  PeerRecord record;
  record.hash = parseHexUserHash("00112233445566778899AABBCCDDEEFF");
  std::string line;
  appendJsonLine(line, record, {});
  EXPECT_EQ(line, R"({"hash":"00112233445566778899AABBCCDDEEFF","mod":"","version":"","hello_tags":[]})"
                  "\n");
}

TEST(JsonLine, ALoneSurrogateStaysOneCodeUnit) {
  PeerRecord record;
  record.name = std::u16string{u'a', char16_t{0xD800}, u'b', char16_t{0xDC00}};
  std::string line;
  appendJsonLine(line, record, {});
  EXPECT_NE(line.find(R"("name":"a\ud800b\udc00")"), std::string::npos) << line;
}

}  // namespace
}  // namespace quorvex::ed2k
