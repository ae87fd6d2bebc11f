// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The shape check of mod strings, on its own: separators, refused units, and the one hex letter
// that may follow the digits of a version group.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "names/modstring_hard.h"

namespace {

using quorvex::names::scanScheme;
using quorvex::names::SchemeFault;

constexpr auto Ok = SchemeFault::None;
constexpr auto Refused = SchemeFault::RefusedUnit;
constexpr auto EndsOpen = SchemeFault::EndsWithSeparator;

struct Case {
  std::u16string_view m;
  SchemeFault fault;
};

TEST(SchemeScan, Cases) {
  const Case cases[] = {
      // Names and versions.
      {u"", Ok},
      {u"MyMod 1.0", Ok},
      {u"MyMod 1.0 beta", Ok},  // a space closes the version group
      {u"Mod 1.a", Ok},         // so does a full stop
      {u"v1.2b", Ok},
      {u"1a2b", Ok},
      {u"a1b2c3", Ok},
      {u"Mørph ÇhïmerÀ", Ok},  // letters outside ASCII are letters too

      // Separators: only space, full stop and hyphen; they may lead and repeat, not end.
      {u"a..b", Ok},
      {u"a  b", Ok},
      {u".a", Ok},
      {u"-1", Ok},
      {u"a-b", Ok},  // a hyphen outside a version changes nothing but the end state
      {u"MyMod 1.0 ", EndsOpen},
      {u"MyMod-", EndsOpen},
      {u"MyMod.", EndsOpen},
      {u"1-", EndsOpen},
      {u"1--", EndsOpen},
      {u" ", EndsOpen},
      {u"My_Mod", Refused},
      {u"a\tb", Refused},
      {u"a\u00A0b", Refused},  // no-break space
      {u"a\u0001b", Refused},
      {u"Mod!", Refused},
      {u"Mod(1)", Refused},
      {u"Mod+", Refused},
      {u"a×b", Refused},
      {u"Mod! ", Refused},   // the refusal wins over the open end
      {u"Mod 1²", Refused},  // superscript digits are punctuation as well
      {u"Mod ¹", Refused},

      // One hex letter, directly after the last digit.
      {u"MyMod 1a", Ok},
      {u"MyMod 1A", Ok},
      {u"12a", Ok},
      {u"MyMod 1ab", Refused},
      {u"12ab", Refused},
      {u"MyMod 1g", Refused},
      {u"MyMod 1x0", Refused},
      {u"1Ö", Refused},
      {u"Mod ١a", Ok},  // U+0661: digits of other scripts are digits
      {u"Mod ١g", Refused},

      // A hyphen after a digit moves that place one further; an accepted hex letter does not.
      {u"MyMod 1-a", Ok},
      {u"MyMod 1--c", Ok},
      {u"1- a", Ok},
      {u"1 -x", Ok},
      {u"MyMod 1-g", Refused},
      {u"MyMod 1--ab", Refused},
      {u"MyMod 1a-b", Refused},
      {u"MyMod 1.0-beta", Refused},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scanScheme(c.m), c.fault) << std::string(c.m.begin(), c.m.end());
    EXPECT_EQ(quorvex::names::schemeIsValid(c.m), c.fault == Ok);
  }
}

}  // namespace
