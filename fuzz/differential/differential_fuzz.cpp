// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Differential fuzz target: every classifier's one-pass form against the reference evaluator.
// Any input on which they give different labels is a defect of the one-pass form, and aborts.
//
// Input: the first byte picks the classifier, the next two say where the texts split; the rest
// are UTF-16 code units, two bytes each (little-endian), NULs and unpaired surrogates included.
// Each classifier sees its texts as views (which end at their first NUL) and, where it has one,
// as raw NUL-terminated texts; the cross-field classifier sees string objects with every unit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "chat/message_spam.h"
#include "crossfield/name_hash_mod.h"
#include "names/modstring_hard.h"
#include "names/modstring_soft.h"
#include "names/username.h"
#include "quorvex.h"

namespace {

using namespace quorvex;

void expectSame(const char16_t* reference, const char16_t* onePass) {
  if (reference != onePass) __builtin_trap();
}

struct Texts {
  std::u16string a, b, c;
};

Texts split(const std::uint8_t* data, std::size_t size) {
  std::u16string units;
  for (std::size_t i = 3; i + 1 < size; i += 2) {
    units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  const std::size_t n = units.size();
  const std::size_t first = size > 1 ? data[1] * n / 255 : n;
  const std::size_t second = size > 2 ? first + data[2] * (n - first) / 255 : n;
  return {units.substr(0, first), units.substr(first, second - first), units.substr(second)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Texts t = split(data, size);
  switch (data[0] % 6) {
    case 0:
      expectSame(names::explainUsernameSoft(t.a).label, names::classifyUsernameSoft(t.a));
      expectSame(names::explainUsernameSoft(t.a).label, names::classifyUsernameSoft(t.a.c_str()));
      break;
    case 1:
      expectSame(names::explainUsernameHard(t.a).label, names::classifyUsernameHard(t.a));
      expectSame(names::explainUsernameHard(t.a).label, names::classifyUsernameHard(t.a.c_str()));
      break;
    case 2:
      expectSame(names::explainModstringHard(t.a, t.b).label, names::classifyModstringHard(t.a, t.b));
      expectSame(names::explainModstringHard(t.a, t.b).label, names::classifyModstringHard(t.a.c_str(), t.b.c_str()));
      break;
    case 3:
      expectSame(names::explainModstringSoft(t.a, t.b).label, names::classifyModstringSoft(t.a, t.b));
      expectSame(names::explainModstringSoft(t.a, t.b).label, names::classifyModstringSoft(t.a.c_str(), t.b.c_str()));
      break;
    case 4:
      expectSame(chat::explainMessageSpam(t.a).label, chat::classifyMessageSpam(t.a));
      expectSame(chat::explainMessageSpam(t.a).label, chat::classifyMessageSpam(t.a.c_str()));
      break;
    default: {
      const RcWideString name(t.a.data(), t.a.size()), hash(t.b.data(), t.b.size()), mod(t.c.data(), t.c.size());
      expectSame(crossfield::explainNameHashMod(name, hash, mod).label,
                 crossfield::classifyNameHashMod(name, hash, mod));
      break;
    }
  }
  return 0;
}
