// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// A page of memory followed by one that cannot be read: a text placed so that its NUL is the last
// unit before the guard shows that a scan never reads past its page, since such a read would
// fault. The pages come from the system directly, so the sanitizers see them as memory like any
// other and report nothing for bytes past the NUL that lie within the first page.
#ifndef QUORVEX_TESTS_SUPPORT_GUARDED_PAGE_H
#define QUORVEX_TESTS_SUPPORT_GUARDED_PAGE_H

#include <cstddef>
#include <cstring>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace quorvex::testing {

class GuardedPage {
 public:
  GuardedPage() {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
    base_ = static_cast<char*>(VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    if (base_ != nullptr && VirtualProtect(base_ + page_, page_, PAGE_NOACCESS, &old) == 0) base_ = nullptr;
#else
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    if (base_ != nullptr && mprotect(base_ + page_, page_, PROT_NONE) != 0) base_ = nullptr;
#endif
  }
  ~GuardedPage() {
    if (base_ == nullptr) return;
#ifdef _WIN32
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, 2 * page_);
#endif
  }
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;

  bool ready() const noexcept { return base_ != nullptr; }

  // Copies `text` and a NUL so that `after` units of `junk` (no NUL in it) follow the NUL before
  // the guard; the copy, as a raw text. The rest of the page is junk as well.
  const char16_t* place(std::u16string_view text, std::size_t after = 0, std::u16string_view junk = u"junk") {
    const std::size_t units = page_ / sizeof(char16_t);
    if (text.size() + 1 + after > units || junk.empty()) return nullptr;
    auto* page = reinterpret_cast<char16_t*>(base_);
    for (std::size_t i = 0; i < units; ++i) page[i] = junk[i % junk.size()];
    char16_t* at = page + units - after - 1 - text.size();
    std::memcpy(at, text.data(), text.size() * sizeof(char16_t));
    at[text.size()] = u'\0';
    return at;
  }

 private:
  std::size_t page_ = 0;
  char* base_ = nullptr;
};

}  // namespace quorvex::testing

#endif  // QUORVEX_TESTS_SUPPORT_GUARDED_PAGE_H
