// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "summary.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "output.h"

namespace quorvex::cli {

namespace {
std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string number(std::size_t n, int width) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%*zu", width, n);
  return buffer;
}
}  // namespace

std::size_t Summary::labelIndex(const char16_t* label) {
  if (const auto known = labelIndexByAddress_.find(label); known != labelIndexByAddress_.end()) return known->second;
  // QVZ_LABEL_COUNT for an answer that is no label of the catalog.
  const std::size_t index = qvz_label_find(label);
  labelIndexByAddress_.emplace(label, index);
  return index;
}

void Summary::countVerdict(const Call& call, const Explanation& why) {
  if (call.label != nullptr) {
    ++verdicts_;
    const std::size_t index = labelIndex(call.label);
    if (index == QVZ_LABEL_COUNT) {
      ++otherLabels_[std::u16string(call.label)];
    } else {
      ++perLabel_[index];
    }
  }
  if (why.verdict.label == nullptr) return;
  const Reason& reason = why.verdict.reason;
  const RuleKey key = why.row != nullptr ? RuleKey{call.which, why.table, why.rowPosition, {}}
                                         : RuleKey{call.which, reason.list, reason.position, reason.test};
  RuleCount& entry = perRule_[key];
  if (entry.count++ == 0) {
    if (why.row != nullptr) {
      entry.rule = "tag " + std::to_string(why.row->tag);
    } else if (reason.hit) {
      entry.rule = describeRule(*reason.hit->rule);
    } else {
      entry.rule = "test: " + std::string(reason.test);
    }
  }
}

std::vector<std::pair<const Summary::RuleKey*, const Summary::RuleCount*>> Summary::rulesByCount() const {
  std::vector<std::pair<const RuleKey*, const RuleCount*>> rows;
  rows.reserve(perRule_.size());
  for (const auto& [key, entry] : perRule_) rows.emplace_back(&key, &entry);
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.second->count > b.second->count; });
  return rows;
}

std::size_t Summary::labelsReached() const noexcept {
  return static_cast<std::size_t>(
      std::count_if(perLabel_.begin(), perLabel_.end(), [](std::size_t n) { return n > 0; }));
}

void Summary::print(std::ostream& out) const {
  std::string text;
  text += "records read                 " + number(records_, 9) + "\n";
  text += "records with errors          " + number(errors_, 9) + "\n";
  text += "verdicts                     " + number(verdicts_, 9) + "\n";
  text += "explanations disagreeing     " + number(disagreements_, 9) + "\n";

  text += "\nverdicts per label (" + std::to_string(labelsReached()) + " of " +
          std::to_string(std::size_t{QVZ_LABEL_COUNT}) + " labels reached)\n";
  for (std::size_t i = 0; i < QVZ_LABEL_COUNT; ++i) {
    text += "  " + padded(toUtf8(qvz_label_text(i)), 46) + number(perLabel_[i], 9) + "\n";
  }
  for (const auto& [label, count] : otherLabels_) {
    text += "  " + padded(toUtf8(label) + " (not a label of this build)", 46) + number(count, 9) + "\n";
  }

  text += "\nverdicts per rule\n";
  text += "  " + padded("count", 9) + padded("export", 27) + padded("list", 26) + padded("#", 5) + "rule\n";
  for (const auto& [key, entry] : rulesByCount()) {
    const auto& [which, list, position, test] = *key;
    text += "  " + padded(number(entry->count, 7), 9) + padded(std::string(exportName(which)), 27) +
            padded(std::string(list), 26) + padded(position > 0 ? std::to_string(position) : "-", 5) + entry->rule +
            "\n";
  }
  out << text;
}

void Summary::printJson(std::ostream& out) const {
  std::string text = "{\"records\":" + std::to_string(records_) + ",\"errors\":" + std::to_string(errors_) +
                     ",\"verdicts\":" + std::to_string(verdicts_) +
                     ",\"disagreements\":" + std::to_string(disagreements_) + ",\"labels\":{";
  bool first = true;
  const auto label = [&](std::u16string_view name, std::size_t count) {
    if (!first) text += ',';
    first = false;
    appendJsonString(text, name);
    text += ':';
    text += std::to_string(count);
  };
  for (std::size_t i = 0; i < QVZ_LABEL_COUNT; ++i) label(qvz_label_text(i), perLabel_[i]);
  for (const auto& [name, count] : otherLabels_) label(name, count);
  text += "},\"rules\":[";
  first = true;
  for (const auto& [key, entry] : rulesByCount()) {
    const auto& [which, list, position, test] = *key;
    if (!first) text += ',';
    first = false;
    text += "{\"count\":" + std::to_string(entry->count) + ",\"export\":";
    appendJsonString(text, exportName(which));
    text += ",\"list\":";
    appendJsonString(text, list);
    if (position > 0) text += ",\"position\":" + std::to_string(position);
    text += ",\"rule\":";
    appendJsonString(text, std::string_view(entry->rule));
    text += '}';
  }
  text += "]}\n";
  out << text;
}

}  // namespace quorvex::cli
