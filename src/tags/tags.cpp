#include "tags/tags.h"

#include <array>

#include "boundary/labels.h"

namespace quorvex::tags {

namespace {

using namespace quorvex::labels;

constexpr TagRow kHello[] = {
    {18, DodgeBoards},
    {19, DodgeBoards},
    {20, DodgeBoards},
    {21, DodgeBoardsDarkMule},
    {22, DodgeBoards},
    {23, DodgeBoards},
    {34, DarkMuleV6},
    {77, Pimp},
    {84, NewDarkMule},
    {93, Md4},
    {107, Md4},
    {108, Md4},
    {116, Md4},
    {118, Donkey2002},
    {121, Bionic},
    {122, NewDarkMule},
    {131, Fusspi},
    {135, Md4},
    {136, Lsd7c},
    {140, Lsd7c},
    {141, Unknown0x8d},
    {148, Md5Community},
    {151, ZKavoReactor},
    {152, ZKavoReactor},
    {153, Rammstein},
    {156, ZKavoReactor},
    {196, Md5Community},
    {200, Md5Community},
    {202, NewDarkMule},
    {205, Donkey2002},
    {206, Md5Community},
    {207, Md5Community},
    {210, ChineseLeecher},
    {218, ZKavoReactor},
    {230, DodgeBoards},
    {236, SpeedMule},
    {240, Md4},
    {244, Md4},
};

constexpr TagRow kInfo[] = {
    {18, DodgeBoards},    {19, DodgeBoards},     {20, DodgeBoards},      {23, DodgeBoards},
    {47, OmegaVusko},     {54, ZKavo026Leecher}, {80, Bionic020Beta},    {91, ZKavo026Leecher},
    {96, Hunter},         {118, DodgeBoards},    {166, ZKavo026Leecher}, {177, Bionic020Beta},
    {180, Bionic020Beta}, {200, Bionic020Beta},  {201, Bionic020Beta},   {218, Rumata},
};

// Every listed number lies below 256, so a direct index answers in one read.
template <std::size_t N>
constexpr std::array<const char16_t*, 256> byNumber(const TagRow (&rows)[N]) {
  std::array<const char16_t*, 256> map{};
  for (const TagRow& row : rows) map[static_cast<std::size_t>(row.tag)] = row.label;
  return map;
}

constexpr auto kHelloByNumber = byNumber(kHello);
constexpr auto kInfoByNumber = byNumber(kInfo);

const char16_t* lookup(const std::array<const char16_t*, 256>& map, std::int32_t tag) noexcept {
  if (tag < 0 || tag >= static_cast<std::int32_t>(map.size())) return nullptr;
  return map[static_cast<std::size_t>(tag)];
}

}  // namespace

std::span<const TagRow> helloTable() noexcept { return kHello; }
std::span<const TagRow> infoTable() noexcept { return kInfo; }

const char16_t* helloTag(std::int32_t tag) noexcept { return lookup(kHelloByNumber, tag); }
const char16_t* infoTag(std::int32_t tag) noexcept { return lookup(kInfoByNumber, tag); }

}  // namespace quorvex::tags
