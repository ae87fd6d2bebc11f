#include "metrics/gate_metrics.h"

#include <cstdio>
#include <cstdlib>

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

void GateMetrics::decision(std::string_view action, std::string_view reason, std::span<const std::string> labels) {
  const std::lock_guard hold(lock_);
  ++decisions_[{std::string(action), std::string(reason)}];
  for (const std::string& label : labels) ++verdicts_[label];
}

void GateMetrics::judged(std::chrono::nanoseconds took) {
  const double seconds = std::chrono::duration<double>(took).count();
  const std::lock_guard hold(lock_);
  for (std::size_t i = 0; i < kJudgingBuckets.size(); ++i) {
    if (seconds <= kJudgingBuckets[i]) ++buckets_[i];
  }
  ++judgedCount_;
  judgedSeconds_ += seconds;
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
  std::string out;
  out.reserve(2048);
  const std::lock_guard hold(lock_);
  appendHeader(out, "quorvex_gate_decisions_total", "counter",
               "Connections the gate decided, and chat messages it dropped, by action and reason.");
  for (const auto& [key, count] : decisions_) {
    out += "quorvex_gate_decisions_total{action=";
    appendLabelValue(out, key.first);
    out += ",reason=";
    appendLabelValue(out, key.second);
    out += "} " + std::to_string(count) + '\n';
  }
  appendHeader(out, "quorvex_gate_verdicts_total", "counter", "Decisions whose verdicts carry each label.");
  for (const auto& [label, count] : verdicts_) {
    out += "quorvex_gate_verdicts_total{label=";
    appendLabelValue(out, label);
    out += "} " + std::to_string(count) + '\n';
  }
  appendHeader(out, "quorvex_gate_open_connections", "gauge", "Connections open now.");
  out += "quorvex_gate_open_connections " + std::to_string(open_.load(std::memory_order_relaxed)) + '\n';
  appendHeader(out, "quorvex_gate_bans", "gauge", "Bans in force.");
  out += "quorvex_gate_bans " + std::to_string(bans_.load(std::memory_order_relaxed)) + '\n';
  appendHeader(out, "quorvex_gate_relayed_bytes_total", "counter", "Bytes passed on, by direction.");
  out += "quorvex_gate_relayed_bytes_total{direction=\"to_client\"} " +
         std::to_string(toClient_.load(std::memory_order_relaxed)) + '\n';
  out += "quorvex_gate_relayed_bytes_total{direction=\"to_peer\"} " +
         std::to_string(toPeer_.load(std::memory_order_relaxed)) + '\n';
  appendHeader(out, "quorvex_gate_judging_seconds", "histogram", "How long judging a hello took.");
  for (std::size_t i = 0; i < kJudgingBuckets.size(); ++i) {
    out += "quorvex_gate_judging_seconds_bucket{le=\"" + number(kJudgingBuckets[i]) + "\"} " +
           std::to_string(buckets_[i]) + '\n';
  }
  out += "quorvex_gate_judging_seconds_bucket{le=\"+Inf\"} " + std::to_string(judgedCount_) + '\n';
  out += "quorvex_gate_judging_seconds_sum " + number(judgedSeconds_) + '\n';
  out += "quorvex_gate_judging_seconds_count " + std::to_string(judgedCount_) + '\n';
  return out;
}

}  // namespace quorvex::ed2k::metrics
