#include "boundary/rule_catalog.h"

namespace quorvex::catalog {

std::span<const NamedList> lists() noexcept { return {}; }

}  // namespace quorvex::catalog
