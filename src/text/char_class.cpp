#include <array>

#include "text/char_class_table.h"
#include "text/text.h"
#include "text/unicode_tables.h"

namespace quorvex::text {

namespace {
constexpr std::array<std::uint8_t, 256> kLatin1 = [] {
  std::array<std::uint8_t, 256> table{};
  for (const Latin1Row& row : kLatin1Rows) {
    for (unsigned u = row.first; u <= row.last; ++u) table[u] = row.classes;
  }
  return table;
}();
}  // namespace

std::uint8_t classesOf(char16_t u) noexcept {
  if (u < 0x100) return kLatin1[u];
  return unicode::classesFromCategory(u);  // 0xFFFF is in no class there
}

}  // namespace quorvex::text
