// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Quorvex: recognises misbehaving remote peers from what they say about themselves.
//
// Every classifying export judges only the values it is given and answers either null (no
// verdict) or a verdict label: a pointer to a static, NUL-terminated UTF-16 text owned by the
// library. Equal labels are equal pointers, so a host may compare them by address. Labels stay
// valid until the library is unloaded; never free or write them.
//
// Raw text arguments are NUL-terminated UTF-16 texts that the library only reads during the
// call. A null raw text gives null. No export throws, logs or keeps a pointer to its arguments.
//
// C hosts (C11) see the ten plain exports, with char16_t from <uchar.h>; the string object and
// the name, hash and mod export that takes it are C++ only. C++ hosts may build as C++17 or later.
#ifndef QUORVEX_H
#define QUORVEX_H

#include <stdint.h>

#include "quorvex_version.h"

#ifdef __cplusplus
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#else
#include <uchar.h>
#endif

#if defined(QUORVEX_STATIC)
#define QVZ_API
#elif defined(_WIN32)
#if defined(QUORVEX_BUILDING)
#define QVZ_API __declspec(dllexport)
#else
#define QVZ_API __declspec(dllimport)
#endif
#else
#define QVZ_API __attribute__((visibility("default")))
#endif

// The caller removes the arguments (cdecl) wherever a platform has more than one convention.
#if defined(_WIN32) && !defined(_WIN64)
#define QVZ_CALL __cdecl
#else
#define QVZ_CALL
#endif

// The string object's empty representation is initialised at compile time in C++17 as well (its
// initialiser is a constant expression); C++20 lets the compiler check that.
#if defined(__cplusplus) && (__cplusplus >= 202002L || (defined(_MSVC_LANG) && _MSVC_LANG >= 202002L))
#define QVZ_CONSTINIT constinit
#else
#define QVZ_CONSTINIT
#endif

#ifdef __cplusplus
namespace quorvex {

// A reference-counted UTF-16 string with value semantics, shared by host and library.
//
// The handle is one pointer to the code units; a small header in front of them holds the atomic
// reference count, the length, the capacity and the function that frees the block, so a block
// is always freed by the module that allocated it. Copies share the text; moves leave the source
// empty. The empty string is one immortal representation that copies and releases never touch.
//
// The text is always NUL-terminated. It may hold NUL code units of its own when built with an
// explicit length; the library's searches stop at the first NUL.
class RcWideString {
 public:
  RcWideString() noexcept : data_(emptyData()) {}

  // Copies the code units up to the first NUL; null gives the empty string.
  explicit RcWideString(const char16_t* text)
      : RcWideString(text, text != nullptr ? std::char_traits<char16_t>::length(text) : 0) {}

  // Copies exactly `length` code units (none from a null text). Throws std::bad_alloc when memory
  // runs out.
  RcWideString(const char16_t* text, std::size_t length) : data_(emptyData()) {
    if (text == nullptr || length == 0) return;
    data_ = allocate(length);
    std::memcpy(data_, text, length * sizeof(char16_t));
    data_[length] = u'\0';
    header()->length = length;
  }

  // `count` copies of one code unit. Throws std::bad_alloc when memory runs out.
  RcWideString(std::size_t count, char16_t unit) : data_(emptyData()) {
    if (count == 0) return;
    data_ = allocate(count);
    std::char_traits<char16_t>::assign(data_, count, unit);
    data_[count] = u'\0';
    header()->length = count;
  }

  RcWideString(const RcWideString& other) noexcept : data_(other.data_) { retain(); }
  RcWideString(RcWideString&& other) noexcept : data_(std::exchange(other.data_, emptyData())) {}

  RcWideString& operator=(const RcWideString& other) noexcept {
    if (data_ != other.data_) {
      other.retain();
      release();
      data_ = other.data_;
    }
    return *this;
  }

  RcWideString& operator=(RcWideString&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, emptyData());
    }
    return *this;
  }

  ~RcWideString() { release(); }

  std::size_t length() const noexcept { return header()->length; }
  bool empty() const noexcept { return length() == 0; }
  const char16_t* c_str() const noexcept { return data_; }

  // How many string objects share this text; 0 for the shared empty string.
  long use_count() const noexcept {
    const Header* h = header();
    return h->destroy == nullptr ? 0 : h->refs.load(std::memory_order_acquire);
  }

  // Makes this object the only holder of its text (copying a shared text first) and gives
  // write access to its code units; null for the empty string, which has none to write and whose
  // one representation is shared. Throws std::bad_alloc when memory runs out.
  char16_t* unshare() {
    if (empty()) return nullptr;
    if (use_count() != 1) {
      RcWideString copy(data_, length());
      *this = std::move(copy);
    }
    return data_;
  }

  // Shortens an object that unshare() made sole holder of its text; `n` must not exceed
  // length(). The empty result becomes the shared empty string.
  void truncate(std::size_t n) noexcept {
    if (n >= length()) return;
    if (n == 0) {
      release();
      data_ = emptyData();
      return;
    }
    data_[n] = u'\0';
    header()->length = n;
  }

 private:
  struct Header {
    std::atomic<long> refs;
    std::size_t length;
    std::size_t capacity;
    void (*destroy)(Header*) noexcept;  // null marks the immortal empty string
  };
  struct EmptyRep {
    Header header;
    char16_t nul;
  };

  static char16_t* emptyData() noexcept {
    static QVZ_CONSTINIT EmptyRep rep{{{0}, 0, 0, nullptr}, u'\0'};
    return &rep.nul;
  }

  static void destroyBlock(Header* h) noexcept { ::operator delete(static_cast<void*>(h)); }

  static char16_t* allocate(std::size_t capacity) {
    constexpr std::size_t kMax = (static_cast<std::size_t>(-1) - sizeof(Header)) / sizeof(char16_t) - 1;
    if (capacity > kMax) throw std::bad_alloc();
    void* block = ::operator new(sizeof(Header) + (capacity + 1) * sizeof(char16_t));
    Header* h = ::new (block) Header{{1}, 0, capacity, &destroyBlock};
    return reinterpret_cast<char16_t*>(h + 1);
  }

  Header* header() const noexcept {
    return reinterpret_cast<Header*>(reinterpret_cast<unsigned char*>(data_) - sizeof(Header));
  }

  void retain() const noexcept {
    Header* h = header();
    if (h->destroy != nullptr) h->refs.fetch_add(1, std::memory_order_relaxed);
  }

  void release() noexcept {
    Header* h = header();
    if (h->destroy != nullptr && h->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) h->destroy(h);
  }

  char16_t* data_;
};

}  // namespace quorvex
#endif  // __cplusplus

#ifdef __cplusplus
extern "C" {
#endif

// Shows a message box "Inside the DLL!" captioned "Wux" with one OK button and answers the
// box's result: 1 when OK closed it, 0 when it could not be shown. Without a message box
// service the library writes "Wux: Inside the DLL!" to standard error and answers 1 (0 when
// the write fails).
QVZ_API int32_t QVZ_CALL TestFunc(void);

// The version of the rule set: always QUORVEX_RULE_SET_VERSION (quorvex_version.h).
QVZ_API int32_t QVZ_CALL GetQVZVersion(void);

// The leecher label that the number of a tag found in a peer's hello packet stands for, or null.
QVZ_API const char16_t* QVZ_CALL QVZCheckHelloTag(int32_t tag);

// The leecher label that the number of a tag found in a peer's info packet stands for, or null.
QVZ_API const char16_t* QVZ_CALL QVZCheckInfoTag(int32_t tag);

// Judges a mod string together with the peer's client version string, strictly: "Flashget",
// "Bad MODSTRING", "Fake Nuvark", "Bad Modstring Scheme" or null.
QVZ_API const char16_t* QVZ_CALL QVZCheckModstring_Hard(const char16_t* modString, const char16_t* clientVersion);

// Judges a mod string together with the client version string, mildly: "Bad MODSTRING" or null.
QVZ_API const char16_t* QVZ_CALL QVZCheckModstring_Soft(const char16_t* modString, const char16_t* clientVersion);

// Judges a nickname, strictly: "Bad USERNAME", "new Ketamine" or null.
QVZ_API const char16_t* QVZ_CALL QVZCheckUsername_Hard(const char16_t* userName);

// Judges a nickname, mildly: "Bad USERNAME", "Community-Username", "N-Uvark" or null.
QVZ_API const char16_t* QVZ_CALL QVZCheckUsername_Soft(const char16_t* userName);

#ifdef __cplusplus
// Judges nickname, user hash and mod string together. The nickname is taken by value: the
// library drops that reference before it returns, so pass a copy to keep your own string. The
// user hash and the mod string are borrowed and left unchanged. An empty nickname or user hash
// gives null. Host and library must be built with one compiler family, since the string object
// is a C++ type passed by value.
QVZ_API const char16_t* QVZ_CALL QVZCheckNameAndHashAndMod(quorvex::RcWideString userName,
                                                           const quorvex::RcWideString& userHash,
                                                           const quorvex::RcWideString& modString);
#endif

// Judges one chat message: "Spam-Message" or null.
QVZ_API const char16_t* QVZ_CALL QVZCheckMessageSpam(const char16_t* message);

// Reads nothing and always answers null. Since the caller removes the arguments, a host may
// declare and call it with whatever arguments it likes.
QVZ_API const char16_t* QVZ_CALL QVZCheckUserhash(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // QUORVEX_H
