// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The benchmark binary replaces the global allocation functions to count calls, so that it can
// show how many heap allocations a call of each export makes (the library's included, since its
// calls of operator new bind to these).
#ifndef QUORVEX_BENCH_COUNTING_ALLOCATOR_H
#define QUORVEX_BENCH_COUNTING_ALLOCATOR_H

#include <cstddef>

namespace quorvex::bench {

// Allocations made so far by any thread.
std::size_t allocations() noexcept;

}  // namespace quorvex::bench

#endif  // QUORVEX_BENCH_COUNTING_ALLOCATOR_H
