// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The seven-state scheme machine of the one-pass form against the row-by-row scan, on every
// string of up to seven units over an alphabet with one unit of each kind the scan tells apart.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "fast/fast_match.h"
#include "names/modstring_hard.h"

namespace {

using quorvex::names::SchemeFault;

SchemeFault byMachine(std::u16string_view m) {
  quorvex::names::SchemeMachine machine;
  for (const char16_t c : m) machine.step(c, quorvex::text::classesOf(c));
  return machine.fault();
}

TEST(SchemeMachine, AgreesWithTheScanOnEveryShortString) {
  // Stop, space, hyphen, refused punctuation, a superscript digit (punctuation and digit), a
  // digit, a digit of another script, hex letters, other letters (one outside Latin-1), a tab.
  constexpr std::u16string_view alphabet = u". -_\u00B21\u0661aFgZ\u00C9\u4E00\t";
  std::u16string m;
  std::size_t checked = 0;
  const auto walk = [&](auto&& self, std::size_t depth) -> void {
    ASSERT_EQ(byMachine(m), quorvex::names::scanScheme(m)) << std::string(m.begin(), m.end());
    ++checked;
    if (depth == 0) return;
    for (const char16_t c : alphabet) {
      m.push_back(c);
      self(self, depth - 1);
      m.pop_back();
    }
  };
  walk(walk, 5);
  EXPECT_GT(checked, 500000U);
  // A few longer ones where the place of the digit moves far.
  for (const std::u16string_view s : {u"MyMod 1.0 beta", u"1---a", u"1---ab", u"a1b2c3-d", u"12-34-5a-b", u"x 1a 2b"}) {
    EXPECT_EQ(byMachine(s), quorvex::names::scanScheme(s)) << std::string(s.begin(), s.end());
  }
}

}  // namespace
