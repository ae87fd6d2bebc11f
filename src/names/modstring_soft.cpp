#include "names/modstring_soft.h"

namespace quorvex::names {

Verdict judgeModstringSoft(text::View, text::View) noexcept { return {}; }

}  // namespace quorvex::names
