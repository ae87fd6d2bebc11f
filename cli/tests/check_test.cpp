// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "check.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quorvex_version.h"
#include "temporary_folder.h"

namespace quorvex::cli {
namespace {

// Drives the record-checking command inside the test process and compares its exit status, output
// and error stream with what is expected. Most tests go through run, which feeds text and
// arguments to checkMain and hands back a Result whose streams can be split into JSON records or
// error lines. Tests that need a stream or source with a behaviour of its own, such as a closed
// pipe or slow reads, call check directly with Options. Two tests exercise LineReader alone
// through a source that delivers a few bytes at a time. Input files live in temporary folders, and
// the gzip tests write theirs with zlib.
struct Result {
  int status;
  std::string out;
  std::string err;

  // Parses the output anew on each call and throws if a line is not valid JSON, so a malformed
  // output line fails the test that asks for the records. Empty output gives an empty vector.
  std::vector<nlohmann::json> records() const {
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }
  std::vector<std::string> errLines() const {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

// Calls the command as main would, with the program name put in front as argv[0]. The pointers in
// argv point into the strings of args, so args must not change between filling argv and the call.
Result run(std::vector<std::string> args, std::string input = {}, bool terminal = false) {
  args.insert(args.begin(), "quorvex-check");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  TextSource in(std::move(input));
  std::ostringstream out;
  std::ostringstream err;
  const int status = checkMain(static_cast<int>(argv.size()), argv.data(), in, out, err, terminal);
  return {status, out.str(), err.str()};
}

// The exports of a result line: every key but where the record came from and the warnings.
std::set<std::string> keys(const nlohmann::json& line) {
  // Keys listed here are dropped before the comparison. A new key that is not an export must be
  // added, or the tests that compare export sets will count it as one.
  static const std::set<std::string> notExports = {"line", "source", "id", "peer", "time", "warnings"};
  std::set<std::string> names;
  for (const auto& [key, value] : line.items()) {
    if (notExports.count(key) == 0) names.insert(key);
  }
  return names;
}

// A file of records, in a folder of its own.
class TempFile {
 public:
  // The stream is a temporary, so it is closed and its bytes are in the file before the
  // constructor returns. Binary mode keeps line ends and gzip bytes exactly as given.
  explicit TempFile(const std::string& text) : path_(folder_ / "records.jsonl") {
    std::ofstream(path_, std::ios::binary) << text;
  }
  std::string path() const { return path_.string(); }

 private:
  // Must stay declared before path_: members are initialised in order of declaration, and path_ is
  // built from this folder.
  const quorvex::test::TemporaryFolder folder_{"quorvex-check"};
  const std::filesystem::path path_;
};

// A valid record in which tag 1 has no verdict and tag 93 gives "[md4]"; the name has no verdict
// either. Tests rely on both outcomes when they use it.
const std::string kGood = R"({"name":"nova","hello_tags":[1,93]})";

TEST(Check, BadLinesAreReportedAndTheRestClassified) {
  const std::string input = kGood + "\n" +                 // 1
                            "{\"name\":\n" +               // 2: not JSON
                            "\n" +                         // 3: blank, not a record
                            "{\"hello_tags\":\"93\"}\n" +  // 4: wrong type
                            "{\"info_tags\":[96]}\r\n" +   // 5: CR LF
                            "{\"name\":\"x\xFF\"}\n" +     // 6: not UTF-8
                            R"({"hello_tags":[18]})";      // 7: no final line break
  const Result r = run({}, input);
  EXPECT_EQ(r.status, kBadRecords);
  const auto lines = r.records();
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0]["line"], 1);
  // A list export keeps a null for a tag without a verdict, so the answers stay aligned with the
  // tags: [1,93] gives [null,"[md4]"].
  EXPECT_EQ(lines[0]["QVZCheckHelloTag"], (nlohmann::json{nullptr, "[md4]"}));
  EXPECT_EQ(lines[1]["line"], 5);
  EXPECT_EQ(lines[1]["QVZCheckInfoTag"], (nlohmann::json{"[Hunter]"}));
  EXPECT_EQ(lines[2]["line"], 7);
  const auto errors = r.errLines();
  ASSERT_EQ(errors.size(), 3U) << r.err;
  // rfind with position 0 can match at the start alone, so this is a "starts with" test. The
  // detail after the prefix is left open here.
  EXPECT_EQ(errors[0].rfind("<stdin>:2: not valid JSON", 0), 0U) << errors[0];
  EXPECT_EQ(errors[1], "<stdin>:4: field \"hello_tags\" must be an array of integers");
  EXPECT_EQ(errors[2].rfind("<stdin>:6: not valid UTF-8", 0), 0U) << errors[2];
}

TEST(Check, AllGoodMeansStatusZeroAndAQuietErrorStream) {
  const Result r = run({}, kGood + "\n" + kGood + "\n", /*terminal=*/true);
  EXPECT_EQ(r.status, kAllGood);
  EXPECT_EQ(r.records().size(), 2U);
  EXPECT_EQ(r.err, "");  // short input shows no progress line even on a terminal
}

// Each export runs when the fields it needs are there; the others stay out of the line.
TEST(Check, FieldsDecideWhichExportsRun) {
  // Pairs a record with the exact set of exports expected in its output line; an extra export
  // fails just as a lacking one does.
  struct Case {
    std::string record;
    std::set<std::string> exports;
  };
  // The rows cover the combinations that decide a run. A hash without a name adds nothing, name
  // and hash together add the combined check even without a mod, and a null name counts as absent.
  // A version alone runs no export.
  const std::vector<Case> cases = {
      {R"({})", {}},
      {R"({"version":"zKavo v0.50a"})", {}},
      {R"({"name":"nova"})", {"QVZCheckUsername_Soft", "QVZCheckUsername_Hard"}},
      {R"({"mod":"Lumen 2.1"})", {"QVZCheckModstring_Soft", "QVZCheckModstring_Hard"}},
      {R"({"hash":"A1","mod":"Lumen 2.1"})", {"QVZCheckModstring_Soft", "QVZCheckModstring_Hard"}},
      {R"({"name":"nova","hash":"A1"})",
       {"QVZCheckUsername_Soft", "QVZCheckUsername_Hard", "QVZCheckNameAndHashAndMod"}},
      {R"({"hello_tags":[],"info_tags":[1],"messages":[]})",
       {"QVZCheckHelloTag", "QVZCheckInfoTag", "QVZCheckMessageSpam"}},
      {R"({"name":null,"hash":"A1","messages":["hi"]})", {"QVZCheckMessageSpam"}},
  };
  for (const Case& c : cases) {
    const Result r = run({}, c.record);
    // Even the empty record must end with kAllGood: having nothing to judge is a warning in the
    // output line, not a bad record.
    ASSERT_EQ(r.status, kAllGood) << c.record << r.err;
    ASSERT_EQ(r.records().size(), 1U);
    EXPECT_EQ(keys(r.records()[0]), c.exports) << c.record;
  }
  // Lists give one answer per element, in order; an empty list an empty array.
  const auto line = run({}, R"({"hello_tags":[],"messages":["a","b","c"]})").records()[0];
  EXPECT_EQ(line["QVZCheckHelloTag"], nlohmann::json::array());
  EXPECT_EQ(line["QVZCheckMessageSpam"].size(), 3U);
}

// Each option removes the other variant of the name and mod checks and leaves the exports without
// variants in place. Giving both is refused before any record is written, hence the empty output.
TEST(Check, SoftAndHardNarrowTheTwoVariantChecks) {
  const std::string record = R"({"name":"nova","hash":"A1","mod":"Lumen 2.1","hello_tags":[1]})";
  EXPECT_EQ(keys(run({"--soft"}, record).records()[0]),
            (std::set<std::string>{"QVZCheckHelloTag", "QVZCheckUsername_Soft", "QVZCheckModstring_Soft",
                                   "QVZCheckNameAndHashAndMod"}));
  EXPECT_EQ(keys(run({"--hard"}, record).records()[0]),
            (std::set<std::string>{"QVZCheckHelloTag", "QVZCheckUsername_Hard", "QVZCheckModstring_Hard",
                                   "QVZCheckNameAndHashAndMod"}));
  const Result both = run({"--soft", "--hard"}, record);
  EXPECT_EQ(both.status, kUsageError);
  EXPECT_EQ(both.out, "");
  EXPECT_NE(both.err, "");
}

TEST(Check, UsageErrorsAndHelp) {
  const Result unknown = run({"--frobnicate"});
  EXPECT_EQ(unknown.status, kUsageError);
  // The message has to name the option that was not understood, while the rest of its wording is
  // free.
  EXPECT_NE(unknown.err.find("frobnicate"), std::string::npos) << unknown.err;
  const Result help = run({"--help"});
  // Help that was asked for is a success and goes to the output stream, unlike the text of a usage
  // error.
  EXPECT_EQ(help.status, kAllGood);
  EXPECT_NE(help.out.find("--explain"), std::string::npos);
  EXPECT_NE(help.out.find("--summary"), std::string::npos);
}

TEST(Check, FilesStandardInputAndMissingFiles) {
  const TempFile first(kGood + "\n{bad\n");
  const TempFile second(R"({"info_tags":[47]})"
                        "\n");
  // Four inputs in a fixed order, with "-" standing for standard input. The missing file comes
  // second, so the two inputs after it show that a failed open does not end the run.
  const Result r = run({first.path(), "/nonexistent/peers.jsonl", "-", second.path()}, R"({"hello_tags":[21]})");
  EXPECT_EQ(r.status, kUsageError);  // a file that cannot be read outweighs bad records
  const auto lines = r.records();
  ASSERT_EQ(lines.size(), 3U);
  // With several inputs each line says where it came from.
  EXPECT_EQ(lines[0]["source"], first.path());
  EXPECT_EQ(lines[1]["source"], "<stdin>");
  EXPECT_EQ(lines[1]["QVZCheckHelloTag"][0], "[DodgeBoards & DarkMule eVorteX]");
  EXPECT_EQ(lines[2]["source"], second.path());
  EXPECT_EQ(lines[2]["line"], 1);
  const auto errors = r.errLines();
  ASSERT_EQ(errors.size(), 2U) << r.err;
  // The error position uses the file's path where standard input would show "<stdin>".
  EXPECT_EQ(errors[0].rfind(first.path() + ":2: ", 0), 0U) << errors[0];
  EXPECT_EQ(errors[1].rfind("quorvex-check: cannot open /nonexistent/peers.jsonl: ", 0), 0U) << errors[1];
}

TEST(Check, ReadErrorIsAFileError) {
  // On POSIX systems a folder can be opened for reading and fails at the first read. That reaches
  // the read error path, with "cannot read" rather than "cannot open".
  const Result r = run({std::filesystem::temp_directory_path().string()});
  EXPECT_EQ(r.status, kUsageError);
  EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
}

TEST(Check, ExplainGivesTheTableRowOfATag) {
  // Tag 17 has no verdict and stays null even with --explain; tag 141 is 0x8d, the number its
  // label shows.
  const Result r = run({"--explain"}, R"({"hello_tags":[17,141],"info_tags":[218]})");
  ASSERT_EQ(r.status, kAllGood) << r.err;
  const auto line = r.records().at(0);
  EXPECT_EQ(line["QVZCheckHelloTag"][0], nullptr);
  // Braces around pairs that each start with a string make a JSON object, and objects compare
  // without regard to key order. The comparison is exact, so a further key in the explanation
  // would fail it.
  EXPECT_EQ(line["QVZCheckHelloTag"][1], (nlohmann::json{{"label", "[0x8d] unknown Leecher - (client version:60)"},
                                                         {"list", "hello tags"},
                                                         {"position", 21},
                                                         {"tag", 141}}));
  EXPECT_EQ(line["QVZCheckInfoTag"][0]["label"], "[Rumata (rus)(Plus v1f)]");
  EXPECT_EQ(line["QVZCheckInfoTag"][0]["position"], 16);
}

// A summary line "  <label>", one or more spaces, then the count.
bool hasLabelRow(const std::string& out, const std::string& label, const std::string& count) {
  // The leading line break ties the match to the start of a row, and the space after the label
  // keeps a longer label with the same beginning from matching.
  const std::string head = "\n  " + label + " ";
  for (std::size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
    std::size_t p = at + head.size();
    while (p < out.size() && out[p] == ' ') ++p;
    // Comparing the count together with its line break demands the whole number: a wanted "1" does
    // not match a row ending in "12". On a mismatch the loop goes on to the next row with this
    // label.
    if (out.compare(p, count.size() + 1, count + "\n") == 0) return true;
  }
  return false;
}

TEST(Check, SummaryCountsRecordsVerdictsRulesAndErrors) {
  // Tag 1 has no verdict, so the four verdicts come from tags 93, 107 and 18 in the first record
  // and 93 in the second. The broken third line counts both as a record read and as an error.
  const std::string input = R"({"hello_tags":[93,107,1],"info_tags":[18]})"
                            "\n"
                            R"({"hello_tags":[93]})"
                            "\n"
                            "oops\n";
  const Result r = run({"--summary"}, input);
  EXPECT_EQ(r.status, kBadRecords);
  EXPECT_NE(r.out.find("records read                         3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("records with errors                  1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("verdicts                             4\n"), std::string::npos) << r.out;
  // Four verdicts reach just two labels, three times "[md4]" and once "[DodgeBoards]". Labels that
  // were not reached still get a row, with the count 0.
  EXPECT_NE(r.out.find("(2 of 44 labels reached)"), std::string::npos) << r.out;
  EXPECT_TRUE(hasLabelRow(r.out, "[md4]", "3")) << r.out;
  EXPECT_TRUE(hasLabelRow(r.out, "[DodgeBoards]", "1")) << r.out;
  EXPECT_TRUE(hasLabelRow(r.out, "[Hunter]", "0")) << r.out;
  // Per rule: tag 93 twice, first; each table row on its own line.
  const std::size_t row93 = r.out.find("      2  QVZCheckHelloTag");
  ASSERT_NE(row93, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tag 93", row93), std::string::npos);
  EXPECT_NE(r.out.find("tag 107"), std::string::npos);
  EXPECT_NE(r.out.find("info tags"), std::string::npos);
  EXPECT_EQ(r.out.find("\"line\""), std::string::npos);  // no record lines with the summary
}

// A source that hands out its text a few bytes at a time, as a slow pipe does.
class Trickle final : public ByteSource {
 public:
  // The step must be above 0: with 0, the first read would return 0 and look like the end of the
  // input.
  Trickle(std::string text, std::size_t step) : text_(std::move(text)), step_(step) {}
  // Gives at most step bytes, however large the buffer is, and 0 once the text is used up, which
  // stands for the end of the source.
  std::size_t read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min({size, step_, text_.size() - offset_});
    text_.copy(buffer, n, offset_);
    offset_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t step_;
  std::size_t offset_ = 0;
};

// Collects what the reader returns, putting "<too long>" in place of a line over maxLine. Each
// view is copied into a string before next is called again, so the result does not depend on how
// long the view stays valid. A null statuses means the caller does not want them.
std::vector<std::string> readLines(ByteSource& source, std::size_t maxLine, std::vector<LineReader::Status>* statuses) {
  LineReader reader(source, maxLine);
  std::vector<std::string> lines;
  std::string_view line;
  // The assignment inside the condition ends the loop at End before anything is stored, so End
  // appears neither in the lines nor in the statuses.
  for (LineReader::Status s; (s = reader.next(line)) != LineReader::Status::End;) {
    lines.emplace_back(s == LineReader::Status::Line ? line : "<too long>");
    if (statuses != nullptr) statuses->push_back(s);
  }
  return lines;
}

TEST(LineReader, SplitsLinesWhateverTheReadsDeliver) {
  const std::string text = "a\r\n\nbc\n" + std::string(3000, 'x') + "\nlast";
  const std::vector<std::string> expected = {"a", "", "bc", std::string(3000, 'x'), "last"};
  // Step 1 puts the carriage return and the line feed in separate reads. Step 7 ends its first
  // read exactly after the third line break, and 4096 offers more than the whole text of 3012
  // bytes.
  for (const std::size_t step : {1, 2, 7, 4096}) {
    Trickle source(text, step);
    EXPECT_EQ(readLines(source, 1 << 20, nullptr), expected) << "step " << step;
  }
}

TEST(LineReader, SkipsLinesThatAreTooLong) {
  // With 3 bytes at a time a line passes the limit of 50 after many reads; with 65536 the text of
  // 209 bytes can come at once. The reader must find "fine" after the first long line, and report
  // the second though no line break ends it.
  for (const std::size_t step : {3, 1 << 16}) {
    Trickle source("ok\n" + std::string(100, 'y') + "\nfine\n" + std::string(100, 'z'), step);
    std::vector<LineReader::Status> statuses;
    EXPECT_EQ(readLines(source, 50, &statuses), (std::vector<std::string>{"ok", "<too long>", "fine", "<too long>"}));
  }
}

// A path set by the build. The test below passes it to the command and also reads the file itself
// to count the records.
const std::string kBundled = QUORVEX_BUNDLED_PEERS;

// The command's own output on the bundled records: valid JSON, one line per record, every
// verdict explained.
TEST(Check, ExplainOutputOfTheBundledRecordsIsValidJson) {
  const Result r = run({"--explain", kBundled});
  ASSERT_EQ(r.status, kAllGood) << r.err;
  std::ifstream in(kBundled);
  std::size_t records = 0;
  // Empty lines are not records for the command, so they are left out of the expected count too.
  for (std::string line; std::getline(in, line);) records += line.empty() ? 0 : 1;
  const auto lines = r.records();
  EXPECT_EQ(lines.size(), records);
  for (const auto& line : lines) {
    for (const auto& [key, value] : line.items()) {
      // The line number is the one key passed over. Every other value is taken for a verdict, so a
      // bundled record with an id, a peer, a time or a warning would fail here.
      if (key == "line") continue;
      // A single verdict is wrapped in an array so that list exports and single exports go through
      // the same loop. The range-based for keeps the temporary array alive while it runs.
      for (const auto& verdict : value.is_array() ? value : nlohmann::json::array({value})) {
        if (verdict.is_null()) continue;
        EXPECT_TRUE(verdict.contains("label") && verdict.contains("list")) << verdict;
        // An explanation names its ground in one of three ways: the pattern rule that matched, a
        // structural test, or the tag looked up in a table.
        EXPECT_TRUE(verdict.contains("rule") || verdict.contains("test") || verdict.contains("tag")) << verdict;
      }
    }
  }
}

// Each row: the input, the options, and what must come out.
struct Row {
  std::string why;
  std::vector<std::string> args;
  std::string input;
  int status;
  std::string out;  // the whole output
  std::string err;  // the whole error stream
};

// Compares the streams byte for byte, so key order and line breaks count as well. The checks are
// EXPECT, so a failing row does not hide the rows after it, and why tells which row it was.
void expectRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    const Result r = run(row.args, row.input);
    EXPECT_EQ(r.status, row.status) << row.why;
    EXPECT_EQ(r.out, row.out) << row.why;
    EXPECT_EQ(r.err, row.err) << row.why;
  }
}

// Ends with the brace that closes the warning object, so rows using it add just "]}" and the line
// break.
const std::string kNulWarning = R"("warning":"holds a NUL: the library sees only the text before it"})";

TEST(Check, WhatTheLibraryCannotSeeIsSaid) {
  // In the first row the text before the NUL is empty, which is why the blank-message test answers
  // and "at" is 0; in the second one letter precedes it, so "at" is 1. The j in the raw strings of
  // the last row is needed because their text contains a parenthesis followed by a quote, which
  // would end a plain raw string.
  expectRows({
      {"a NUL cuts the message before its text",
       {"--explain"},
       "{\"messages\":[\"\\u0000ZamBoR\"]}\n",
       kAllGood,
       R"({"line":1,"QVZCheckMessageSpam":[{"label":"Spam-Message","list":"blank-message test","test":"only white space"}],)"
       R"("warnings":[{"field":"messages[0]","at":0,)" +
           kNulWarning + "]}\n",
       ""},
      {"a NUL hides the rest of a nickname",
       {"--soft"},
       R"({"name":"x\u0000Ketamine"})",
       kAllGood,
       R"({"line":1,"QVZCheckUsername_Soft":null,"warnings":[{"field":"name","at":1,)" + kNulWarning + "]}\n",
       ""},
      {"a field name in another case is not read, and the record says so",
       {},
       R"({"Name":"Ketamine"})",
       kAllGood,
       R"j({"line":1,"warnings":[{"field":"Name","warning":"not read: field names are lower case (\"name\")"},)j"
       R"j({"warning":"no field that is judged (name, hash, mod, version, hello_tags, info_tags, messages)"}]})j"
       "\n",
       ""},
  });
}

TEST(Check, InputQuirksOfRealLogs) {
  expectRows({
      {"a byte-order mark before the first record",
       {"--hard"},
       "\xEF\xBB\xBF{\"name\":\"a\"}\n\xEF\xBB\xBF{\"name\":\"b\"}\n",
       kBadRecords,
       "{\"line\":1,\"QVZCheckUsername_Hard\":null}\n",
       "<stdin>:2: not valid JSON: a comma, colon, brace or bracket is missing or out of place at column 1\n"},
      {"a number beyond 64 bits in a field that is not read",
       {"--hard"},
       R"({"x":18446744073709551616,"name":"Ketamine"})",
       kAllGood,
       "{\"line\":1,\"QVZCheckUsername_Hard\":\"Bad USERNAME\"}\n",
       ""},
      {"a syntax error gives its column",
       {},
       R"({"name":"a" "hash":"b"})",
       kBadRecords,
       "",
       "<stdin>:1: not valid JSON: a comma, colon, brace or bracket is missing or out of place at column 13\n"},
      {"id, peer and time are copied as given",
       {"--soft"},
       R"({"time":"2026-12-24T17:00:00Z","name":"nova","peer":"10.0.0.5:4662","id":"c7"})"
       "\n"
       R"({"id":42,"hello_tags":[]})",
       kAllGood,
       R"({"line":1,"id":"c7","peer":"10.0.0.5:4662","time":"2026-12-24T17:00:00Z","QVZCheckUsername_Soft":null})"
       "\n"
       R"({"line":2,"id":42,"QVZCheckHelloTag":[]})"
       "\n",
       ""},
  });
}

TEST(Check, OptionsForLargeInputs) {
  const std::string flaggedAndNot = R"({"id":1,"name":"nova"})"
                                    "\n"
                                    R"({"id":2,"hello_tags":[1,93]})"
                                    "\n";
  expectRows({
      {"--only-flagged keeps the records with a verdict",
       {"--only-flagged"},
       flaggedAndNot,
       kAllGood,
       R"({"line":2,"id":2,"QVZCheckHelloTag":[null,"[md4]"]})"
       "\n",
       ""},
      {"--max-errors stops reading at the limit",
       {"--max-errors", "2"},
       "x\n{}\ny\nz\n" + kGood + "\n",
       kBadRecords,
       R"j({"line":2,"warnings":[{"warning":"no field that is judged (name, hash, mod, version, hello_tags, info_tags, messages)"}]})j"
       "\n",
       "<stdin>:1: not valid JSON: a comma, colon, brace or bracket is missing or out of place at column 1\n"
       "<stdin>:3: not valid JSON: a comma, colon, brace or bracket is missing or out of place at column 1\n"
       "quorvex-check: stopped after 2 bad records (--max-errors)\n"},
      {"--explain with --summary would drop the explanations: refused",
       {"--explain", "--summary"},
       kGood,
       kUsageError,
       "",
       "--explain excludes --summary\nRun with --help for more information.\n"},
      {"--summary takes text or json only",
       {"--summary=xml"},
       kGood,
       kUsageError,
       "",
       "--summary: xml not in {text,json}\nRun with --help for more information.\n"},
  });
  const Result version = run({"--version"});
  EXPECT_EQ(version.status, kAllGood);
  // The rule set number is written out here, so it has to be changed together with the number the
  // command prints.
  EXPECT_EQ(version.out, std::string("quorvex-check ") + QUORVEX_VERSION_STRING + ", rule set 41\n");
}

TEST(Check, SummaryAsJson) {
  const Result r = run({"--summary=json"}, R"({"hello_tags":[93,107,1],"info_tags":[18]})"
                                           "\n"
                                           R"({"hello_tags":[93]})"
                                           "\noops\n");
  EXPECT_EQ(r.status, kBadRecords);
  const auto lines = r.records();
  // The JSON summary is one object on one line, and no record lines may come with it.
  ASSERT_EQ(lines.size(), 1U) << r.out;
  const auto& summary = lines[0];
  EXPECT_EQ(summary["records"], 3);
  EXPECT_EQ(summary["errors"], 1);
  EXPECT_EQ(summary["verdicts"], 4);
  EXPECT_EQ(summary["disagreements"], 0);
  EXPECT_EQ(summary["labels"].size(), 44U);
  EXPECT_EQ(summary["labels"]["[md4]"], 3);
  EXPECT_EQ(summary["labels"]["[Hunter]"], 0);
  // Rules are counted apart per tag and list: hello tags 93 and 107 and info tag 18 make three.
  // The most frequent, tag 93, comes first.
  ASSERT_EQ(summary["rules"].size(), 3U);
  // The position is taken from the result itself, so the key must exist while its value is left
  // open; the other four keys are fixed.
  EXPECT_EQ(summary["rules"][0], (nlohmann::json{{"count", 2},
                                                 {"export", "QVZCheckHelloTag"},
                                                 {"list", "hello tags"},
                                                 {"position", summary["rules"][0]["position"]},
                                                 {"rule", "tag 93"}}));
  // The table stays the default.
  EXPECT_NE(run({"--summary"}, kGood).out.find("records read"), std::string::npos);
}

// Writes `text` to a new file as gzip data.
void writeGzip(const std::string& path, const std::string& text) {
  // Opening with "wb" replaces what the file held. A failed ASSERT leaves this helper alone and
  // not the calling test, which then goes on with whatever was written.
  gzFile file = gzopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(gzwrite(file, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  // gzclose writes the data still buffered and the gzip trailer, so the file is complete only when
  // it succeeds.
  ASSERT_EQ(gzclose(file), Z_OK);
}

// Stream buffer iterators copy raw bytes without skipping white space, which compressed data
// needs. A file that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Check, GzipInputIsReadAsItsText) {
  std::string text;
  // Goes through the tags 0 to 299 ten times, so the text is long and repetitive but the output
  // differs from line to line.
  for (int i = 0; i < 3000; ++i) text += R"({"hello_tags":[)" + std::to_string(i % 300) + "]}\n";
  const TempFile plain(text);
  // The plain file sets the expected output. It can be compared with the later runs because a
  // single input puts no source in its lines; otherwise the differing paths would show.
  const Result expected = run({plain.path()});
  ASSERT_EQ(expected.status, kAllGood);

  const TempFile gz("");
  writeGzip(gz.path(), text);
  const Result whole = run({gz.path()});
  EXPECT_EQ(whole.status, kAllGood) << whole.err;
  EXPECT_EQ(whole.out, expected.out);
  EXPECT_EQ(whole.err, "");

  // gzip files joined end to end read as their texts joined; so does gzip data on standard input.
  const TempFile half("");
  // The text has 61900 bytes, so each half has 30950, which is 1500 whole lines.
  writeGzip(half.path(), text.substr(0, text.size() / 2));
  const TempFile other("");
  writeGzip(other.path(), text.substr(text.size() / 2));
  const Result joined = run({}, readFile(half.path()) + readFile(other.path()));
  EXPECT_EQ(joined.status, kAllGood) << joined.err;
  EXPECT_EQ(joined.out, expected.out);

  // Cut or damaged data is said once, as a read error of the file.
  const std::string compressed = readFile(gz.path());
  // The last 8 bytes of a gzip file are its trailer, the check sum and the length, so the
  // compressed text itself stays complete.
  const TempFile cut(compressed.substr(0, compressed.size() - 8));
  const Result early = run({cut.path()});
  EXPECT_EQ(early.status, kUsageError);
  EXPECT_EQ(early.err, "quorvex-check: cannot read " + cut.path() + ": the gzip data ends early\n");
  EXPECT_EQ(early.out, expected.out);  // every line came out; only the check sum is missing
  std::string damaged = compressed;
  // XOR with a value other than zero is certain to change the byte, whatever it was.
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
  const TempFile broken(damaged);
  const Result bad = run({broken.path()});
  EXPECT_EQ(bad.status, kUsageError);
  // What inflated before the damage showed is read as usual; the damage is said once.
  const std::string said = "quorvex-check: cannot read " + broken.path() + ": the gzip data is damaged";
  const std::size_t at = bad.err.find(said);
  ASSERT_NE(at, std::string::npos) << bad.err;
  // A search starting one past the first hit must find nothing. The whole error stream is not
  // compared, because text inflated from damaged data may bring errors about bad records with it.
  EXPECT_EQ(bad.err.find(said, at + 1), std::string::npos) << bad.err;
}

TEST(Check, FileNamesThatAreNotUtf8AreEscaped) {
  const quorvex::test::TemporaryFolder folder("quorvex-check");
  // The bytes FF and C3 do not form valid UTF-8. The output treats each as the character with that
  // number, U+00FF and U+00C3, which in UTF-8 are C3 BF and C3 83.
  const std::string name = (folder / "quorvex-check-\xFF\xC3-name.jsonl").string();
  std::ofstream(name, std::ios::binary) << kGood << "\n";
  // The file is given twice because lines name their source when there are several inputs.
  const Result r = run({name, name});
  ASSERT_EQ(r.status, kAllGood) << r.err;
  const auto lines = r.records();  // throws on invalid UTF-8
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0]["source"].get<std::string>(),
            folder.path().string() + "/quorvex-check-\xC3\xBF\xC3\x83-name.jsonl");
}

// A stream that accepts nothing, as a pipe whose reader went away (with SIGPIPE ignored).
class ClosedPipe final : public std::streambuf {
 protected:
  // Single characters and blocks reach a stream buffer by different functions, so both are
  // overridden to fail. The ostream on top then sets its error state.
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// A source of many records that counts what was taken from it.
class Counting final : public ByteSource {
 public:
  explicit Counting(std::size_t lines) {
    for (std::size_t i = 0; i < lines; ++i) text_ += kGood + "\n";
  }
  std::size_t read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min(size, text_.size() - offset_);
    text_.copy(buffer, n, offset_);
    offset_ += n;
    return n;
  }
  std::size_t taken() const noexcept { return offset_; }
  std::size_t size() const noexcept { return text_.size(); }

 private:
  std::string text_;
  std::size_t offset_ = 0;
};

// Reading has to end soon after the output fails instead of going through the remaining input. The
// bound of half the source leaves room for what was read before the first write was tried.
TEST(Check, StopsReadingAtTheFirstFailedWrite) {
  Counting in(200000);  // some 7 MiB
  ClosedPipe pipe;
  std::ostream out(&pipe);
  std::ostringstream err;
  Options options;
  const int status = check(options, in, out, err);
  EXPECT_EQ(status, kUsageError);
  EXPECT_EQ(err.str(), "quorvex-check: cannot write the output\n");
  EXPECT_LT(in.taken(), in.size() / 2) << "read on after the output was gone";
}

// Counts the writes that reach the stream (each is a write() of the process's error stream).
class CountingBuffer final : public std::stringbuf {
 public:
  std::size_t writes = 0;

 protected:
  // Passes the block on after counting it, so the test can also check that the text arrived
  // complete.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    ++writes;
    return std::stringbuf::xsputn(s, n);
  }
};

// Ten thousand bad lines must give as many error lines in at most ten block writes, so on average
// a write carries a thousand lines or more. Counting the line breaks shows that collecting them
// loses none.
TEST(Check, ErrorLinesGoOutInLargeWrites) {
  std::string input;
  for (int i = 0; i < 10000; ++i) input += "{bad\n";
  TextSource in(input);
  std::ostringstream out;
  CountingBuffer counted;
  std::ostream err(&counted);
  EXPECT_EQ(check(Options{}, in, out, err), kBadRecords);
  const std::string text = counted.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10000);
  EXPECT_LE(counted.writes, 10U) << "one write per error line or worse";
}

// What a terminal shows: carriage returns go back to the start of the row.
std::vector<std::string> screenRows(const std::string& text) {
  std::vector<std::string> rows(1);
  std::size_t column = 0;
  for (const char c : text) {
    if (c == '\n') {
      rows.emplace_back();
      column = 0;
    } else if (c == '\r') {
      column = 0;
    } else {
      std::string& row = rows.back();
      // Fills the gap with spaces when the cursor stands past the end of the row, so the write
      // below is within bounds.
      if (row.size() <= column) row.resize(column + 1, ' ');
      row[column++] = c;
    }
  }
  return rows;
}

// Output and progress line on one terminal: every record line must show on a row of its own.
TEST(Check, TheProgressLineLeavesRecordLinesAlone) {
  std::string input;
  for (int i = 0; i < 20000; ++i)
    input += R"({"hello_tags":[93]})"
             "\n";
  Trickle in(input, 4096);  // a pipe: output is written between reads
  std::ostringstream screen;
  Options options;
  options.progress = true;
  options.outputSharesTerminal = true;
  // With both times at zero the progress line is due at once and again whenever the command looks,
  // which gives it the most chances to get between records.
  options.progressAfter = std::chrono::milliseconds(0);
  options.progressEvery = std::chrono::milliseconds(0);
  // The same stream serves as output and error stream, so the text keeps the order in which a
  // shared terminal would receive it.
  ASSERT_EQ(check(options, in, screen, screen), kAllGood);
  EXPECT_NE(screen.str().find("quorvex-check: "), std::string::npos) << "the progress line never showed";
  std::size_t records = 0;
  for (const std::string& row : screenRows(screen.str())) {
    const auto first = row.find_first_not_of(' ');
    // Rows with nothing but spaces are what remains of an erased progress line and are passed
    // over.
    if (first == std::string::npos) continue;
    // The whole row must parse. Spaces after a record are white space to JSON and pass, while
    // leftover progress text would not.
    ASSERT_TRUE(nlohmann::json::accept(row)) << "a row that is no record line: " << row;
    ++records;
  }
  EXPECT_EQ(records, 20000U);
}

}  // namespace
}  // namespace quorvex::cli
