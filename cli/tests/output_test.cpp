// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "output.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "quorvex_catalog.h"

namespace quorvex::cli {
namespace {

using rules::Field;
using rules::Mode;

// Checks how verdicts and text are written: UTF-16 text as JSON strings or plain UTF-8,
// explanations as JSON objects, and rules as readable descriptions. The explanation tests run
// rules::firstHit over a small table defined here, turn the hit into a verdict with fromHit, and
// parse the written JSON back to look at its keys. That keeps them independent of the patterns in
// the library's own lists.
std::string json(std::u16string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

TEST(Output, JsonStringsKeepEveryCodeUnit) {
  EXPECT_EQ(json(u"plain"), "\"plain\"");
  // Quote and backslash are escaped, the slash is not. Control characters without a short form get
  // four lower-case hex digits, and so does 7F, which JSON would allow as it is.
  EXPECT_EQ(json(u"q\"b\\s/"), R"("q\"b\\s/")");
  EXPECT_EQ(json(u"\n\r\t\u0001\u001f\u007f"), R"("\n\r\t\u0001\u001f\u007f")");
  EXPECT_EQ(json(u"\u00e9\u20ac"), "\"\xC3\xA9\xE2\x82\xAC\"");
  EXPECT_EQ(json(u"\xD83C\xDFB5"), "\"\xF0\x9F\x8E\xB5\"");  // a pair becomes one four-byte character
  // UTF-8 cannot carry a lone surrogate; the escape keeps it exact.
  EXPECT_EQ(json(std::u16string_view(u"a\xD800"
                                     u"b\xDC00",
                                     4)),
            R"("a\ud800b\udc00")");
  // The length is given because a view made from the pointer alone would end at the NUL.
  EXPECT_EQ(json(std::u16string_view(u"a\0b", 3)), R"("a\u0000b")");
  // What the output writes, a JSON parser reads back to the same text.
  const std::u16string tricky = u"\u00ab\u00bb \xD83C\xDFB5 \"\\\u0002";
  const auto parsed = nlohmann::json::parse(json(tricky)).get<std::string>();
  EXPECT_EQ(parsed, toUtf8(tricky));
}

TEST(Output, PlainUtf8LoneSurrogatesBecomeReplacementCharacters) {
  EXPECT_EQ(toUtf8(u"Bad USERNAME"), "Bad USERNAME");
  // Plain text has no escape to fall back on, so the lone surrogate becomes U+FFFD, the bytes EF
  // BF BD, and its value is lost.
  EXPECT_EQ(toUtf8(std::u16string_view(u"x\xDC00", 2)), "x\xEF\xBF\xBD");
}

// A table of this test's own, shaped like the library's lists.
constexpr rules::Rule kTable[] = {
    {Mode::Contains, Field::UserName, u"Ket"},
    rules::allOf(
        {Mode::ContainsNoCase, Field::ModString, u"Morph"},
        rules::anyOf({Mode::ContainsNoCase, Field::ModString, u"Max"}, {Mode::ContainsNoCase, Field::ModString, u"+"},
                     {Mode::ContainsNoCase, Field::ModString, u"\u00d7"})),
    {Mode::EqualsNoCaseAscii, Field::ClientVersion, u"zKavo"},
};

// Parsing the result makes the comparisons independent of key order, and output that is not valid
// JSON throws.
nlohmann::json explained(const Verdict& verdict, const rules::Subject& subject) {
  Explanation why;
  why.verdict = verdict;
  std::string out;
  appendExplanation(out, why, subject);
  return nlohmann::json::parse(out);
}

TEST(Output, ExplainsAPatternRuleWithWhereItMatched) {
  rules::Subject subject;
  subject[Field::UserName] = u"neo Ketamine";
  const auto why =
      explained(fromHit(qvz_label_text(QVZ_LABEL_BadUsername), "main list", rules::firstHit(kTable, subject)), subject);
  EXPECT_EQ(why["label"], "Bad USERNAME");
  EXPECT_EQ(why["list"], "main list");
  // Positions count from 1, while "at" counts from 0: "Ket" starts at index 4 of "neo Ketamine".
  EXPECT_EQ(why["position"], 1);
  ASSERT_EQ(why["rule"].size(), 1U);
  EXPECT_EQ(
      why["rule"][0],
      (nlohmann::json{{"text", "name"}, {"mode", "Contains"}, {"pattern", "Ket"}, {"at", 4}, {"matched", "Ket"}}));
}

TEST(Output, ExplainsBothGroupsOfACombinedRule) {
  rules::Subject subject;
  // The user name stays empty, so the first rule fails and the second one matches. Of its
  // alternatives neither "Max" nor "+" occurs, so the third is reported, at index 8.
  subject[Field::ModString] = u"x MORPH \u00d7";
  const auto why = explained(
      fromHit(qvz_label_text(QVZ_LABEL_BadModstring), "first list", rules::firstHit(kTable, subject)), subject);
  EXPECT_EQ(why["position"], 2);
  ASSERT_EQ(why["rule"].size(), 2U);
  EXPECT_EQ(why["rule"][0]["pattern"], "Morph");
  EXPECT_EQ(why["rule"][0]["at"], 2);
  EXPECT_EQ(why["rule"][0]["matched"], "MORPH");  // the peer's own letters
  EXPECT_EQ(why["rule"][1]["pattern"], "\xC3\x97");
  EXPECT_EQ(why["rule"][1]["at"], 8);
}

TEST(Output, WholeTextRulesShowTheWholeText) {
  rules::Subject subject;
  // The rule matches the entire text without regard to ASCII case, so "matched" shows the
  // subject's capitals and not the pattern's spelling.
  subject[Field::ClientVersion] = u"ZKAVO";
  const auto why = explained(
      fromHit(qvz_label_text(QVZ_LABEL_BadModstring), "second list", rules::firstHit(kTable, subject)), subject);
  EXPECT_EQ(why["rule"][0]["mode"], "EqualsNoCaseAscii");
  EXPECT_EQ(why["rule"][0]["text"], "version");
  EXPECT_EQ(why["rule"][0]["matched"], "ZKAVO");
}

TEST(Output, ExplainsAStructuralTestByName) {
  const auto why = explained(fromTest(qvz_label_text(QVZ_LABEL_NewKetamine), "doubled tag", "two [ePlus] tags"), {});
  // The whole object is compared, so a structural test must add neither a position nor a rule.
  EXPECT_EQ(why, (nlohmann::json{{"label", "new Ketamine"}, {"list", "doubled tag"}, {"test", "two [ePlus] tags"}}));
}

TEST(Output, NoVerdictIsNull) {
  std::string out;
  appendExplanation(out, Explanation{}, {});
  EXPECT_EQ(out, "null");
}

TEST(Output, DescribesWholeRules) {
  // Parentheses appear around the alternatives when they are joined to another pattern by "and";
  // alternatives standing alone have none.
  EXPECT_EQ(describeRule(kTable[0]), "Contains name \"Ket\"");
  EXPECT_EQ(describeRule(kTable[1]),
            "ContainsNoCase mod \"Morph\" and (ContainsNoCase mod \"Max\" or ContainsNoCase mod \"+\" or "
            "ContainsNoCase mod \"\xC3\x97\")");
  const rules::Rule either =
      rules::anyOf({Mode::Contains, Field::Message, u"a"}, {Mode::Contains, Field::Message, u"b"});
  EXPECT_EQ(describeRule(either), "Contains message \"a\" or Contains message \"b\"");
}

}  // namespace
}  // namespace quorvex::cli
