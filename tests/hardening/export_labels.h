// Which labels each classifying export may answer. A peer can send anything, but an export
// only ever answers null or one of its own labels, by the very pointer that the label table
// holds; the fuzz targets and the hardening tests check every answer against these sets.
#ifndef QUORVEX_TESTS_HARDENING_EXPORT_LABELS_H
#define QUORVEX_TESTS_HARDENING_EXPORT_LABELS_H

#include <algorithm>
#include <array>
#include <span>

#include "boundary/labels.h"

namespace quorvex::hardening {

using LabelSet = std::span<const char16_t* const>;

namespace l = quorvex::labels;

inline constexpr std::array kHelloTagLabels = {
    l::DodgeBoardsDarkMule, l::DarkMuleV6,  l::Md4,          l::Bionic,       l::Fusspi,    l::Donkey2002,  l::Lsd7c,
    l::Unknown0x8d,         l::Rammstein,   l::ZKavoReactor, l::Md5Community, l::SpeedMule, l::NewDarkMule, l::Pimp,
    l::ChineseLeecher,      l::DodgeBoards,
};
inline constexpr std::array kInfoTagLabels = {
    l::OmegaVusko, l::ZKavo026Leecher, l::Hunter, l::Bionic020Beta, l::Rumata, l::DodgeBoards,
};
inline constexpr std::array kUsernameSoftLabels = {l::BadUsername, l::CommunityUsername, l::NUvark};
inline constexpr std::array kUsernameHardLabels = {l::BadUsername, l::NewKetamine};
inline constexpr std::array kModstringSoftLabels = {l::BadModstring};
inline constexpr std::array kModstringHardLabels = {l::Flashget, l::BadModstring, l::FakeNuvark, l::BadModstringScheme};
inline constexpr std::array kNameHashModLabels = {
    l::FakeVeryCD,       l::CommunityUserhash, l::CorruptUserhash,     l::BadUserhash,       l::AEdit,
    l::HexModstring,     l::HexCodeAddon,      l::TlhCommunity,        l::GhostMod,          l::FakeSilverSurfer,
    l::MysteryModString, l::ModStringThief,    l::BadUsernamePaddings, l::CommunityUserHash,
};
inline constexpr std::array kMessageSpamLabels = {l::SpamMessage};

// Null, or one of the export's labels compared by address (an equal text elsewhere is wrong).
inline bool nullOrOneOf(const char16_t* answer, LabelSet labels) noexcept {
  return answer == nullptr || std::find(labels.begin(), labels.end(), answer) != labels.end();
}

}  // namespace quorvex::hardening

#endif  // QUORVEX_TESTS_HARDENING_EXPORT_LABELS_H
