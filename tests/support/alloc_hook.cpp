// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "support/alloc_hook.h"

#include <cstdlib>
#include <new>

#if defined(_WIN32)
#include <malloc.h>
#endif

namespace quorvex::testing {

namespace {

// Replaces the program's global operator new and delete so that a test can count allocations and
// make chosen ones fail. Each form of new goes through allocate, which asks shouldFail first and
// takes memory from the C runtime only if the answer is no. AllocationPlan objects hold no state
// of their own: they set, read and clear one record per thread, so a thread has one plan at a time
// and a second one replaces the first.
struct ThreadPlan {
  bool active = false;
  FailMode mode = FailMode::Never;
  std::size_t failAt = 0;
  std::size_t attempts = 0;
  std::size_t failures = 0;
};

thread_local ThreadPlan plan;

// True when this allocation attempt must fail.
bool shouldFail() noexcept {
  if (!plan.active) return false;
  // Counting before comparing makes attempts 1-based: with Once and failAt 2, the first attempt
  // passes, the second fails and the third passes again.
  const std::size_t attempt = ++plan.attempts;
  bool fail = false;
  switch (plan.mode) {
    case FailMode::Never:
      break;
    case FailMode::Once:
      fail = attempt == plan.failAt;
      break;
    case FailMode::FromThenOn:
      fail = attempt >= plan.failAt;
      break;
  }
  if (fail) ++plan.failures;
  return fail;
}

// An alignment of 0 means a plain malloc block, which std::free takes back; any other value needs
// releaseAligned.
void* allocate(std::size_t size, std::size_t alignment) noexcept {
  if (shouldFail()) return nullptr;
  // malloc(0) may return null, which callers would take for a failure, while new must give a real
  // pointer even for zero bytes.
  if (size == 0) size = 1;
  if (alignment == 0) return std::malloc(size);
#if defined(_WIN32)
  return _aligned_malloc(size, alignment);
#else
  // The size is rounded up to a multiple of the alignment, as C11 asked of aligned_alloc: 20 bytes
  // at 16 become 35 / 16 * 16 = 32.
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
#endif
}

// Memory from _aligned_malloc must go back through _aligned_free, not free.
void releaseAligned(void* p) noexcept {
#if defined(_WIN32)
  _aligned_free(p);
#else
  std::free(p);
#endif
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
  void* p = allocate(size, alignment);
  // Throws at once, without calling an installed new-handler.
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

AllocationPlan::AllocationPlan() noexcept : AllocationPlan(FailMode::Never, 0) {}

AllocationPlan::AllocationPlan(FailMode mode, std::size_t n) noexcept { plan = {true, mode, n, 0, 0}; }

// Clears the counters too, so read them while the plan lives.
AllocationPlan::~AllocationPlan() { plan = {}; }

std::size_t AllocationPlan::allocations() const noexcept { return plan.attempts; }
std::size_t AllocationPlan::failures() const noexcept { return plan.failures; }

}  // namespace quorvex::testing

using quorvex::testing::allocate;
using quorvex::testing::allocateOrThrow;
using quorvex::testing::releaseAligned;

void* operator new(std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t al) {
  return allocateOrThrow(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al) {
  return allocateOrThrow(size, static_cast<std::size_t>(al));
}
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(al));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { releaseAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { releaseAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { releaseAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { releaseAligned(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
