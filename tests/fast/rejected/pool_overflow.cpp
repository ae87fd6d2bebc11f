// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// More pattern units than the 16-bit pool index reaches: 258 patterns of 255 units.
#include <array>
#include <utility>

#include "fast/fast_match.h"

namespace r = quorvex::rules;
struct Long {
  std::array<char16_t, 255> units{};
};
constexpr std::array<Long, 258> kTexts = [] {
  std::array<Long, 258> t{};
  for (std::size_t i = 0; i < t.size(); ++i) {
    for (std::size_t k = 0; k < 255; ++k) t[i].units[k] = static_cast<char16_t>(u'a' + (i + k) % 26);
  }
  return t;
}();
template <std::size_t... I>
constexpr std::array<r::Rule, sizeof...(I)> rows(std::index_sequence<I...>) {
  return {r::Rule{r::Mode::Contains, r::Field::UserName, std::u16string_view(kTexts[I].units.data(), 255)}...};
}
constexpr auto kRows = rows(std::make_index_sequence<258>{});
constexpr quorvex::fast::Source kSources[] = {{kRows, 0}};
constexpr auto kScan = quorvex::fast::fieldMatcher<kSources, r::Field::UserName>();
