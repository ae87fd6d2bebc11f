// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The mod names of the theft test, made once on first use and kept until the library unloads.
#ifndef QUORVEX_CROSSFIELD_MOD_TAG_TABLE_H
#define QUORVEX_CROSSFIELD_MOD_TAG_TABLE_H

#include <array>
#include <cstddef>

#include "crossfield/name_hash_mod_lists.h"
#include "quorvex.h"

namespace quorvex::crossfield {

using ModTagNames = std::array<RcWideString, lists::kModTagCount>;

// The mod names of lists::kModTags, in the same order. The first call makes them; a call that
// arrives while another builds them waits until all are made. Throws std::bad_alloc when memory
// runs out while they are made: the names made so far are released and the next call tries again.
const ModTagNames& modTagNames();

// For tests: whether the names exist now, and how many times they have been made in this process.
bool modTagTableBuilt() noexcept;
std::size_t modTagTableBuilds() noexcept;

}  // namespace quorvex::crossfield

#endif  // QUORVEX_CROSSFIELD_MOD_TAG_TABLE_H
