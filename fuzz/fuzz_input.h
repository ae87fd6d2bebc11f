// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// What every fuzz target shares: turning libFuzzer's bytes into peer texts, and checking.
//
// Bytes map to UTF-16 code units in little-endian pairs (a trailing odd byte is dropped), so
// every unit can reach the code: NUL, lone surrogates, U+FFFE and U+FFFF included. Targets
// that take several texts split the units at the first separators (two U+FFFE in a row); texts
// that are missing are empty, and the last text keeps any further separators.
#ifndef QUORVEX_FUZZ_FUZZ_INPUT_H
#define QUORVEX_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::fuzz {

inline constexpr std::u16string_view kSeparator = u"\uFFFE\uFFFE";

inline std::u16string units(const std::uint8_t* data, std::size_t size) {
  std::u16string out(size / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  return out;
}

inline std::vector<std::u16string> split(std::u16string_view all, std::size_t count) {
  std::vector<std::u16string> texts;
  while (texts.size() + 1 < count) {
    const std::size_t at = all.find(kSeparator);
    if (at == std::u16string_view::npos) break;
    texts.emplace_back(all.substr(0, at));
    all.remove_prefix(at + kSeparator.size());
  }
  texts.emplace_back(all);
  texts.resize(count);
  return texts;
}

// A raw text as a host passes it: its own heap block of exactly the units and a NUL, so that
// the address checker catches a read past the end, and a copy to show that nobody wrote to it.
class RawText {
 public:
  explicit RawText(std::u16string_view text) : units_(new char16_t[text.size() + 1]), copy_(text) {
    text.copy(units_.get(), text.size());
    units_[text.size()] = u'\0';
  }
  const char16_t* get() const noexcept { return units_.get(); }
  bool unchanged() const noexcept { return std::u16string_view(units_.get(), copy_.size() + 1) == copy_ + u'\0'; }

 private:
  std::unique_ptr<char16_t[]> units_;
  std::u16string copy_;
};

[[noreturn]] inline void failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
  std::abort();
}

}  // namespace quorvex::fuzz

#define FUZZ_CHECK(condition) ((condition) ? void() : ::quorvex::fuzz::failed(#condition, __FILE__, __LINE__))

#endif  // QUORVEX_FUZZ_FUZZ_INPUT_H
