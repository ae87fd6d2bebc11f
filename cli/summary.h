// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The --summary table: records read, verdicts per label and per rule, records with errors.
#ifndef QUORVEX_CLI_SUMMARY_H
#define QUORVEX_CLI_SUMMARY_H

#include <array>
#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "judge.h"
#include "quorvex_catalog.h"

namespace quorvex::cli {

class Summary {
 public:
  void countRecord() noexcept { ++records_; }
  void countError() noexcept { ++errors_; }
  void countDisagreement() noexcept { ++disagreements_; }
  // One export call with a verdict: its label (the library's) and the rule (the core's).
  void countVerdict(const Call& call, const Explanation& why);

  std::size_t records() const noexcept { return records_; }
  std::size_t errors() const noexcept { return errors_; }
  std::size_t verdicts() const noexcept { return verdicts_; }
  // How often each label of the catalog was answered, in the catalog's order.
  const std::array<std::size_t, QVZ_LABEL_COUNT>& perLabel() const noexcept { return perLabel_; }
  std::size_t labelsReached() const noexcept;

  void print(std::ostream& out) const;
  // The same as one JSON object: {"records", "errors", "verdicts", "disagreements",
  // "labels": {label: count, ...}, "rules": [{"count", "export", "list", "position", "rule"}, ...]}.
  void printJson(std::ostream& out) const;

 private:
  // A rule by export, list and place (or structural test); for tag exports the table row.
  using RuleKey = std::tuple<Export, std::string_view, std::size_t, std::string_view>;
  struct RuleCount {
    std::size_t count = 0;
    std::string rule;  // the rule's text, kept from the first time it decided
  };

  std::size_t labelIndex(const char16_t* label);
  // The rules by how often they decided, most often first.
  std::vector<std::pair<const RuleKey*, const RuleCount*>> rulesByCount() const;

  std::size_t records_ = 0;
  std::size_t errors_ = 0;
  std::size_t disagreements_ = 0;
  std::size_t verdicts_ = 0;
  std::array<std::size_t, QVZ_LABEL_COUNT> perLabel_{};
  std::map<std::u16string, std::size_t> otherLabels_;  // answers that are no label of the catalog
  std::unordered_map<const char16_t*, std::size_t> labelIndexByAddress_;
  std::map<RuleKey, RuleCount> perRule_;
};

}  // namespace quorvex::cli

#endif  // QUORVEX_CLI_SUMMARY_H
