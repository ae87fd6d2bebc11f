// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "counting_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Initialized at compile time, so allocations made by other static initializers are counted too.
std::atomic<std::size_t> gAllocations{0};
}  // namespace

std::size_t quorvex::bench::allocations() noexcept { return gAllocations.load(std::memory_order_relaxed); }

void* operator new(std::size_t n) {
  // Counted before malloc runs, so a failed attempt counts as well. Relaxed order is enough for a
  // bare tally.
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would read as out of memory here.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Forwards without counting, so an array allocation counts once.
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return ::operator new(n, t); }
// Every form of delete ends in free because every form of new above gets its memory from malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
