// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Leecher labels for the numbers of tags that a peer sent in its hello and info packets.
#ifndef QUORVEX_TAGS_TAGS_H
#define QUORVEX_TAGS_TAGS_H

#include <cstdint>
#include <span>
#include <string_view>

#include "quorvex_catalog.h"
#include "rules/labels.h"

namespace quorvex::tags {

struct TagRow {
  std::int32_t tag;
  const char16_t* label;
};

// The exports that answer for the two tables.
inline constexpr std::string_view kHelloExportName = qvz_export_name(QVZ_EXPORT_HelloTag);
inline constexpr std::string_view kInfoExportName = qvz_export_name(QVZ_EXPORT_InfoTag);

// The tables, by tag number.
inline constexpr TagRow kHelloTags[] = {
    {18, labels::DodgeBoards},
    {19, labels::DodgeBoards},
    {20, labels::DodgeBoards},
    {21, labels::DodgeBoardsDarkMule},
    {22, labels::DodgeBoards},
    {23, labels::DodgeBoards},
    {34, labels::DarkMuleV6},
    {77, labels::Pimp},
    {84, labels::NewDarkMule},
    {93, labels::Md4},
    {107, labels::Md4},
    {108, labels::Md4},
    {116, labels::Md4},
    {118, labels::Donkey2002},
    {121, labels::Bionic},
    {122, labels::NewDarkMule},
    {131, labels::Fusspi},
    {135, labels::Md4},
    {136, labels::Lsd7c},
    {140, labels::Lsd7c},
    {141, labels::Unknown0x8d},
    {148, labels::Md5Community},
    {151, labels::ZKavoReactor},
    {152, labels::ZKavoReactor},
    {153, labels::Rammstein},
    {156, labels::ZKavoReactor},
    {196, labels::Md5Community},
    {200, labels::Md5Community},
    {202, labels::NewDarkMule},
    {205, labels::Donkey2002},
    {206, labels::Md5Community},
    {207, labels::Md5Community},
    {210, labels::ChineseLeecher},
    {218, labels::ZKavoReactor},
    {230, labels::DodgeBoards},
    {236, labels::SpeedMule},
    {240, labels::Md4},
    {244, labels::Md4},
};

inline constexpr TagRow kInfoTags[] = {
    {18, labels::DodgeBoards},    {19, labels::DodgeBoards},      {20, labels::DodgeBoards},
    {23, labels::DodgeBoards},    {47, labels::OmegaVusko},       {54, labels::ZKavo026Leecher},
    {80, labels::Bionic020Beta},  {91, labels::ZKavo026Leecher},  {96, labels::Hunter},
    {118, labels::DodgeBoards},   {166, labels::ZKavo026Leecher}, {177, labels::Bionic020Beta},
    {180, labels::Bionic020Beta}, {200, labels::Bionic020Beta},   {201, labels::Bionic020Beta},
    {218, labels::Rumata},
};

constexpr std::span<const TagRow> helloTable() noexcept { return kHelloTags; }
constexpr std::span<const TagRow> infoTable() noexcept { return kInfoTags; }

// The label of the row for `tag`, or null. Every one of the 32 bits takes part.
const char16_t* helloTag(std::int32_t tag) noexcept;
const char16_t* infoTag(std::int32_t tag) noexcept;

}  // namespace quorvex::tags

#endif  // QUORVEX_TAGS_TAGS_H
