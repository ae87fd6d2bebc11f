// SPDX-FileCopyrightText: 2027 The Quorvex developers
// SPDX-License-Identifier: MIT
// The Prometheus text exposition format (version 0.0.4), one writer for each kind of family:
// each writes the family's HELP and TYPE lines, then its samples, one a line.
#ifndef QUORVEX_ED2K_METRICS_TEXT_FORMAT_H
#define QUORVEX_ED2K_METRICS_TEXT_FORMAT_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex::ed2k::metrics {

// A label value: the backslash, the double quote and the line feed escaped.
void appendLabelValue(std::string& out, std::string_view value);

// One sample of a family with labels: its label names and values, in order, and its value.
struct Sample {
  std::vector<std::pair<std::string_view, std::string_view>> labels;
  std::uint64_t value = 0;
};

// A counter family (its name ends in _total), one line per sample, in the order given.
void writeCounter(std::string& out, std::string_view name, std::string_view help, std::span<const Sample> samples);
// A gauge without labels.
void writeGauge(std::string& out, std::string_view name, std::string_view help, std::uint64_t value);
// A histogram: `counts` holds the observations of each bucket up to its bound in `bounds` and,
// last, those above them all; the buckets are written cumulative, so that they always rise and
// end at the count.
void writeHistogram(std::string& out, std::string_view name, std::string_view help, std::span<const double> bounds,
                    std::span<const std::uint64_t> counts, double sum);

}  // namespace quorvex::ed2k::metrics

#endif  // QUORVEX_ED2K_METRICS_TEXT_FORMAT_H
