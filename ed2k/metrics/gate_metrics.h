// What the gate counts for an operator's monitoring, written in the Prometheus text format:
//
//   quorvex_gate_decisions_total{action, reason}   connections decided (and messages dropped)
//   quorvex_gate_verdicts_total{label}              decisions whose verdicts carry each label
//   quorvex_gate_open_connections                   connections open now
//   quorvex_gate_bans                               bans in force
//   quorvex_gate_relayed_bytes_total{direction}     bytes passed on, to_client and to_peer
//   quorvex_gate_judging_seconds                    how long judging a hello took (histogram)
//
// Every counter is updated from any thread; the hot ones (bytes, open connections) are plain
// atomics, decisions take a short lock, and writing the text takes the same lock once.
#ifndef QUORVEX_ED2K_METRICS_GATE_METRICS_H
#define QUORVEX_ED2K_METRICS_GATE_METRICS_H

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace quorvex::ed2k::metrics {

enum class Direction { ToClient, ToPeer };

// Upper bounds of the judging-time buckets, in seconds: a clear hello takes about half a
// microsecond, one behind the obfuscation layer a few, and a machine under load many more.
inline constexpr std::array<double, 10> kJudgingBuckets = {1e-6, 2.5e-6, 5e-6, 1e-5, 2.5e-5,
                                                           5e-5, 1e-4,   1e-3, 1e-2, 1e-1};

class GateMetrics {
 public:
  // One decision: its action and reason ("" when it has a verdict) as the log writes them, and the
  // labels its verdicts carry (each once).
  void decision(std::string_view action, std::string_view reason, std::span<const std::string> labels);
  void judged(std::chrono::nanoseconds took);
  void opened() noexcept { open_.fetch_add(1, std::memory_order_relaxed); }
  void closed() noexcept { open_.fetch_sub(1, std::memory_order_relaxed); }
  void relayed(Direction direction, std::uint64_t bytes) noexcept {
    (direction == Direction::ToClient ? toClient_ : toPeer_).fetch_add(bytes, std::memory_order_relaxed);
  }
  void bans(std::uint64_t inForce) noexcept { bans_.store(inForce, std::memory_order_relaxed); }

  // The text exposition format, version 0.0.4.
  std::string text() const;

 private:
  mutable std::mutex lock_;
  std::map<std::pair<std::string, std::string>, std::uint64_t> decisions_;
  std::map<std::string, std::uint64_t> verdicts_;
  std::array<std::uint64_t, kJudgingBuckets.size()> buckets_{};  // observations at most each bound
  std::uint64_t judgedCount_ = 0;
  double judgedSeconds_ = 0;
  std::atomic<std::int64_t> open_{0};
  std::atomic<std::uint64_t> bans_{0};
  std::atomic<std::uint64_t> toClient_{0};
  std::atomic<std::uint64_t> toPeer_{0};
};

// A label value of the text format: the backslash, the double quote and the line feed escaped.
void appendLabelValue(std::string& out, std::string_view value);

}  // namespace quorvex::ed2k::metrics

#endif  // QUORVEX_ED2K_METRICS_GATE_METRICS_H
