// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "report/log_summary.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "protocol/json_string.h"

namespace quorvex::ed2k::report {

namespace od = simdjson::ondemand;

namespace {

// Parses decision-log lines into running counters and renders those as text tables or as one JSON
// object. add() gathers a whole line into locals and touches the counters after the last check, so
// a refused line leaves them as they were. The accessors copy the maps into vectors, in key order
// or, for refused peers, ranked by count. formatTable() and formatJson() read the summary through
// its public accessors alone.
constexpr std::string_view kRefused = "refused";
constexpr std::string_view kRefusedBanned = "refused-banned";
// "2026-12-24T17:26:53.166Z": the hour is the first 13 characters.
constexpr std::size_t kHourLength = 13;

// Checks the shape, not the ranges: dashes at 4 and 7, a T at 10, digits elsewhere. What follows
// the hour is not looked at.
bool isHour(std::string_view time) noexcept {
  if (time.size() < kHourLength) return false;
  for (std::size_t i = 0; i < kHourLength; ++i) {
    const char c = time[i];
    const bool wanted = (i == 4 || i == 7) ? c == '-' : i == 10 ? c == 'T' : (c >= '0' && c <= '9');
    if (!wanted) return false;
  }
  return true;
}

// A string field's text; for a string the parser will not unescape (a name holding a lone
// surrogate, which the gate writes as an escape), the text as the log wrote it.
std::string stringOrToken(od::value& value) {
  std::string_view text;
  if (value.get_string().get(text) == simdjson::SUCCESS) return std::string(text);
  // The raw token can carry white space after the closing quote, so the tail is trimmed back to
  // that quote before both quotes are cut off. Escapes stay as written. A value that is no string,
  // such as 12, holds no quote and comes back empty.
  std::string_view token = value.raw_json_token();
  while (!token.empty() && token.back() != '"') token.remove_suffix(1);
  if (token.size() >= 2) token = token.substr(1, token.size() - 2);
  return std::string(token);
}

template <typename Map>
void bump(Map& map, std::string_view key, std::uint64_t by) {
  // The maps passed here compare with std::less<>, so the lookup takes the view as it is and a
  // std::string is built just for a new key.
  auto found = map.find(key);
  if (found == map.end()) found = map.emplace(std::string(key), 0).first;
  found->second += by;
}

template <typename Map>
std::vector<Count> sorted(const Map& map) {
  std::vector<Count> out;
  out.reserve(map.size());
  for (const auto& [key, count] : map) out.push_back({key, count});
  return out;
}

// Ties are broken by key, so the result does not depend on the order of the hash map. With a=3,
// b=5, c=3 and n=2 the answer is b, a. An n beyond the map's size gives all entries.
std::vector<Count> top(const std::unordered_map<std::string, std::uint64_t>& map, std::size_t n) {
  std::vector<Count> all = sorted(map);
  const auto first = [](const Count& a, const Count& b) {
    return a.count != b.count ? a.count > b.count : a.key < b.key;
  };
  const std::size_t keep = std::min(n, all.size());
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(keep), all.end(), first);
  all.resize(keep);
  return all;
}

}  // namespace

// Kept from line to line so that the parser's memory and the line buffer are reused instead of
// allocated for each line.
struct LogSummary::Parser {
  od::parser parser;
  std::vector<char> padded;  // the line with the room the parser reads past its end
};

LogSummary::LogSummary() : parser_(std::make_unique<Parser>()) {}
// Defined here because the unique_ptr needs the complete Parser type to delete it.
LogSummary::~LogSummary() = default;

std::string_view addressOf(std::string_view peer) noexcept {
  if (!peer.empty() && peer.front() == '[') {
    const std::size_t close = peer.find(']');
    return close == std::string_view::npos ? peer : peer.substr(1, close - 1);
  }
  const std::size_t colon = peer.rfind(':');
  return colon == std::string_view::npos ? peer : peer.substr(0, colon);
}

Failure LogSummary::add(std::string_view line) {
  std::vector<char>& padded = parser_->padded;
  // simdjson may read up to SIMDJSON_PADDING bytes past the line, so the buffer must own that
  // room. The document points into the buffer, which therefore must not change until the fields
  // are read.
  padded.resize(line.size() + simdjson::SIMDJSON_PADDING);
  std::memcpy(padded.data(), line.data(), line.size());
  od::document document;
  if (parser_->parser.iterate(padded.data(), line.size(), padded.size()).get(document) != simdjson::SUCCESS) {
    return "not JSON";
  }
  od::object object;
  if (document.get_object().get(object) != simdjson::SUCCESS) {
    // A document that begins as an object but cannot be opened as one is broken JSON; one of
    // another type, such as an array, gets the other message.
    od::json_type type{};
    const bool opensAnObject = document.type().get(type) == simdjson::SUCCESS && type == od::json_type::object;
    return opensAnObject ? "not JSON" : "not a JSON object";
  }

  std::string action, reason, time, peer, name;
  bool hasAction = false, hasName = false;
  std::uint64_t count = 1;
  std::set<std::string> labels;  // a label that two exports answer counts once
  for (auto field : object) {
    std::string_view key;
    // The on-demand parser checks the text as it walks it, so broken JSON can still turn up here,
    // after iterate() has succeeded.
    if (field.unescaped_key().get(key) != simdjson::SUCCESS) return "not JSON";
    od::value value = field.value();
    if (key == "action") {
      std::string_view text;
      if (value.get_string().get(text) != simdjson::SUCCESS) return "\"action\" is not a string";
      action = text;
      hasAction = true;
    } else if (key == "reason") {
      // A null reason counts like a missing one: the string stays empty and no reason is counted.
      if (!value.is_null()) reason = stringOrToken(value);
    } else if (key == "time") {
      std::string_view text;
      if (value.get_string().get(text) != simdjson::SUCCESS || !isHour(text)) return "\"time\" is no ISO 8601 time";
      time = text;
    } else if (key == "peer") {
      std::string_view text;
      // A peer that is no string does not fail the line; a refusal is then counted without an
      // address.
      if (value.get_string().get(text) == simdjson::SUCCESS) peer = text;
    } else if (key == "name") {
      if (!value.is_null()) {
        name = stringOrToken(value);
        // The flag tells an empty name, which is counted, from a missing or null one, which is
        // not.
        hasName = true;
      }
    } else if (key == "count") {
      // Zero, negative and fractional counts fail the line; a line without the field keeps the 1
      // set above.
      if (value.get_uint64().get(count) != simdjson::SUCCESS || count == 0) return "\"count\" is no positive integer";
    } else if (key == "verdicts") {
      od::object verdicts;
      if (value.get_object().get(verdicts) != simdjson::SUCCESS) return "\"verdicts\" is not an object";
      for (auto verdict : verdicts) {
        od::value label = verdict.value();
        if (!label.is_null()) labels.insert(stringOrToken(label));
      }
    }
  }
  // Anything after the object: the parser still has a place to stand on.
  if (const char* after = nullptr; document.current_location().get(after) == simdjson::SUCCESS) {
    return "not JSON: more after the object";
  }
  if (!hasAction) return "no \"action\"";
  // No flag is needed as for the action: a time that passed isHour() has at least 13 characters,
  // so empty means that the field was absent.
  if (time.empty()) return "no \"time\"";

  decisions_ += count;
  bump(actions_, action, count);
  if (!reason.empty()) bump(reasons_, reason, count);
  // Each distinct label gains the full count, so the label totals can add up to more than the
  // decisions: a line with count 3 and labels x and y adds 3 to both.
  for (const std::string& label : labels) bump(labels_, label, count);
  auto hour = hours_.find(std::string_view(time).substr(0, kHourLength));
  // The decltype just names the inner map's type; the new hour starts with an empty map, which the
  // next line fills.
  if (hour == hours_.end()) hour = hours_.emplace(time.substr(0, kHourLength), decltype(hour->second){}).first;
  bump(hour->second, action, count);
  if (action == kRefused || action == kRefusedBanned) {
    if (hasName) refusedNames_[name] += count;
    if (!peer.empty()) refusedAddresses_[std::string(addressOf(peer))] += count;
  }
  return {};
}

std::vector<Count> LogSummary::actions() const { return sorted(actions_); }
std::vector<Count> LogSummary::reasons() const { return sorted(reasons_); }
std::vector<Count> LogSummary::labels() const { return sorted(labels_); }

std::vector<HourCounts> LogSummary::hours() const {
  std::vector<HourCounts> out;
  out.reserve(hours_.size());
  for (const auto& [hour, actions] : hours_) out.push_back({hour, sorted(actions)});
  return out;
}

std::vector<Count> LogSummary::topRefusedNames(std::size_t n) const { return top(refusedNames_, n); }
std::vector<Count> LogSummary::topRefusedAddresses(std::size_t n) const { return top(refusedAddresses_, n); }

namespace {

std::string jsonText(std::string_view text) {
  std::string out;
  appendJsonString(out, text);  // escapes the quote, the backslash and control characters
  return out;
}

// Widths are counted in bytes. Text longer than the width is appended whole, never cut; "7" at
// width 5, right-aligned, becomes four spaces and the 7.
void appendPadded(std::string& out, std::string_view text, std::size_t width, bool right) {
  const std::size_t pad = text.size() < width ? width - text.size() : 0;
  if (right) out.append(pad, ' ');
  out += text;
  if (!right) out.append(pad, ' ');
}

// A two-column table: the heading, then one row per count, the keys left, the counts right.
void appendCounts(std::string& out, std::string_view heading, const std::vector<Count>& counts, bool quote) {
  std::vector<std::string> keys;
  std::size_t width = heading.size();
  for (const Count& c : counts) {
    // Quoting comes before measuring because escapes lengthen a key, and the column must fit what
    // is printed.
    keys.push_back(quote ? jsonText(c.key) : c.key);
    width = std::max(width, keys.back().size());
  }
  out += '\n';
  appendPadded(out, heading, width, false);
  out += "  count\n";
  for (std::size_t i = 0; i < counts.size(); ++i) {
    appendPadded(out, keys[i], width, false);
    out += "  ";
    // Five is the width of the heading "count", so shorter numbers line up under its right edge.
    appendPadded(out, std::to_string(counts[i].count), 5, true);
    out += '\n';
  }
  if (counts.empty()) out += "(none)\n";
}

void appendCountsJson(std::string& out, const std::vector<Count>& counts) {
  out += '{';
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (i > 0) out += ", ";
    appendJsonString(out, counts[i].key);
    out += ": " + std::to_string(counts[i].count);
  }
  out += '}';
}

// An array keeps the ranking, which the members of a JSON object would not promise. `what` is
// written without escaping, so it must be a plain word.
void appendRankedJson(std::string& out, std::string_view what, const std::vector<Count>& counts) {
  out += '[';
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (i > 0) out += ", ";
    out += "{\"";
    out += what;
    out += "\": ";
    appendJsonString(out, counts[i].key);
    out += ", \"count\": " + std::to_string(counts[i].count) + '}';
  }
  out += ']';
}

}  // namespace

std::string formatTable(const LogSummary& summary, std::size_t top) {
  std::string out = "decisions: " + std::to_string(summary.decisions()) + '\n';
  appendCounts(out, "action", summary.actions(), false);
  appendCounts(out, "reason", summary.reasons(), false);
  appendCounts(out, "label", summary.labels(), false);

  // One row an hour, one column an action that the log has anywhere.
  const std::vector<Count> actions = summary.actions();
  // The heading is 14 characters wide, as is the padding of the hour cells below; the two must
  // change together.
  out += "\nhour (UTC)    ";
  for (const Count& a : actions) {
    out += "  ";
    // The width rule, the action's length but at least 5, is repeated for the cells below and has
    // to match there.
    appendPadded(out, a.key, std::max<std::size_t>(a.key.size(), 5), true);
  }
  out += '\n';
  for (const HourCounts& hour : summary.hours()) {
    appendPadded(out, hour.hour, 14, false);
    for (const Count& a : actions) {
      // An hour holds just the actions it saw, so one seen only in other hours prints as 0.
      std::uint64_t n = 0;
      for (const Count& h : hour.actions) {
        if (h.key == a.key) n = h.count;
      }
      out += "  ";
      appendPadded(out, std::to_string(n), std::max<std::size_t>(a.key.size(), 5), true);
    }
    out += '\n';
  }
  if (summary.hours().empty()) out += "(none)\n";

  appendCounts(out, "top refused names", summary.topRefusedNames(top), true);
  appendCounts(out, "top refused addresses", summary.topRefusedAddresses(top), false);
  return out;
}

// `top` limits the two refused lists; the other groups are written in full.
std::string formatJson(const LogSummary& summary, std::size_t top) {
  std::string out = "{\"decisions\": " + std::to_string(summary.decisions());
  out += ", \"actions\": ";
  appendCountsJson(out, summary.actions());
  out += ", \"reasons\": ";
  appendCountsJson(out, summary.reasons());
  out += ", \"labels\": ";
  appendCountsJson(out, summary.labels());
  out += ", \"hours\": {";
  const std::vector<HourCounts> hours = summary.hours();
  for (std::size_t i = 0; i < hours.size(); ++i) {
    if (i > 0) out += ", ";
    appendJsonString(out, hours[i].hour);
    out += ": ";
    appendCountsJson(out, hours[i].actions);
  }
  out += "}, \"top_refused_names\": ";
  appendRankedJson(out, "name", summary.topRefusedNames(top));
  out += ", \"top_refused_addresses\": ";
  appendRankedJson(out, "address", summary.topRefusedAddresses(top));
  out += "}\n";
  return out;
}

}  // namespace quorvex::ed2k::report
