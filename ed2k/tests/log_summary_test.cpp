// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The decision-log summary on lines written as the gate writes them, and the report command on
// plain and gzip logs.
#include "report/log_summary.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quorvex::ed2k::report {
namespace {

std::string line(std::string_view time, std::string_view peer, std::string_view name, std::string_view verdicts,
                 std::string_view action, std::string_view reason) {
  return std::string("{\"time\": \"") + std::string(time) + "\", \"peer\": \"" + std::string(peer) +
         "\", \"hash\": null, \"name\": " + std::string(name) + ", \"verdicts\": {" + std::string(verdicts) +
         "}, \"action\": \"" + std::string(action) + "\", \"reason\": " + std::string(reason) + "}";
}

const std::vector<std::string> kLog = {
    line("2026-12-24T17:26:53.166Z", "10.0.0.4:51107", "\"TUOTU leech\"",
         "\"QVZCheckHelloTag\": null, \"QVZCheckUsername_Hard\": \"Bad USERNAME\"", "refused", "null"),
    line("2026-12-24T17:27:01.002Z", "10.0.0.4:51108", "null", "", "refused-banned", "\"banned address\""),
    line("2026-12-24T17:59:59.999Z", "10.0.0.5:4662", "\"nova\"", "\"QVZCheckUsername_Hard\": null", "forwarded",
         "null"),
    // Two exports with the same label: one decision with that label.
    line("2026-12-24T18:00:00.000Z", "[2001:db8::7]:4662", "\"\\u001b[2Jclear\"",
         "\"QVZCheckUsername_Hard\": \"Bad USERNAME\", \"QVZCheckNameAndHashAndMod\": \"Bad USERNAME\"", "refused",
         "null"),
    // A name with a lone surrogate, which the gate writes escaped: counted under its escaped text.
    line("2026-12-24T18:01:00.000Z", "10.0.0.6:4662", "\"a\\ud800b\"", "\"QVZCheckUsername_Hard\": \"Fake\"", "refused",
         "null"),
    // A coalesced line: five refusals of one banned address.
    line("2026-12-24T18:02:00.000Z", "10.0.0.4:51200", "null", "", "refused-banned", "\"banned address\"")
        .insert(1, "\"count\": 5, "),
};

TEST(LogSummary, CountsEachDecisionByActionReasonLabelAndHour) {
  LogSummary summary;
  for (const std::string& l : kLog) ASSERT_EQ(summary.add(l), "") << l;
  EXPECT_EQ(summary.decisions(), 10u);
  EXPECT_EQ(summary.actions(), (std::vector<Count>{{"forwarded", 1}, {"refused", 3}, {"refused-banned", 6}}));
  EXPECT_EQ(summary.reasons(), (std::vector<Count>{{"banned address", 6}}));
  EXPECT_EQ(summary.labels(), (std::vector<Count>{{"Bad USERNAME", 2}, {"Fake", 1}}));
  EXPECT_EQ(summary.hours(),
            (std::vector<HourCounts>{{"2026-12-24T17", {{"forwarded", 1}, {"refused", 1}, {"refused-banned", 1}}},
                                     {"2026-12-24T18", {{"refused", 2}, {"refused-banned", 5}}}}));
  EXPECT_EQ(summary.topRefusedAddresses(2), (std::vector<Count>{{"10.0.0.4", 7}, {"10.0.0.6", 1}}));
  EXPECT_EQ(summary.topRefusedNames(10),
            (std::vector<Count>{{"\x1b[2Jclear", 1}, {"TUOTU leech", 1}, {"a\\ud800b", 1}}));
}

TEST(LogSummary, RefusesLinesThatAreNoDecisionAndCountsNothingOfThem) {
  const struct {
    std::string line;
    std::string why;
  } rows[] = {
      {"not json", "not a JSON object"},
      {"{\"action\": \"refused\", ", "not JSON"},
      {"[1, 2]", "not a JSON object"},
      {"{\"time\": \"2026-12-24T17:00:00Z\"}", "no \"action\""},
      {"{\"action\": \"refused\"}", "no \"time\""},
      {"{\"action\": \"refused\", \"time\": \"yesterday\"}", "\"time\" is no ISO 8601 time"},
      {"{\"action\": 3, \"time\": \"2026-12-24T17:00:00Z\"}", "\"action\" is not a string"},
      {"{\"action\": \"refused\", \"time\": \"2026-12-24T17:00:00Z\", \"count\": 0}",
       "\"count\" is no positive integer"},
      {"{\"action\": \"refused\", \"time\": \"2026-12-24T17:00:00Z\"} {}", "not JSON: more after the object"},
  };
  for (const auto& row : rows) {
    LogSummary summary;
    EXPECT_EQ(summary.add(row.line), row.why) << row.line;
    EXPECT_EQ(summary.decisions(), 0u);
    EXPECT_TRUE(summary.actions().empty());
  }
}

TEST(LogSummary, AddressesLoseTheirPort) {
  EXPECT_EQ(addressOf("10.0.0.4:51107"), "10.0.0.4");
  EXPECT_EQ(addressOf("[2001:db8::7]:4662"), "2001:db8::7");
  EXPECT_EQ(addressOf("10.0.0.4"), "10.0.0.4");
}

TEST(LogSummary, TablesEscapeWhatPeersNamedThemselves) {
  LogSummary summary;
  for (const std::string& l : kLog) ASSERT_EQ(summary.add(l), "");
  const std::string table = formatTable(summary, 10);
  EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
  EXPECT_NE(table.find("\"\\u001b[2Jclear\""), std::string::npos) << table;
  EXPECT_NE(table.find("2026-12-24T18"), std::string::npos) << table;
}

#ifdef QUORVEX_ED2K_PROGRAM
struct Outcome {
  int status;
  std::string out;
};

Outcome report(const std::string& arguments) {
  const std::string command = std::string(QUORVEX_ED2K_PROGRAM) + " report " + arguments + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(ReportCommand, ReadsPlainAndGzipLogsAsOne) {
  const auto dir = std::filesystem::temp_directory_path() / ("quorvex-report-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string plain = (dir / "gate.log").string();
  const std::string packed = (dir / "gate.log.1.gz").string();
  {
    std::ofstream out(plain);
    for (std::size_t i = 0; i < 3; ++i) out << kLog[i] << '\n';
  }
  {
    gzFile out = gzopen(packed.c_str(), "wb");
    for (std::size_t i = 3; i < kLog.size(); ++i) {
      const std::string l = kLog[i] + "\r\n";  // CR LF is read as a line break too
      gzwrite(out, l.data(), static_cast<unsigned>(l.size()));
    }
    gzclose(out);
  }
  const Outcome both = report("--json " + plain + " " + packed);
  EXPECT_EQ(both.status, 0);
  const auto json = nlohmann::json::parse(both.out);
  EXPECT_EQ(json["decisions"], 10);
  EXPECT_EQ(json["actions"]["refused-banned"], 6);
  EXPECT_EQ(json["labels"]["Bad USERNAME"], 2);
  EXPECT_EQ(json["hours"]["2026-12-24T18"]["refused"], 2);
  EXPECT_EQ(json["top_refused_addresses"][0], (nlohmann::json{{"address", "10.0.0.4"}, {"count", 7}}));

  {
    std::ofstream out(plain, std::ios::app);
    out << "not a decision\n";
  }
  const Outcome withBad = report(plain);
  EXPECT_EQ(withBad.status, 1) << "a bad line is a fault, the rest is still counted";
  EXPECT_NE(withBad.out.find("decisions: 3"), std::string::npos) << withBad.out;
  EXPECT_EQ(report((dir / "missing.log").string()).status, 2);
  std::filesystem::remove_all(dir);
}

// A gzip log cut short where a line ends (a copy that stopped, a disk that filled up): zlib hands
// out whole lines up to the cut, and only its end says the member is incomplete. That is a fault
// with the file's name, not half the decisions as if they were all.
TEST(ReportCommand, AGzipLogCutShortIsAFaultWithItsName) {
  const auto dir = std::filesystem::temp_directory_path() / ("quorvex-report-cut-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string packed = (dir / "gate.log.2.gz").string();
  std::uintmax_t half = 0;
  {
    gzFile out = gzopen(packed.c_str(), "wb");
    for (std::size_t i = 0; i < kLog.size(); ++i) {
      const std::string l = kLog[i] + "\n";
      gzwrite(out, l.data(), static_cast<unsigned>(l.size()));
      if (i == 4) {
        gzflush(out, Z_FULL_FLUSH);  // the first five lines whole in the file up to here
        half = std::filesystem::file_size(packed);
      }
    }
    gzclose(out);
  }
  ASSERT_GT(half, 0u);
  const Outcome whole = report("--json " + packed);
  EXPECT_EQ(whole.status, 0);
  std::filesystem::resize_file(packed, half);
  const std::string errors = (dir / "errors").string();
  const Outcome cut = report("--json " + packed + " 2>" + errors + " #");
  EXPECT_EQ(cut.status, 1);
  {
    std::ofstream out(dir / "first.log");
    for (std::size_t i = 0; i < 5; ++i) out << kLog[i] << '\n';
  }
  EXPECT_EQ(nlohmann::json::parse(cut.out)["decisions"],
            nlohmann::json::parse(report("--json " + (dir / "first.log").string()).out)["decisions"])
      << "what came before the cut is still counted";
  std::ifstream in(errors);
  const std::string said((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(said.find(packed + ": "), std::string::npos) << said;
  std::filesystem::remove_all(dir);
}
#endif

}  // namespace
}  // namespace quorvex::ed2k::report
