// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "output.h"

#include <utf8.h>

#include <array>
#include <iterator>
#include <utility>

namespace quorvex::cli {

namespace {

// Builds the command's output by appending to a string of the caller: one JSON line per record,
// the explanations inside it, and rules put into words. ResultWriter holds the state of the line
// in progress: its constructor opens the object and writes where the record came from, add()
// writes a key or the next element of an open list, and finish() closes everything. It moves only
// forward through the export numbers, so calls must arrive in the order judgeEach() makes them,
// with one finish() at the end. It refers to the string and the record, which must both outlive
// it.
void appendUtf8(std::string& out, char32_t c) { utf8::unchecked::append(c, std::back_inserter(out)); }

bool isHigh(char16_t u) noexcept { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) noexcept { return u >= 0xDC00 && u <= 0xDFFF; }

// Walks UTF-16 by code point; `lone` gets each unpaired surrogate.
template <typename Point, typename Lone>
void forEachPoint(std::u16string_view text, Point point, Lone lone) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    // The bound is tested before looking ahead, so a high surrogate in last place counts as
    // unpaired. One followed by an ordinary unit does too, and that unit is then handled on its
    // own.
    if (isHigh(u) && i + 1 < text.size() && isLow(text[i + 1])) {
      // For D83D DE00: 0x3D shifted left by 10 is 0xF400, the low half adds 0x200, and with
      // 0x10000 the code point is 0x1F600.
      point(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (isHigh(u) || isLow(u)) {
      lone(u);
    } else {
      point(u);
    }
  }
}

void appendRuleTest(std::string& out, const rules::Test& test) {
  out += describe(test.mode);
  out += ' ';
  out += describe(test.field);
  out += ' ';
  appendJsonString(out, test.pattern);
}

void appendGroup(std::string& out, const rules::AnyOf& group, bool parenthesise) {
  const auto tests = group.span();
  if (parenthesise && tests.size() > 1) out += '(';
  for (std::size_t i = 0; i < tests.size(); ++i) {
    if (i > 0) out += " or ";
    appendRuleTest(out, tests[i]);
  }
  if (parenthesise && tests.size() > 1) out += ')';
}

void appendMatch(std::string& out, const rules::Match& match, const rules::Subject& subject) {
  const rules::Test& test = *match.test;
  const std::u16string_view text = subject[test.field];
  out += "{\"text\":";
  appendJsonString(out, describe(test.field));
  out += ",\"mode\":";
  appendJsonString(out, describe(test.mode));
  out += ",\"pattern\":";
  appendJsonString(out, test.pattern);
  out += ",\"at\":";
  out += std::to_string(match.position);
  // The code units that matched: the pattern's length for the substring modes (the case
  // pairs map one unit to one), the whole text for the whole-text modes.
  const bool whole = test.mode == rules::Mode::EqualsNoCaseShell || test.mode == rules::Mode::EqualsNoCaseAscii;
  // substr() throws when its start lies past the end, so such a position leaves "matched" out. For
  // the pattern "Max" at 6 in "Morph Max", three units from index 6 are shown.
  if (match.position <= text.size()) {
    out += ",\"matched\":";
    appendJsonString(out, whole ? text : text.substr(match.position, test.pattern.size()));
  }
  out += '}';
}

}  // namespace

std::string toUtf8(std::u16string_view text) {
  std::string out;
  // appendUtf8() does not check its input, so unpaired surrogates are diverted here; passed on,
  // they would become bytes that are not valid UTF-8.
  forEachPoint(
      text, [&](char32_t c) { appendUtf8(out, c); }, [&](char16_t) { appendUtf8(out, 0xFFFD); });
  return out;
}

// The words go into the JSON output through appendMatch() as well as into describeRule(), so
// changing one changes what readers of the output see.
std::string_view describe(rules::Mode mode) noexcept {
  switch (mode) {
    case rules::Mode::Contains:
      return "Contains";
    case rules::Mode::ContainsNoCase:
      return "ContainsNoCase";
    case rules::Mode::EqualsNoCaseShell:
      return "EqualsNoCaseShell";
    case rules::Mode::EqualsNoCaseAscii:
      return "EqualsNoCaseAscii";
  }
  return "?";
}

// These are the input's key names except for "message", which stands for one element of the
// "messages" list.
std::string_view describe(rules::Field field) noexcept {
  switch (field) {
    case rules::Field::UserName:
      return "name";
    case rules::Field::ModString:
      return "mod";
    case rules::Field::ClientVersion:
      return "version";
    case rules::Field::Message:
      return "message";
    case rules::Field::UserHash:
      return "hash";
  }
  return "?";
}

std::string describeRule(const rules::Rule& rule) {
  std::string out;
  // A second group without tests means the rule is the first group alone. Brackets are needed only
  // around "or" lists joined by "and": a or b stays bare, while (a or b) and c does not.
  const bool joined = rule.second.count > 0;
  appendGroup(out, rule.first, joined);
  if (joined) {
    out += " and ";
    appendGroup(out, rule.second, true);
  }
  return out;
}

void appendExplanation(std::string& out, const Explanation& why, const rules::Subject& subject) {
  if (why.verdict.label == nullptr) {
    out += "null";
    return;
  }
  const Reason& reason = why.verdict.reason;
  out += "{\"label\":";
  appendJsonString(out, std::u16string_view(why.verdict.label));
  // Only tag explanations have a row, and explainTag() fills in no reason for them, so the object
  // is closed here before the reason is used.
  if (why.row != nullptr) {
    out += ",\"list\":";
    appendJsonString(out, why.table);
    out += ",\"position\":";
    out += std::to_string(why.rowPosition);
    out += ",\"tag\":";
    out += std::to_string(why.row->tag);
    out += '}';
    return;
  }
  out += ",\"list\":";
  appendJsonString(out, reason.list);
  if (reason.position > 0) {
    out += ",\"position\":";
    out += std::to_string(reason.position);
  }
  if (!reason.test.empty()) {
    out += ",\"test\":";
    appendJsonString(out, reason.test);
  }
  if (reason.hit) {
    out += ",\"rule\":[";
    // A group may have no match, so the comma depends on what was written and not on the index:
    // with only the second group filled, an index test would put a comma right after the bracket.
    bool first = true;
    for (const auto& match : reason.hit->groups) {
      if (!match) continue;
      if (!first) out += ',';
      first = false;
      appendMatch(out, *match, subject);
    }
    out += ']';
  }
  out += '}';
}

void appendWarnings(std::string& out, std::span<const Warning> warnings) {
  out += '[';
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    const Warning& warning = warnings[i];
    if (i > 0) out += ',';
    out += '{';
    // The optional keys each bring their own trailing comma, which is always valid because
    // "warning" follows unconditionally.
    if (!warning.field.empty()) {
      out += "\"field\":";
      appendJsonString(out, std::string_view(warning.field));
      out += ',';
    }
    if (warning.at) {
      out += "\"at\":";
      out += std::to_string(*warning.at);
      out += ',';
    }
    out += "\"warning\":";
    appendJsonString(out, std::string_view(warning.text));
    out += '}';
  }
  out += ']';
}

void appendJsonFileName(std::string& out, std::string_view name) {
  out += '"';
  auto at = name.begin();
  // Each pass copies a valid run and then escapes one bad byte. For a, byte FF, b: the first pass
  // writes a and the escape, the second writes b and stops before reading past the end.
  while (at != name.end()) {
    const auto invalid = utf8::find_invalid(at, name.end());
    ed2k::appendJsonEscaped(out, std::string_view(at, invalid));
    at = invalid;
    if (invalid == name.end()) break;
    // One byte that starts no valid sequence; the next may.
    ed2k::appendJsonUnitEscape(out, static_cast<unsigned char>(*at));
    ++at;
  }
  out += '"';
}

ResultWriter::ResultWriter(std::string& out, Origin origin, const Record& record) : out_(out), record_(record) {
  out_ += '{';
  if (!origin.source.empty()) {
    out_ += "\"source\":";
    appendJsonFileName(out_, origin.source);
    out_ += ',';
  }
  out_ += "\"line\":";
  out_ += std::to_string(origin.line);
  // Whose record it is, as the input said it.
  const std::pair<const char*, const Slot<std::string>*> copied[] = {
      {",\"id\":", &record.id}, {",\"peer\":", &record.peer}, {",\"time\":", &record.time}};
  // The values are raw JSON tokens, quotes included, as readCopied() stored them, so they are not
  // quoted or escaped again: "a1" stays a string and 7 a number.
  for (const auto& [key, value] : copied) {
    if (!*value) continue;
    out_ += key;
    out_ += **value;
  }
}

// Closes the open list and writes the list exports before `exportIndex` whose list is there
// but had no element.
void ResultWriter::advanceTo(std::size_t exportIndex) {
  if (inList_) out_ += ']';
  inList_ = false;
  // Single-value exports that did not run are passed over silently. A list met here had no
  // element, because add() would otherwise have moved `next_` beyond it.
  for (; next_ < exportIndex; ++next_) {
    const auto which = static_cast<Export>(next_);
    const bool listPresent = (which == Export::HelloTag && record_.helloTags) ||
                             (which == Export::InfoTag && record_.infoTags) ||
                             (which == Export::MessageSpam && record_.messages);
    if (!listPresent) continue;
    out_ += ",\"";
    out_ += exportName(which);
    out_ += "\":[]";
  }
}

void ResultWriter::add(const Call& call, const Explanation* why) {
  const auto index = static_cast<std::size_t>(call.which);
  // Opening a list for export n sets `next_` to n + 1, so equality means this call belongs to the
  // same list. Any other export goes through advanceTo(), which closes the list first.
  if (inList_ && index + 1 == next_) {
    out_ += ',';  // the next element of the open list
  } else {
    advanceTo(index);
    out_ += ",\"";
    out_ += exportName(call.which);
    out_ += "\":";
    inList_ = judgesList(call.which);
    if (inList_) out_ += '[';
    next_ = index + 1;
  }
  // With an explanation, its label is written and not the one in `call`; this function does not
  // compare the two.
  if (why != nullptr) {
    appendExplanation(out_, *why, subjectOf(record_, call));
  } else if (call.label == nullptr) {
    out_ += "null";
  } else {
    appendJsonString(out_, std::u16string_view(call.label));
  }
}

void ResultWriter::finish() {
  // Going to the end also writes the empty lists that come after the last call.
  advanceTo(kExportCount);
  if (!record_.warnings.empty()) {
    out_ += ",\"warnings\":";
    appendWarnings(out_, record_.warnings);
  }
  out_ += "}\n";
}

void appendResult(std::string& out, Origin origin, const Record& record, std::span<const Call> calls,
                  std::span<const Explanation> explanations) {
  ResultWriter line(out, origin, record);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Entries are paired by index, so a span that is not empty must be at least as long as
    // `calls`.
    line.add(calls[i], explanations.empty() ? nullptr : &explanations[i]);
  }
  line.finish();
}

}  // namespace quorvex::cli
