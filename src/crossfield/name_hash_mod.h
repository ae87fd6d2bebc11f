// Judges nickname, user hash and mod string together.
#ifndef QUORVEX_CROSSFIELD_NAME_HASH_MOD_H
#define QUORVEX_CROSSFIELD_NAME_HASH_MOD_H

#include "quorvex.h"
#include "text/verdict.h"

namespace quorvex::crossfield {

// Throws std::bad_alloc when memory runs out; the caller keeps every string it passed.
Verdict judgeNameHashMod(const RcWideString& userName, const RcWideString& userHash, const RcWideString& modString);

}  // namespace quorvex::crossfield

#endif  // QUORVEX_CROSSFIELD_NAME_HASH_MOD_H
