// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// What the gate counts for an operator's monitoring, written in the Prometheus text format:
//
//   quorvex_gate_decisions_total{action, reason}   connections decided (and messages dropped)
//   quorvex_gate_verdicts_total{label}              decisions whose verdicts carry each label
//   quorvex_gate_open_connections                   connections open now
//   quorvex_gate_bans                               bans in force
//   quorvex_gate_relayed_bytes_total{direction}     bytes passed on, to_client and to_peer
//   quorvex_gate_judging_seconds                    how long judging a hello took (histogram)
//
// Every count is a relaxed atomic in a table laid out when the counters are made, so that the
// event loops count from any thread without a lock or an allocation: decisions by the place of
// their action and reason in the vocabulary given, verdicts by the label's address (the library's
// labels are static texts, equal labels equal pointers). Writing the text reads each count once.
#ifndef QUORVEX_ED2K_METRICS_GATE_METRICS_H
#define QUORVEX_ED2K_METRICS_GATE_METRICS_H

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::ed2k::metrics {

enum class Direction { ToClient, ToPeer };

// Upper bounds of the judging-time buckets, in seconds: a clear hello takes about half a
// microsecond, one behind the obfuscation layer a few, and a machine under load many more.
inline constexpr std::array<double, 10> kJudgingBuckets = {1e-6, 2.5e-6, 5e-6, 1e-5, 2.5e-5,
                                                           5e-5, 1e-4,   1e-3, 1e-2, 1e-1};

class GateMetrics {
 public:
  // Distinct labels counted at most; the library has fewer.
  static constexpr std::size_t kMostLabels = 128;

  // How a verdict label is written: the library's labels are UTF-16.
  using LabelText = std::function<std::string(const char16_t* label)>;

  // The actions and the reasons ("" among them: a decision with a verdict) decisions are counted
  // by, as the log writes them. A decision outside them is not counted.
  GateMetrics(std::vector<std::string> actions, std::vector<std::string> reasons, LabelText labelText);

  // `count` decisions of one kind, and the labels their verdicts carry (null entries and repeats
  // are passed over).
  void decision(std::string_view action, std::string_view reason, std::span<const char16_t* const> labels,
                std::uint64_t count = 1) noexcept;
  void judged(std::chrono::nanoseconds took) noexcept;
  void relayed(Direction direction, std::uint64_t bytes) noexcept {
    (direction == Direction::ToClient ? toClient_ : toPeer_).fetch_add(bytes, std::memory_order_relaxed);
  }
  // The gauges, set by whoever knows them (before each text()).
  void open(std::uint64_t connections) noexcept { open_.store(connections, std::memory_order_relaxed); }
  void bans(std::uint64_t inForce) noexcept { bans_.store(inForce, std::memory_order_relaxed); }

  // The text exposition format, version 0.0.4.
  std::string text() const;

 private:
  using Count = std::atomic<std::uint64_t>;
  struct LabelCount {
    std::atomic<const char16_t*> label{nullptr};
    Count count{0};
  };

  const std::vector<std::string> actions_;
  const std::vector<std::string> reasons_;
  const LabelText labelText_;
  std::unique_ptr<Count[]> decisions_;  // actions x reasons
  std::array<LabelCount, kMostLabels> verdicts_{};
  std::array<Count, kJudgingBuckets.size() + 1> buckets_{};  // observations in each bucket, the last past them
  Count judgedNanoseconds_{0};
  Count open_{0};
  Count bans_{0};
  Count toClient_{0};
  Count toPeer_{0};
};

}  // namespace quorvex::ed2k::metrics

#endif  // QUORVEX_ED2K_METRICS_GATE_METRICS_H
