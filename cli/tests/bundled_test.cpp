// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The bundled peer records against the library: every record is valid, every explanation
// agrees with the exported answer, and together the records reach every label.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "judge.h"
#include "output.h"
#include "quorvex_catalog.h"
#include "record.h"

namespace quorvex::cli {
namespace {

std::vector<std::string> bundledLines() {
  std::ifstream in(QUORVEX_BUNDLED_PEERS, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(BundledPeers, AreAFewHundredValidRecords) {
  const auto lines = bundledLines();
  EXPECT_GE(lines.size(), 200U);
  Record record;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto error = parseRecord(lines[i], record);
    EXPECT_FALSE(error) << "line " << i + 1 << ": " << *error;
  }
}

TEST(BundledPeers, ExplanationsAgreeWithTheExports) {
  Record record;
  std::vector<Call> calls;
  const auto lines = bundledLines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_FALSE(parseRecord(lines[i], record));
    judge(record, {}, calls);
    for (const Call& call : calls) {
      const Explanation why = explain(record, call);
      EXPECT_TRUE(sameLabel(why.verdict.label, call.label))
          << "line " << i + 1 << " " << exportName(call.which) << ": exported "
          << (call.label ? toUtf8(call.label) : "null") << ", explained "
          << (why.verdict.label ? toUtf8(why.verdict.label) : "null");
      if (why.verdict.label != nullptr && why.row == nullptr) {
        const Reason& reason = why.verdict.reason;
        EXPECT_FALSE(reason.list.empty()) << "line " << i + 1 << " " << exportName(call.which);
        EXPECT_TRUE(reason.hit.has_value() || !reason.test.empty())
            << "line " << i + 1 << " " << exportName(call.which) << ": a verdict without its rule or test";
      }
    }
  }
}

TEST(BundledPeers, ReachEveryLabel) {
  std::vector<bool> reached(QVZ_LABEL_COUNT, false);
  Record record;
  std::vector<Call> calls;
  for (const std::string& line : bundledLines()) {
    ASSERT_FALSE(parseRecord(line, record));
    judge(record, {}, calls);
    for (const Call& call : calls) {
      if (const std::size_t at = qvz_label_find(call.label); at < QVZ_LABEL_COUNT) reached[at] = true;
    }
  }
  for (std::size_t i = 0; i < QVZ_LABEL_COUNT; ++i) {
    EXPECT_TRUE(reached[i]) << "no bundled record reaches \"" << toUtf8(qvz_label_text(i)) << "\"";
  }
}

}  // namespace
}  // namespace quorvex::cli
