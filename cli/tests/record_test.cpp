#include "record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex::cli {
namespace {

TEST(Record, ReadsEveryField) {
  Record r;
  const auto error = parseRecord(R"({"name":"nova","hash":"3F9A","mod":"Lumen 2.1","version":"zKavo v0.50a",)"
                                 R"("hello_tags":[1,-17,2147483647,-2147483648],"info_tags":[],"messages":["hi",""]})",
                                 r);
  ASSERT_FALSE(error) << *error;
  EXPECT_EQ(r.name, u"nova");
  EXPECT_EQ(r.hash, u"3F9A");
  EXPECT_EQ(r.mod, u"Lumen 2.1");
  EXPECT_EQ(r.version, u"zKavo v0.50a");
  EXPECT_EQ(r.helloTags, (std::vector<std::int32_t>{1, -17, 2147483647, -2147483647 - 1}));
  ASSERT_TRUE(r.infoTags);
  EXPECT_TRUE(r.infoTags->empty());
  EXPECT_EQ(r.messages, (std::vector<std::u16string>{u"hi", u""}));
}

TEST(Record, AbsentNullAndUnknownFields) {
  Record r;
  // Unknown fields are skipped whatever they hold, also when they hold the names of known ones.
  ASSERT_FALSE(
      parseRecord(R"({"ip":"192.0.2.7","seen":{"name":5,"x":[1,[2,{"mod":null}]]},"name":null,"hash":"A1"})", r));
  EXPECT_FALSE(r.name);
  EXPECT_EQ(r.hash, u"A1");
  EXPECT_FALSE(r.mod);
  EXPECT_FALSE(r.helloTags);
  EXPECT_FALSE(r.messages);
  ASSERT_FALSE(parseRecord("{}", r));
  EXPECT_FALSE(r.hash);  // nothing is left over from the previous record
}

TEST(Record, RepeatedFieldReplacesTheEarlierValue) {
  Record r;
  ASSERT_FALSE(parseRecord(R"({"hello_tags":[1,2],"name":"a","hello_tags":[3],"name":"b"})", r));
  EXPECT_EQ(r.helloTags, (std::vector<std::int32_t>{3}));
  EXPECT_EQ(r.name, u"b");
}

// UTF-8 becomes the exact UTF-16 code units, escapes included.
TEST(Record, TextsBecomeExactUtf16) {
  struct Case {
    std::string json;
    std::u16string name;
  };
  const std::vector<Case> cases = {
      {R"({"name":"J\u00f6rg"})", u"J\u00f6rg"},
      {"{\"name\":\"J\xC3\xB6rg\"}", u"J\u00f6rg"},
      {"{\"name\":\"\xE2\x82\xAC\xC2\xAB\"}", u"\u20AC\u00AB"},  // three- and two-byte forms
      {"{\"name\":\"\xF0\x9F\x8E\xB5\"}", u"\xD83C\xDFB5"},      // a surrogate pair
      {R"({"name":"\ud83c\udfb5"})", u"\xD83C\xDFB5"},           // the same as escapes
      {R"({"name":"a\u0000b"})", std::u16string(u"a\0b", 3)},    // an inner NUL is kept
      {R"({"name":"\u0001\u001f\"\\\/"})", u"\u0001\u001f\"\\/"},
  };
  for (const Case& c : cases) {
    Record r;
    const auto error = parseRecord(c.json, r);
    ASSERT_FALSE(error) << c.json << ": " << *error;
    EXPECT_EQ(r.name, c.name) << c.json;
  }
}

TEST(Record, BadLinesSayWhy) {
  struct Case {
    std::string line;
    std::string reason;  // a part of the message
  };
  const std::vector<Case> cases = {
      {"not json", "not valid JSON"},
      {"{'name':'a'}", "not valid JSON"},
      {R"({"name":"a\x"})", "not valid JSON"},
      {"{\"name\":\"a\tb\"}", "not valid JSON"},  // a raw tab inside a string
      {R"({"name":"a")", "not valid JSON"},
      {R"({"name":"a"} {"name":"b"})", "not valid JSON"},
      {R"(["name","a"])", "a record must be a JSON object"},
      {R"("peer")", "a record must be a JSON object"},
      {R"({"name":5})", "field \"name\" must be a string"},
      {R"({"hash":["A1"]})", "field \"hash\" must be a string"},
      {R"({"mod":{"x":1}})", "field \"mod\" must be a string"},
      {R"({"version":true})", "field \"version\" must be a string"},
      {R"({"hello_tags":5})", "field \"hello_tags\" must be an array of integers"},
      {R"({"hello_tags":["18"]})", "field \"hello_tags\" must be an array of integers"},
      {R"({"info_tags":[[18]]})", "field \"info_tags\" must be an array of integers"},
      {R"({"info_tags":[null]})", "field \"info_tags\" must be an array of integers"},
      {R"({"hello_tags":[18.5]})", "field \"hello_tags\" holds 18.5, not a 32-bit integer"},
      {R"({"hello_tags":[1e3]})", "field \"hello_tags\" holds 1000.0, not a 32-bit integer"},
      {R"({"hello_tags":[2147483648]})", "field \"hello_tags\" holds 2147483648, outside the 32-bit range"},
      {R"({"info_tags":[-2147483649]})", "field \"info_tags\" holds -2147483649, outside the 32-bit range"},
      {R"({"hello_tags":[18446744073709551615]})", "holds 18446744073709551615, outside the 32-bit range"},
      {R"({"hello_tags":[99999999999999999999999]})", "a number that is malformed or too large to read"},
      {R"({"messages":"hi"})", "field \"messages\" must be an array of strings"},
      {R"({"messages":["hi",7]})", "field \"messages\" must be an array of strings"},
      {"{\"name\":\"ab\xFF\"}", "not valid UTF-8 at column 12"},
      {"{\"name\":\"\xC3\"}", "not valid UTF-8"},          // cut sequence
      {"{\"name\":\"\xC0\xAF\"}", "not valid UTF-8"},      // overlong form
      {"{\"name\":\"\xED\xA0\x80\"}", "not valid UTF-8"},  // an encoded surrogate
      {R"({"name":"\ud800"})", "not valid JSON"},          // a lone surrogate escape
  };
  for (const Case& c : cases) {
    Record r;
    const auto error = parseRecord(c.line, r);
    ASSERT_TRUE(error) << c.line;
    EXPECT_NE(error->find(c.reason), std::string::npos) << c.line << " gave: " << *error;
    EXPECT_FALSE(r.name || r.hash || r.mod || r.version || r.helloTags || r.infoTags || r.messages)
        << "a bad line leaves no half record: " << c.line;
  }
}

TEST(Record, BlankLines) {
  EXPECT_TRUE(isBlank(""));
  EXPECT_TRUE(isBlank(" \t\r"));
  EXPECT_FALSE(isBlank(" {} "));
}

}  // namespace
}  // namespace quorvex::cli
