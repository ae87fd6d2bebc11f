// Judges nickname, user hash and mod string together.
#ifndef QUORVEX_CROSSFIELD_NAME_HASH_MOD_H
#define QUORVEX_CROSSFIELD_NAME_HASH_MOD_H

#include "quorvex.h"
#include "text/text.h"
#include "text/verdict.h"

namespace quorvex::crossfield {

// Throws std::bad_alloc when memory runs out; the caller keeps every string it passed. Once the
// mod names of the theft test exist (see mod_tag_table.h) a call allocates nothing.
Verdict judgeNameHashMod(const RcWideString& userName, const RcWideString& userHash, const RcWideString& modString);

// The same answer as a label only, the lists read in one pass over each text. Throws like the
// function above, and allocates nothing once the mod names exist.
const char16_t* classifyNameHashMod(const RcWideString& userName, const RcWideString& userHash,
                                    const RcWideString& modString);

// A text that looks like a hexadecimal code: 5 to 25 code units, only 0-9, A-F and a-f, at least
// one digit and at least one letter, the letters all of one case. Every code unit counts, NULs
// included.
bool isHexToken(text::View text) noexcept;

}  // namespace quorvex::crossfield

#endif  // QUORVEX_CROSSFIELD_NAME_HASH_MOD_H
