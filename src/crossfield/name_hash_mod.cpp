#include "crossfield/name_hash_mod.h"

namespace quorvex::crossfield {

Verdict judgeNameHashMod(const RcWideString&, const RcWideString&, const RcWideString&) { return {}; }

}  // namespace quorvex::crossfield
