// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// A summary of the gate's decision logs: how the connections ended, which labels the verdicts
// carried, how the decisions spread over the hours, and whom the gate refused most often.
//
// Reads the log's JSON lines one at a time and keeps only counts, so a log of any length costs
// memory by the number of distinct names, addresses and hours, never by its number of lines.
#ifndef QUORVEX_ED2K_REPORT_LOG_SUMMARY_H
#define QUORVEX_ED2K_REPORT_LOG_SUMMARY_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "protocol/failure.h"

namespace quorvex::ed2k::report {

struct Count {
  std::string key;
  std::uint64_t count = 0;
  bool operator==(const Count&) const = default;
};

struct HourCounts {
  std::string hour;  // "2026-12-24T17", UTC as the log writes its times
  std::vector<Count> actions;
  bool operator==(const HourCounts&) const = default;
};

class LogSummary {
 public:
  LogSummary();
  ~LogSummary();
  LogSummary(const LogSummary&) = delete;
  LogSummary& operator=(const LogSummary&) = delete;

  // Takes one line of a decision log, without its line feed. Fails with why the line is not a
  // decision (then it counts nothing). A line with a positive integer `count` stands for that many
  // decisions of the same kind, as a log that coalesces repeated refusals writes them.
  Failure add(std::string_view line);

  std::uint64_t decisions() const noexcept { return decisions_; }
  // Sorted by key.
  std::vector<Count> actions() const;
  std::vector<Count> reasons() const;  // the decisions without a verdict, by why
  std::vector<Count> labels() const;   // decisions whose verdicts carry each label, once each
  std::vector<HourCounts> hours() const;
  // The refused peers (`refused` and `refused-banned`) most often seen, by count and then key.
  std::vector<Count> topRefusedNames(std::size_t n) const;
  std::vector<Count> topRefusedAddresses(std::size_t n) const;

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
  std::uint64_t decisions_ = 0;
  std::map<std::string, std::uint64_t, std::less<>> actions_;
  std::map<std::string, std::uint64_t, std::less<>> reasons_;
  std::map<std::string, std::uint64_t, std::less<>> labels_;
  std::map<std::string, std::map<std::string, std::uint64_t, std::less<>>, std::less<>> hours_;
  std::unordered_map<std::string, std::uint64_t> refusedNames_;
  std::unordered_map<std::string, std::uint64_t> refusedAddresses_;
};

// The address of a log's "IP:port" or "[IPv6]:port", without the port.
std::string_view addressOf(std::string_view peer) noexcept;

// The summary as tables for a terminal (names and addresses as JSON strings, so that a peer's
// name can put no control character on the terminal), or as one JSON object.
std::string formatTable(const LogSummary& summary, std::size_t top);
std::string formatJson(const LogSummary& summary, std::size_t top);

}  // namespace quorvex::ed2k::report

#endif  // QUORVEX_ED2K_REPORT_LOG_SUMMARY_H
