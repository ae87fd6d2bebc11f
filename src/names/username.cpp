#include "names/username.h"

namespace quorvex::names {

Verdict judgeUsernameSoft(text::View) noexcept { return {}; }
Verdict judgeUsernameHard(text::View) noexcept { return {}; }

}  // namespace quorvex::names
