// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "record.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace quorvex::cli {
namespace {

// Runs parseRecord over JSON text held in string literals and compares the Record it fills, the
// message it returns and the warnings it leaves with expected values. An empty result means
// success, so a test asserts on that first and reads the fields afterwards. Most tests loop over a
// table of cases and print the offending line on failure. One test instead makes thousands of
// damaged lines and compares the verdict on each with nlohmann::json. Some tests pass the same
// Record twice, which fixes that a call clears what an earlier one stored.
TEST(Record, ReadsEveryField) {
  Record r;
  const auto error = parseRecord(R"({"name":"nova","hash":"3F9A","mod":"Lumen 2.1","version":"zKavo v0.50a",)"
                                 R"("hello_tags":[1,-17,2147483647,-2147483648],"info_tags":[],"messages":["hi",""]})",
                                 r);
  // The streamed operand is evaluated just when the assertion fails, and then error holds a
  // message, so *error never touches an empty optional.
  ASSERT_FALSE(error) << *error;
  EXPECT_EQ(r.name, u"nova");
  EXPECT_EQ(r.hash, u"3F9A");
  EXPECT_EQ(r.mod, u"Lumen 2.1");
  EXPECT_EQ(r.version, u"zKavo v0.50a");
  // The minimum is written as a subtraction because 2147483648 does not fit a 32-bit int; this way
  // the whole expression stays an int.
  EXPECT_EQ(r.helloTags, (std::vector<std::int32_t>{1, -17, 2147483647, -2147483647 - 1}));
  // An empty array is present but empty, unlike an absent field, which leaves the optional unset.
  // The assertion must come first, since the next line dereferences it.
  ASSERT_TRUE(r.infoTags);
  EXPECT_TRUE(r.infoTags->empty());
  EXPECT_EQ(r.messages, (std::vector<std::u16string>{u"hi", u""}));
}

TEST(Record, AbsentNullAndUnknownFields) {
  Record r;
  // Unknown fields are skipped whatever they hold, also when they hold the names of known ones.
  ASSERT_FALSE(
      parseRecord(R"({"ip":"192.0.2.7","seen":{"name":5,"x":[1,[2,{"mod":null}]]},"name":null,"hash":"A1"})", r));
  // A null counts as absent: it is neither an error nor an empty text.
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
  // The later array replaces the earlier one and is not appended to it, which would give 1, 2, 3.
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
  // Number cases differ by how the value is read: 1e3 is a whole number but its exponent makes it
  // a floating one, hence 1000.0 in the message; 18446744073709551615 still fits 64 unsigned bits
  // and is refused for its range, while the 23-digit one cannot be read at all. Columns count
  // bytes from 1: in the \xFF case the opening quote of the value is 9, a is 10, b is 11 and the
  // bad byte 12.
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
    // Several cases fail after a good value has been read, such as the second object following
    // {"name":"a"} or the 7 after "hi", so this holds only if those values are dropped again.
    EXPECT_FALSE(r.name || r.hash || r.mod || r.version || r.helloTags || r.infoTags || r.messages)
        << "a bad line leaves no half record: " << c.line;
  }
}

// Fields that are not read are checked as JSON and nothing more: any valid number will do.
TEST(Record, UnreadFieldsTakeAnyValidJson) {
  // The numbers are chosen to overflow: the first is 2^64, one more than an unsigned 64-bit
  // integer holds, and 1e400 is beyond a double. In a tag array such a number is an error; here it
  // must not be.
  const std::vector<std::string> lines = {
      R"({"x":18446744073709551616,"name":"Ketamine"})",
      R"({"x":-99999999999999999999999999,"name":"Ketamine"})",
      R"({"x":1e400,"y":[1.5e-999,{"z":123456789012345678901234567890}],"name":"Ketamine"})",
      R"({"seen":{"hello_tags":["not","tags"]},"name":"Ketamine"})",
  };
  for (const std::string& line : lines) {
    Record r;
    const auto error = parseRecord(line, r);
    EXPECT_FALSE(error) << line << ": " << *error;
    EXPECT_EQ(r.name, u"Ketamine") << line;
  }
}

// A syntax error says where it is: the column of the byte at which the line stops being JSON.
TEST(Record, SyntaxErrorsGiveTheColumn) {
  struct Case {
    std::string line;
    std::string reason;
  };
  // A wrong word or number is reported where it begins, not where it goes wrong: nulll starts at
  // column 6 though its extra l is at 10. Likewise the bad escape is given at the string's opening
  // quote, 9, but the raw tab at its own place, 11.
  const std::vector<Case> cases = {
      {R"({"name":"a" "hash":"b"})",
       "not valid JSON: a comma, colon, brace or bracket is missing or out of place at column 13"},
      {R"({"name":"a",})", "at column 13"},
      {R"({"name" "a"})", "at column 9"},
      {R"({"x":[1 2],"name":"a"})", "at column 9"},
      {R"({"x":tru,"name":"a"})",
       "not valid JSON: a value that is no string, number, object, array, true, false or null at column 6"},
      {R"({"x":nulll})", "at column 6"},
      {R"({"x":01})", "not valid JSON: a malformed number at column 6"},
      {R"({"hello_tags":[1,2.]})", "not valid JSON: a malformed number at column 18"},
      {R"({"name":"a\x"})", "not valid JSON: a string holds a bad escape at column 9"},
      {"{\"name\":\"a\tb\"}", "not valid JSON: a string holds an unescaped control character at column 11"},
      {R"({"name":"a"} x)", "at column 14"},
      {R"({"name":"a"}})", "at column 13"},
      {R"({"name":"a")", "not valid JSON: an object or array is not closed"},
  };
  for (const Case& c : cases) {
    Record r;
    const auto error = parseRecord(c.line, r);
    ASSERT_TRUE(error) << c.line;
    EXPECT_NE(error->find(c.reason), std::string::npos) << c.line << " gave: " << *error;
  }
}

// The parser walks the line its own way; whether a line is JSON at all must still be what an
// independent parser says. Every line here and every one-byte change of it is tried.
TEST(Record, RejectsJustTheLinesThatAreNotJson) {
  const std::vector<std::string> seeds = {
      R"({"name":"a\u00e9","x":[1,-2.5e3,{"y":null}],"t":true,"f":false,"hello_tags":[1,2]})",
      R"({"messages":["hi","\ud83c\udfb5"],"id":12,"peer":"192.0.2.7:4662","n":0.5})",
      R"([{"a":[]},"s",-0,1E+2])",
  };
  const std::string replacements = "{}[]:,\"\\ 0-1.eEtfnu";
  std::size_t tried = 0;
  const auto compare = [&](const std::string& line) {
    // Blank lines are left out of the comparison, so this test fixes nothing about what
    // parseRecord says of them.
    if (isBlank(line)) return;
    ++tried;
    Record r;
    const auto error = parseRecord(line, r);
    // Just messages that begin with "not valid" count as a syntax verdict. The third seed is an
    // array and is refused as no object, and a comma turned into a dot makes the tags [1.2],
    // refused as no integer; both are still JSON, so neither may count as rejected here.
    const bool rejected = error && error->rfind("not valid", 0) == 0;
    EXPECT_EQ(rejected, !nlohmann::json::accept(line)) << line << (error ? " gave: " + *error : "");
  };
  for (const std::string& seed : seeds) {
    compare(seed);
    // Each byte gives 39 lines: one without it, 19 with it replaced and 19 with a character put in
    // before it.
    for (std::size_t i = 0; i < seed.size(); ++i) {
      compare(seed.substr(0, i) + seed.substr(i + 1));
      for (const char c : replacements) {
        std::string changed = seed;
        changed[i] = c;
        compare(changed);
        compare(seed.substr(0, i) + c + seed.substr(i));
      }
    }
  }
  // Guards against the loops shrinking unnoticed, say through a shortened seed; the three seeds
  // give close to 7000 lines.
  EXPECT_GT(tried, 5000U);
  // And a fixed run of random lines a few edits away, UTF-8 bytes and tabs among the edits.
  const std::string alphabet = replacements + "\xC3\xA9\t";
  // The standard fixes this generator's output for a given seed, and plain remainders are used
  // instead of a distribution, whose results may differ between libraries. A failing line
  // therefore comes up again on the next run.
  std::mt19937 random(17);
  for (int n = 0; n < 50000; ++n) {
    std::string line = seeds[random() % seeds.size()];
    // One to four edits. The test for an empty line also keeps the remainder below from dividing
    // by zero.
    for (unsigned edits = 1 + random() % 4; edits > 0 && !line.empty(); --edits) {
      const std::size_t at = random() % line.size();
      const char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0:
          line.erase(at, 1);
          break;
        case 1:
          line[at] = c;
          break;
        default:
          line.insert(at, 1, c);
      }
    }
    compare(line);
  }
}

// What the library will not see as given is said beside the verdicts, not as an error.
TEST(Record, WarningsNameTheFieldAndThePlace) {
  struct Case {
    std::string line;
    std::vector<Warning> warnings;
  };
  const std::vector<Case> cases = {
      {R"({"name":"ok"})", {}},
      {R"({"name":"x\u0000Ketamine"})", {{"name", 1, "holds a NUL: the library sees only the text before it"}}},
      {R"({"hash":"A1\u0000x","mod":"\u0000"})",
       {{"hash", 2, "holds a NUL: the library sees only the text before it"},
        {"mod", 0, "holds a NUL: the library sees only the text before it"}}},
      {R"({"messages":["fine","\u00e9\ud83c\udfb5\u0000ZamBoR"]})",
       {{"messages[1]", 3, "holds a NUL: the library sees only the text before it"}}},  // UTF-16 units
      {R"({"Name":"Ketamine"})",
       {{"Name", std::nullopt, "not read: field names are lower case (\"name\")"},
        {"", std::nullopt, "no field that is judged (name, hash, mod, version, hello_tags, info_tags, messages)"}}},
      {R"({"peer":"192.0.2.7:4662"})",
       {{"", std::nullopt, "no field that is judged (name, hash, mod, version, hello_tags, info_tags, messages)"}}},
      {R"({"name":null})", {}},  // a judged field, if absent
      {R"({"name":"a","id":[1]})", {{"id", std::nullopt, "not copied: it must be a string or a number"}}},
  };
  for (const Case& c : cases) {
    Record r;
    const auto error = parseRecord(c.line, r);
    ASSERT_FALSE(error) << c.line << ": " << *error;
    // Must stop the test on a mismatch, because the loop below indexes both lists by the expected
    // size.
    ASSERT_EQ(r.warnings.size(), c.warnings.size()) << c.line;
    for (std::size_t i = 0; i < c.warnings.size(); ++i) {
      EXPECT_EQ(r.warnings[i].field, c.warnings[i].field) << c.line;
      EXPECT_EQ(r.warnings[i].at, c.warnings[i].at) << c.line;
      EXPECT_EQ(r.warnings[i].text, c.warnings[i].text) << c.line;
    }
  }
}

// id, peer and time are kept as the JSON text they came in.
TEST(Record, CopiedFieldsKeepTheirJsonText) {
  Record r;
  ASSERT_FALSE(
      parseRecord(R"({"id": 18446744073709551616 ,"peer":"10.0.0.5:4662","time":"2026-12-24T17:00:00\u002e5Z"})", r));
  // The spaces around the value are gone, but its digits are exact although 2^64 fits no 64-bit
  // integer: the text is never turned into a number.
  EXPECT_EQ(r.id, std::string("18446744073709551616"));
  EXPECT_EQ(r.peer, std::string(R"("10.0.0.5:4662")"));
  EXPECT_EQ(r.time, std::string(R"("2026-12-24T17:00:00\u002e5Z")"));
  ASSERT_FALSE(parseRecord(R"({"id":"a","peer":null})", r));
  // The quotes are part of the kept text, which tells the string "12" from the number 12.
  EXPECT_EQ(r.id, std::string(R"("a")"));
  EXPECT_FALSE(r.peer);
  EXPECT_FALSE(r.time);
}

TEST(Record, BlankLines) {
  EXPECT_TRUE(isBlank(""));
  // The carriage return counts as blank, so an empty line from a file with CRLF endings is blank
  // once its \n is cut off.
  EXPECT_TRUE(isBlank(" \t\r"));
  EXPECT_FALSE(isBlank(" {} "));
}

}  // namespace
}  // namespace quorvex::cli
