// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Memory of one long record, counted by replacing the global allocation functions in this test
// program alone: a record's cost must grow with its line, not with the calls and explanations
// that its tags make.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "check.h"

namespace {

std::atomic<std::size_t> current{0};
std::atomic<std::size_t> peak{0};

// Each block carries its size in front of it, so that freeing it can count it off.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* allocate(std::size_t size) noexcept {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) return nullptr;
  *reinterpret_cast<std::size_t*>(block) = size;
  const std::size_t now = current.fetch_add(size) + size;
  for (std::size_t seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
  }
  return block + kHeader;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  current.fetch_sub(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}

void* allocateOrThrow(std::size_t size) {
  void* p = allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace quorvex::cli {
namespace {

// Takes every byte and keeps none.
class Discard final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

TEST(Memory, ALongRecordCostsAFewTimesItsLine) {
  // A million tags, most of them with a verdict.
  std::string line = R"({"name":"nova","hello_tags":[)";
  for (int i = 0; i < 1'000'000; ++i) line += i % 4 == 0 ? "1," : "93,";
  line += "18]}\n";
  for (const bool explain : {true, false}) {
    Discard sink;
    std::ostream out(&sink);
    std::ostringstream err;
    Options options;
    options.explain = explain;
    TextSource in(line);
    const std::size_t before = current.load();
    peak.store(before);
    EXPECT_EQ(check(options, in, out, err), kAllGood) << err.str();
    const std::size_t used = peak.load() - before;
    // The line is copied for the parser, whose indexes take some four bytes per byte; the
    // tags take four bytes each. Per call the command keeps nothing.
    EXPECT_LT(used, 16 * line.size()) << (explain ? "--explain: " : "") << used << " bytes at most for a line of "
                                      << line.size();
    std::printf("%s%zu bytes at most for a line of %zu (%.1f times)\n", explain ? "--explain: " : "", used, line.size(),
                static_cast<double>(used) / static_cast<double>(line.size()));
  }
}

}  // namespace
}  // namespace quorvex::cli
