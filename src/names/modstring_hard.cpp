#include "names/modstring_hard.h"

namespace quorvex::names {

Verdict judgeModstringHard(text::View, text::View) noexcept { return {}; }

}  // namespace quorvex::names
