// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// More filter entries than the 16-bit entry index reaches: a three-unit pattern is filed under
// 256 windows, and 256 of them make 65536 entries.
#include <array>
#include <utility>

#include "fast/fast_match.h"

namespace r = quorvex::rules;
struct Short {
  std::array<char16_t, 3> units{};
};
constexpr std::array<Short, 256> kTexts = [] {
  std::array<Short, 256> t{};
  for (std::size_t i = 0; i < t.size(); ++i) {
    t[i].units = {u'#', static_cast<char16_t>(u'0' + i / 16), static_cast<char16_t>(u'0' + i % 16)};
  }
  return t;
}();
template <std::size_t... I>
constexpr std::array<r::Rule, sizeof...(I)> rows(std::index_sequence<I...>) {
  return {r::Rule{r::Mode::Contains, r::Field::UserName, std::u16string_view(kTexts[I].units.data(), 3)}...};
}
constexpr auto kRows = rows(std::make_index_sequence<256>{});
constexpr quorvex::fast::Source kSources[] = {{kRows, 0}};
constexpr auto kScan = quorvex::fast::fieldMatcher<kSources, r::Field::UserName>();
