// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The string object's operations and the text primitives, each against the plainest reading of
// what it must give. Input: a count (two bytes, signed), a code unit (two bytes), then a string
// object and a pattern split at the separator. The object keeps its exact length, NULs inside
// it included; searches see its text up to the first NUL, cuts and indexes its whole length.
#include <cmath>
#include <stdexcept>

#include "fuzz_input.h"
#include "quorvex.h"
#include "text/string_ops.h"
#include "text/text.h"

using namespace quorvex;
using text::View;

namespace {

View whole(const RcWideString& s) { return {s.c_str(), s.length()}; }

long plainFind(View text, View pattern, bool noCase) {
  if (pattern.empty() || pattern.size() > text.size()) return -1;
  for (std::size_t p = 0; p + pattern.size() <= text.size(); ++p) {
    std::size_t k = 0;
    while (k < pattern.size() &&
           (noCase ? text::sameIgnoringCase(text[p + k], pattern[k]) : text[p + k] == pattern[k])) {
      ++k;
    }
    if (k == pattern.size()) return static_cast<long>(p);
  }
  return -1;
}

bool plainEqualsNoCase(View a, View b, bool asciiOnly) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char16_t u) { return u >= u'A' && u <= u'Z' ? static_cast<char16_t>(u + 0x20) : u; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiOnly ? lower(a[i]) != lower(b[i]) : !text::sameIgnoringCase(a[i], b[i])) return false;
  }
  return true;
}

View plainTrim(View t) {
  while (!t.empty() && text::isSpace(t.back())) t.remove_suffix(1);
  while (!t.empty() && text::isSpace(t.front())) t.remove_prefix(1);
  return t;
}

long asIndex(std::size_t position) { return position == View::npos ? -1 : static_cast<long>(position); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const long n = static_cast<std::int16_t>(data[0] | (data[1] << 8));
  const auto unit = static_cast<char16_t>(data[2] | (data[3] << 8));
  const auto texts = fuzz::split(fuzz::units(data + 4, size - 4), 2);
  const RcWideString s(texts[0].data(), texts[0].size());
  const long refs = s.use_count();
  const std::size_t len = s.length();
  const View t = text::searchable(s);
  FUZZ_CHECK(t == text::untilNul(texts[0]));
  // Patterns of the library are short constants without NUL.
  const View pattern = text::untilNul(View(texts[1]).substr(0, 64));

  // Searches.
  if (!pattern.empty()) {
    FUZZ_CHECK(text::indexOf(s, pattern) == plainFind(t, pattern, false));
    FUZZ_CHECK(asIndex(text::contains(t, pattern)) == plainFind(t, pattern, false));
    FUZZ_CHECK(asIndex(text::containsNoCase(t, pattern)) == plainFind(t, pattern, true));
  }
  FUZZ_CHECK(text::indexOf(s, unit) == (s.empty() ? -1 : asIndex(t.find(unit))));
  FUZZ_CHECK(text::lastIndexOf(s, unit) == asIndex(t.rfind(unit)));
  FUZZ_CHECK(text::equalsNoCaseShell(t, pattern) == plainEqualsNoCase(t, pattern, false));
  FUZZ_CHECK(text::equalsNoCaseAscii(t, pattern) == plainEqualsNoCase(t, pattern, true));
  const std::u16string literal(pattern);
  FUZZ_CHECK(text::equals(s, literal.c_str()) == (t == pattern));

  // Cuts.
  const std::size_t count = n < 0 ? 0 : static_cast<std::size_t>(n);
  FUZZ_CHECK(whole(text::rightPart(s, count)) == whole(s).substr(len - std::min(count, len)));
  FUZZ_CHECK(whole(text::leftPart(s, n)) == whole(s).substr(0, std::min(count, len)));
  FUZZ_CHECK(whole(text::fromIndex(s, n)) == whole(s).substr(std::min(count, len)));
  {
    const RcWideString marked = text::prepend(unit, s);
    FUZZ_CHECK(marked.length() == len + 1 && marked.c_str()[0] == unit && whole(marked).substr(1) == whole(s));
    FUZZ_CHECK(marked.c_str()[len + 1] == u'\0');
  }

  // Trimming a copy that shares the host's text must leave the host's text alone.
  {
    RcWideString copy = s;
    text::trimBoth(copy);
    FUZZ_CHECK(text::searchable(copy) == plainTrim(t));
    FUZZ_CHECK(copy.c_str()[copy.length()] == u'\0');
    FUZZ_CHECK(whole(s) == texts[0]);
  }

  // Indexes: 0 to the length (the length gives the NUL), anything else is refused.
  for (const long i : {n, -1L, 0L, static_cast<long>(len) - 1, static_cast<long>(len), static_cast<long>(len) + 1}) {
    const bool inside = i >= 0 && static_cast<std::size_t>(i) <= len;
    try {
      const char16_t c = text::charAt(s, i);
      FUZZ_CHECK(inside && c == s.c_str()[i]);
    } catch (const std::out_of_range&) {
      FUZZ_CHECK(!inside);
    }
  }

  // The decimal reader keeps no state and gives a number.
  const double value = text::parseDecimal(t);
  FUZZ_CHECK(!std::isnan(value));
  FUZZ_CHECK(text::parseDecimal(t) == value);

  FUZZ_CHECK(s.use_count() == refs);
  return 0;
}
