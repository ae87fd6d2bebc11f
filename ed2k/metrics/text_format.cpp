// SPDX-FileCopyrightText: 2027 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "metrics/text_format.h"

#include <cstdio>
#include <cstdlib>

namespace quorvex::ed2k::metrics {

namespace {

// The help text goes out unescaped, so it must already be a single line.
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

// Without labels the braces are left out; with them a histogram bucket reads x_bucket{le="0.5"} 3.
void appendSample(std::string& out, std::string_view name, const Sample& sample) {
  out += name;
  if (!sample.labels.empty()) {
    out += '{';
    for (std::size_t i = 0; i < sample.labels.size(); ++i) {
      if (i > 0) out += ',';
      out += sample.labels[i].first;
      out += '=';
      appendLabelValue(out, sample.labels[i].second);
    }
    out += '}';
  }
  out += ' ';
  out += std::to_string(sample.value);
  out += '\n';
}

// Shortest text that reads back as the same double ("1e-06", "0.00025"), as the format wants.
std::string number(double value) {
  char buffer[32];
  // Seventeen significant digits bring back any finite double, so the loop finds a faithful text
  // by then: 0.25 fails at one digit as "0.2" and stops at two.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  return buffer;
}

}  // namespace

void appendLabelValue(std::string& out, std::string_view value) {
  out += '"';
  // Unescaped, a quote would end the value early and a line feed would split the sample in two;
  // other bytes pass unchanged.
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

void writeCounter(std::string& out, std::string_view name, std::string_view help, std::span<const Sample> samples) {
  appendHeader(out, name, "counter", help);
  for (const Sample& sample : samples) appendSample(out, name, sample);
}

void writeGauge(std::string& out, std::string_view name, std::string_view help, std::uint64_t value) {
  appendHeader(out, name, "gauge", help);
  appendSample(out, name, {{}, value});
}

void writeHistogram(std::string& out, std::string_view name, std::string_view help, std::span<const double> bounds,
                    std::span<const std::uint64_t> counts, double sum) {
  appendHeader(out, name, "histogram", help);
  const std::string bucket = std::string(name) + "_bucket";
  // Counts 2, 3, 1 with bounds 0.1 and 0.5 come out as 2, 5 and, under +Inf, 6.
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    cumulative += counts[i];
    // Counts must be one longer than bounds, as only an index past the last bound gives the +Inf
    // bucket. The label merely views this string, which has to live until the sample is written.
    const std::string bound = i < bounds.size() ? number(bounds[i]) : std::string("+Inf");
    appendSample(out, bucket, {{{"le", bound}}, cumulative});
  }
  // Written by hand because a Sample holds only whole numbers and the sum is a double.
  out += name;
  out += "_sum ";
  out += number(sum);
  out += '\n';
  // The same running total as the last bucket, so the two cannot disagree.
  appendSample(out, std::string(name) + "_count", {{}, cumulative});
}

}  // namespace quorvex::ed2k::metrics
