// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "metrics/gate_metrics.h"

#include <algorithm>
#include <utility>

#include "metrics/text_format.h"

namespace quorvex::ed2k::metrics {

// Keeps the gate's counts in fixed tables of atomics and writes them out as metrics text. The
// constructor lays out one zeroed cell for each pair of action and reason; decision() finds its
// cell by searching both lists, and claims places in verdicts_ for labels as they first appear.
// judged() fills the histogram buckets and the sum of times. text() reads all of this while other
// threads may go on counting, so its figures are not a snapshot of one moment.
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
  // Row by action, column by reason: with 3 reasons, action 1 and reason 2 land in cell 1 * 3 + 2
  // = 5.
  const auto cell =
      static_cast<std::size_t>(a - actions_.begin()) * reasons_.size() + static_cast<std::size_t>(r - reasons_.begin());
  decisions_[cell].fetch_add(count, std::memory_order_relaxed);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const char16_t* label = labels[i];
    // Looks for the same pointer earlier in the span, so that a label carried by several verdicts
    // counts once per decision.
    if (label == nullptr || std::find(labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(i), label) !=
                                labels.begin() + static_cast<std::ptrdiff_t>(i)) {
      continue;
    }
    // A label's place is the first one free or already its own; taken once, it stays its own.
    for (LabelCount& slot : verdicts_) {
      const char16_t* held = slot.label.load(std::memory_order_acquire);
      // When another thread takes the place first, the failed exchange loads that thread's label
      // into held. If it is the same label, the next test matches and both count here; otherwise
      // the search moves on. A new label that finds every place taken is not counted.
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
  // Finds the first bound not below the time, so a time equal to a bound belongs to that bound's
  // bucket. 3 microseconds goes to index 2 (5e-6), and 0.2 seconds to index 10, past the last
  // bound.
  const auto bucket = std::lower_bound(kJudgingBuckets.begin(), kJudgingBuckets.end(), seconds);
  buckets_[static_cast<std::size_t>(bucket - kJudgingBuckets.begin())].fetch_add(1, std::memory_order_relaxed);
  // A negative duration adds 0, since the cast to unsigned would turn it into a huge sum.
  judgedNanoseconds_.fetch_add(static_cast<std::uint64_t>(std::max<std::int64_t>(0, took.count())),
                               std::memory_order_relaxed);
}

std::string GateMetrics::text() const {
  const auto read = [](const Count& c) { return c.load(std::memory_order_relaxed); };
  std::string out;
  out.reserve(4096);
  std::vector<Sample> decisions;
  for (std::size_t a = 0; a < actions_.size(); ++a) {
    for (std::size_t r = 0; r < reasons_.size(); ++r) {
      const std::uint64_t count = read(decisions_[a * reasons_.size() + r]);
      // Pairs that never occurred are left out of the text.
      if (count > 0) decisions.push_back({{{"action", actions_[a]}, {"reason", reasons_[r]}}, count});
    }
  }
  writeCounter(out, "quorvex_gate_decisions_total",
               "Connections the gate decided, and chat messages it dropped, by action and reason.", decisions);
  std::vector<std::pair<std::string, std::uint64_t>> labels;
  for (const LabelCount& slot : verdicts_) {
    const char16_t* label = slot.label.load(std::memory_order_acquire);
    // Places are claimed from the front and never freed, so the first empty one ends the list.
    if (label == nullptr) break;
    labels.emplace_back(labelText_(label), read(slot.count));
  }
  // Places follow the order in which labels first came, which differs from run to run; sorting by
  // text makes the output order independent of it.
  std::sort(labels.begin(), labels.end());
  std::vector<Sample> verdicts;
  for (const auto& [label, count] : labels) verdicts.push_back({{{"label", label}}, count});
  writeCounter(out, "quorvex_gate_verdicts_total", "Decisions whose verdicts carry each label.", verdicts);
  writeGauge(out, "quorvex_gate_open_connections", "Connections open now.", read(open_));
  writeGauge(out, "quorvex_gate_bans", "Bans in force.", read(bans_));
  const Sample relayed[] = {{{{"direction", "to_client"}}, read(toClient_)},
                            {{{"direction", "to_peer"}}, read(toPeer_)}};
  writeCounter(out, "quorvex_gate_relayed_bytes_total", "Bytes passed on, by direction.", relayed);
  // Each bucket read once, so that the cumulative counts the writer makes of them always rise.
  std::array<std::uint64_t, kJudgingBuckets.size() + 1> buckets{};
  for (std::size_t i = 0; i < buckets.size(); ++i) buckets[i] = read(buckets_[i]);
  // The sum is kept in whole nanoseconds, so it is divided by 1e9 to match the bounds in seconds.
  writeHistogram(out, "quorvex_gate_judging_seconds", "How long judging a hello took.", kJudgingBuckets, buckets,
                 static_cast<double>(read(judgedNanoseconds_)) / 1e9);
  return out;
}

}  // namespace quorvex::ed2k::metrics
