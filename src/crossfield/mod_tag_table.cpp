// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "crossfield/mod_tag_table.h"

#include <atomic>
#include <utility>

namespace quorvex::crossfield {

namespace {

constinit std::atomic<bool> built{false};
constinit std::atomic<std::size_t> builds{0};

// Constructed after the last name and destroyed before the first, so it brackets exactly the
// time in which all names exist.
struct BuiltMark {
  BuiltMark() noexcept {
    builds.fetch_add(1, std::memory_order_relaxed);
    built.store(true, std::memory_order_release);
  }
  ~BuiltMark() { built.store(false, std::memory_order_release); }
  BuiltMark(const BuiltMark&) = delete;
  BuiltMark& operator=(const BuiltMark&) = delete;
};

// An aggregate, so that a name that cannot be made unwinds the ones made before it (last made
// first) and leaves the static below uninitialised, to be tried again by the next call.
struct ModTagTable {
  ModTagNames names;
  BuiltMark mark;
};

RcWideString makeName(std::size_t i) {
  return RcWideString(lists::kModTags[i].name.data(), lists::kModTags[i].name.size());
}

template <std::size_t... I>
ModTagTable makeTable(std::index_sequence<I...>) {
  return ModTagTable{{makeName(I)...}, {}};  // braced lists run left to right: table order
}

}  // namespace

const ModTagNames& modTagNames() {
  // The language makes this once, blocks racing first calls until it is complete, retries after
  // an exception and registers its release at exit (at unload, for a shared library).
  static const ModTagTable table = makeTable(std::make_index_sequence<lists::kModTagCount>{});
  return table.names;
}

bool modTagTableBuilt() noexcept { return built.load(std::memory_order_acquire); }
std::size_t modTagTableBuilds() noexcept { return builds.load(std::memory_order_relaxed); }

}  // namespace quorvex::crossfield
