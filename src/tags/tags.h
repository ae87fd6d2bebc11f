// Leecher labels for the numbers of tags that a peer sent in its hello and info packets.
#ifndef QUORVEX_TAGS_TAGS_H
#define QUORVEX_TAGS_TAGS_H

#include <cstdint>
#include <span>

namespace quorvex::tags {

struct TagRow {
  std::int32_t tag;
  const char16_t* label;
};

std::span<const TagRow> helloTable() noexcept;
std::span<const TagRow> infoTable() noexcept;

// The label of the row for `tag`, or null. Every one of the 32 bits takes part.
const char16_t* helloTag(std::int32_t tag) noexcept;
const char16_t* infoTag(std::int32_t tag) noexcept;

}  // namespace quorvex::tags

#endif  // QUORVEX_TAGS_TAGS_H
