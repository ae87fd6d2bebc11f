// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Test-only control over the global allocation functions of the test binary: count the
// allocations a piece of code makes, and make the n-th one fail (once, or from then on).
// The plan applies to the calling thread only, so other threads (and the test framework
// between tests) allocate normally.
#ifndef QUORVEX_TESTS_SUPPORT_ALLOC_HOOK_H
#define QUORVEX_TESTS_SUPPORT_ALLOC_HOOK_H

#include <cstddef>

namespace quorvex::testing {

enum class FailMode { Never, Once, FromThenOn };

// Counts the allocations of this thread while it lives; optionally fails the n-th (1-based).
class AllocationPlan {
 public:
  AllocationPlan() noexcept;  // count only
  AllocationPlan(FailMode mode, std::size_t n) noexcept;
  ~AllocationPlan();
  AllocationPlan(const AllocationPlan&) = delete;
  AllocationPlan& operator=(const AllocationPlan&) = delete;

  std::size_t allocations() const noexcept;  // attempts so far, failed ones included
  std::size_t failures() const noexcept;
};

}  // namespace quorvex::testing

#endif  // QUORVEX_TESTS_SUPPORT_ALLOC_HOOK_H
