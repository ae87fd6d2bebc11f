// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Judges nickname, user hash and mod string together.
#ifndef QUORVEX_CROSSFIELD_NAME_HASH_MOD_H
#define QUORVEX_CROSSFIELD_NAME_HASH_MOD_H

#include "quorvex.h"
#include "rules/verdict.h"
#include "text/text.h"

namespace quorvex::crossfield {

// The reference form (name_hash_mod_reference.cpp), which also explains which step decided.
// Throws std::bad_alloc when memory runs out; the caller keeps every string it passed. Once the
// mod names of the theft test exist (see mod_tag_table.h) a call allocates nothing.
Verdict explainNameHashMod(const RcWideString& userName, const RcWideString& userHash, const RcWideString& modString);

// The same answer as a label only, the lists read in one pass over each text. Throws like the
// function above, and allocates nothing once the mod names exist.
const char16_t* classifyNameHashMod(const RcWideString& userName, const RcWideString& userHash,
                                    const RcWideString& modString);

// A text that looks like a hexadecimal code: 5 to 25 code units, only 0-9, A-F and a-f, at least
// one digit and at least one letter, the letters all of one case. Every code unit counts, NULs
// included.
inline bool isHexToken(text::View text) noexcept {
  if (text.size() < 5 || text.size() > 25) return false;
  bool digit = false;
  bool upper = false;
  bool lower = false;
  for (const char16_t u : text) {
    if (u >= u'0' && u <= u'9') {
      digit = true;
    } else if (u >= u'A' && u <= u'F') {
      upper = true;
    } else if (u >= u'a' && u <= u'f') {
      lower = true;
    } else {
      return false;
    }
  }
  return digit && upper != lower;
}

}  // namespace quorvex::crossfield

#endif  // QUORVEX_CROSSFIELD_NAME_HASH_MOD_H
