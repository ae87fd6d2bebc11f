// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "metrics/gate_metrics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace quorvex::ed2k::metrics {

void appendLabelValue(std::string& out, std::string_view value) {
  out += '"';
  for (const char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  out += '"';
}

GateMetrics::GateMetrics(std::vector<std::string> actions, std::vector<std::string> reasons, LabelText labelText)
    : actions_(std::move(actions)),
      reasons_(std::move(reasons)),
      labelText_(std::move(labelText)),
      decisions_(std::make_unique<Count[]>(actions_.size() * reasons_.size())) {}

void GateMetrics::decision(std::string_view action, std::string_view reason, std::span<const char16_t* const> labels,
                           std::uint64_t count) noexcept {
  const auto a = std::find(actions_.begin(), actions_.end(), action);
  const auto r = std::find(reasons_.begin(), reasons_.end(), reason);
  if (a == actions_.end() || r == reasons_.end()) return;
  const auto cell =
      static_cast<std::size_t>(a - actions_.begin()) * reasons_.size() + static_cast<std::size_t>(r - reasons_.begin());
  decisions_[cell].fetch_add(count, std::memory_order_relaxed);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const char16_t* label = labels[i];
    if (label == nullptr || std::find(labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(i), label) !=
                                labels.begin() + static_cast<std::ptrdiff_t>(i)) {
      continue;
    }
    // A label's place is the first one free or already its own; taken once, it stays its own.
    for (LabelCount& slot : verdicts_) {
      const char16_t* held = slot.label.load(std::memory_order_acquire);
      if (held == nullptr && slot.label.compare_exchange_strong(held, label, std::memory_order_acq_rel)) held = label;
      if (held == label) {
        slot.count.fetch_add(count, std::memory_order_relaxed);
        break;
      }
    }
  }
}

void GateMetrics::judged(std::chrono::nanoseconds took) noexcept {
  const double seconds = std::chrono::duration<double>(took).count();
  const auto bucket = std::lower_bound(kJudgingBuckets.begin(), kJudgingBuckets.end(), seconds);
  buckets_[static_cast<std::size_t>(bucket - kJudgingBuckets.begin())].fetch_add(1, std::memory_order_relaxed);
  judgedNanoseconds_.fetch_add(static_cast<std::uint64_t>(std::max<std::int64_t>(0, took.count())),
                               std::memory_order_relaxed);
}

namespace {

void appendHeader(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// Shortest text that reads back as the same double ("1e-06", "0.00025"), as the format wants.
std::string number(double value) {
  char buffer[32];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  return buffer;
}

}  // namespace

std::string GateMetrics::text() const {
  const auto read = [](const Count& c) { return c.load(std::memory_order_relaxed); };
  std::string out;
  out.reserve(4096);
  appendHeader(out, "quorvex_gate_decisions_total", "counter",
               "Connections the gate decided, and chat messages it dropped, by action and reason.");
  for (std::size_t a = 0; a < actions_.size(); ++a) {
    for (std::size_t r = 0; r < reasons_.size(); ++r) {
      const std::uint64_t count = read(decisions_[a * reasons_.size() + r]);
      if (count == 0) continue;
      out += "quorvex_gate_decisions_total{action=";
      appendLabelValue(out, actions_[a]);
      out += ",reason=";
      appendLabelValue(out, reasons_[r]);
      out += "} " + std::to_string(count) + '\n';
    }
  }
  appendHeader(out, "quorvex_gate_verdicts_total", "counter", "Decisions whose verdicts carry each label.");
  std::vector<std::pair<std::string, std::uint64_t>> verdicts;
  for (const LabelCount& slot : verdicts_) {
    const char16_t* label = slot.label.load(std::memory_order_acquire);
    if (label == nullptr) break;
    verdicts.emplace_back(labelText_(label), read(slot.count));
  }
  std::sort(verdicts.begin(), verdicts.end());
  for (const auto& [label, count] : verdicts) {
    out += "quorvex_gate_verdicts_total{label=";
    appendLabelValue(out, label);
    out += "} " + std::to_string(count) + '\n';
  }
  appendHeader(out, "quorvex_gate_open_connections", "gauge", "Connections open now.");
  out += "quorvex_gate_open_connections " + std::to_string(read(open_)) + '\n';
  appendHeader(out, "quorvex_gate_bans", "gauge", "Bans in force.");
  out += "quorvex_gate_bans " + std::to_string(read(bans_)) + '\n';
  appendHeader(out, "quorvex_gate_relayed_bytes_total", "counter", "Bytes passed on, by direction.");
  out += "quorvex_gate_relayed_bytes_total{direction=\"to_client\"} " + std::to_string(read(toClient_)) + '\n';
  out += "quorvex_gate_relayed_bytes_total{direction=\"to_peer\"} " + std::to_string(read(toPeer_)) + '\n';
  appendHeader(out, "quorvex_gate_judging_seconds", "histogram", "How long judging a hello took.");
  // Each bucket read once and summed here, so that the buckets always rise and end at the count.
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < kJudgingBuckets.size(); ++i) {
    cumulative += read(buckets_[i]);
    out += "quorvex_gate_judging_seconds_bucket{le=\"" + number(kJudgingBuckets[i]) + "\"} " +
           std::to_string(cumulative) + '\n';
  }
  cumulative += read(buckets_.back());
  out += "quorvex_gate_judging_seconds_bucket{le=\"+Inf\"} " + std::to_string(cumulative) + '\n';
  out += "quorvex_gate_judging_seconds_sum " + number(static_cast<double>(read(judgedNanoseconds_)) / 1e9) + '\n';
  out += "quorvex_gate_judging_seconds_count " + std::to_string(cumulative) + '\n';
  return out;
}

}  // namespace quorvex::ed2k::metrics
