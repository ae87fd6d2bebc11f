#include "check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quorvex::cli {
namespace {

struct Result {
  int status;
  std::string out;
  std::string err;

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
  static const std::set<std::string> notExports = {"line", "source", "id", "peer", "time", "warnings"};
  std::set<std::string> names;
  for (const auto& [key, value] : line.items()) {
    if (notExports.count(key) == 0) names.insert(key);
  }
  return names;
}

class TempFile {
 public:
  explicit TempFile(const std::string& text) {
    path_ = std::filesystem::temp_directory_path() /
            ("quorvex-check-test-" + std::to_string(counter_++) + "-" +
             std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".jsonl");
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~TempFile() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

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
  EXPECT_EQ(lines[0]["QVZCheckHelloTag"], (nlohmann::json{nullptr, "[md4]"}));
  EXPECT_EQ(lines[1]["line"], 5);
  EXPECT_EQ(lines[1]["QVZCheckInfoTag"], (nlohmann::json{"[Hunter]"}));
  EXPECT_EQ(lines[2]["line"], 7);
  const auto errors = r.errLines();
  ASSERT_EQ(errors.size(), 3U) << r.err;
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
  struct Case {
    std::string record;
    std::set<std::string> exports;
  };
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
    ASSERT_EQ(r.status, kAllGood) << c.record << r.err;
    ASSERT_EQ(r.records().size(), 1U);
    EXPECT_EQ(keys(r.records()[0]), c.exports) << c.record;
  }
  // Lists give one answer per element, in order; an empty list an empty array.
  const auto line = run({}, R"({"hello_tags":[],"messages":["a","b","c"]})").records()[0];
  EXPECT_EQ(line["QVZCheckHelloTag"], nlohmann::json::array());
  EXPECT_EQ(line["QVZCheckMessageSpam"].size(), 3U);
}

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
  EXPECT_NE(unknown.err.find("frobnicate"), std::string::npos) << unknown.err;
  const Result help = run({"--help"});
  EXPECT_EQ(help.status, kAllGood);
  EXPECT_NE(help.out.find("--explain"), std::string::npos);
  EXPECT_NE(help.out.find("--summary"), std::string::npos);
}

TEST(Check, FilesStandardInputAndMissingFiles) {
  const TempFile first(kGood + "\n{bad\n");
  const TempFile second(R"({"info_tags":[47]})"
                        "\n");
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
  EXPECT_EQ(errors[0].rfind(first.path() + ":2: ", 0), 0U) << errors[0];
  EXPECT_EQ(errors[1].rfind("quorvex-check: cannot open /nonexistent/peers.jsonl: ", 0), 0U) << errors[1];
}

TEST(Check, ReadErrorIsAFileError) {
  const Result r = run({std::filesystem::temp_directory_path().string()});
  EXPECT_EQ(r.status, kUsageError);
  EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
}

TEST(Check, ExplainGivesTheTableRowOfATag) {
  const Result r = run({"--explain"}, R"({"hello_tags":[17,141],"info_tags":[218]})");
  ASSERT_EQ(r.status, kAllGood) << r.err;
  const auto line = r.records().at(0);
  EXPECT_EQ(line["QVZCheckHelloTag"][0], nullptr);
  EXPECT_EQ(line["QVZCheckHelloTag"][1], (nlohmann::json{{"label", "[0x8d] unknown Leecher - (client version:60)"},
                                                         {"list", "hello tags"},
                                                         {"position", 21},
                                                         {"tag", 141}}));
  EXPECT_EQ(line["QVZCheckInfoTag"][0]["label"], "[Rumata (rus)(Plus v1f)]");
  EXPECT_EQ(line["QVZCheckInfoTag"][0]["position"], 16);
}

// A summary line "  <label>", one or more spaces, then the count.
bool hasLabelRow(const std::string& out, const std::string& label, const std::string& count) {
  const std::string head = "\n  " + label + " ";
  for (std::size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
    std::size_t p = at + head.size();
    while (p < out.size() && out[p] == ' ') ++p;
    if (out.compare(p, count.size() + 1, count + "\n") == 0) return true;
  }
  return false;
}

TEST(Check, SummaryCountsRecordsVerdictsRulesAndErrors) {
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
  Trickle(std::string text, std::size_t step) : text_(std::move(text)), step_(step) {}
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

std::vector<std::string> readLines(ByteSource& source, std::size_t maxLine, std::vector<LineReader::Status>* statuses) {
  LineReader reader(source, maxLine);
  std::vector<std::string> lines;
  std::string_view line;
  for (LineReader::Status s; (s = reader.next(line)) != LineReader::Status::End;) {
    lines.emplace_back(s == LineReader::Status::Line ? line : "<too long>");
    if (statuses != nullptr) statuses->push_back(s);
  }
  return lines;
}

TEST(LineReader, SplitsLinesWhateverTheReadsDeliver) {
  const std::string text = "a\r\n\nbc\n" + std::string(3000, 'x') + "\nlast";
  const std::vector<std::string> expected = {"a", "", "bc", std::string(3000, 'x'), "last"};
  for (const std::size_t step : {1, 2, 7, 4096}) {
    Trickle source(text, step);
    EXPECT_EQ(readLines(source, 1 << 20, nullptr), expected) << "step " << step;
  }
}

TEST(LineReader, SkipsLinesThatAreTooLong) {
  for (const std::size_t step : {3, 1 << 16}) {
    Trickle source("ok\n" + std::string(100, 'y') + "\nfine\n" + std::string(100, 'z'), step);
    std::vector<LineReader::Status> statuses;
    EXPECT_EQ(readLines(source, 50, &statuses), (std::vector<std::string>{"ok", "<too long>", "fine", "<too long>"}));
  }
}

const std::string kBundled = QUORVEX_BUNDLED_PEERS;

// The command's own output on the bundled records: valid JSON, one line per record, every
// verdict explained.
TEST(Check, ExplainOutputOfTheBundledRecordsIsValidJson) {
  const Result r = run({"--explain", kBundled});
  ASSERT_EQ(r.status, kAllGood) << r.err;
  std::ifstream in(kBundled);
  std::size_t records = 0;
  for (std::string line; std::getline(in, line);) records += line.empty() ? 0 : 1;
  const auto lines = r.records();
  EXPECT_EQ(lines.size(), records);
  for (const auto& line : lines) {
    for (const auto& [key, value] : line.items()) {
      if (key == "line") continue;
      for (const auto& verdict : value.is_array() ? value : nlohmann::json::array({value})) {
        if (verdict.is_null()) continue;
        EXPECT_TRUE(verdict.contains("label") && verdict.contains("list")) << verdict;
        EXPECT_TRUE(verdict.contains("rule") || verdict.contains("test") || verdict.contains("tag")) << verdict;
      }
    }
  }
}

}  // namespace
}  // namespace quorvex::cli
