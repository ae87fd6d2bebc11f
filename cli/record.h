// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// One peer record of the input: what a host learnt about a remote peer, as a line of JSON.
//
//   {"name": "...", "hash": "...", "mod": "...", "version": "...",
//    "hello_tags": [1, 17], "info_tags": [1], "messages": ["..."]}
//
// Every field is optional; a field that is null counts as absent, and fields of other names are
// skipped, whatever they hold (logs often carry addresses or times beside the peer data). Texts
// are UTF-8 in the input and are held here as the exact UTF-16 code units they spell. `id`,
// `peer` and `time` say whose record it is: they are kept as the JSON text they were given in,
// to be copied to the output unchanged.
#ifndef QUORVEX_CLI_RECORD_H
#define QUORVEX_CLI_RECORD_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::cli {

// A field that may be absent. Unlike std::optional it keeps its storage when emptied, so that
// reading record after record into one Record allocates only while texts grow.
template <typename T>
class Slot {
 public:
  explicit operator bool() const noexcept { return present_; }
  bool has_value() const noexcept { return present_; }
  const T& operator*() const noexcept { return value_; }
  T& operator*() noexcept { return value_; }
  const T* operator->() const noexcept { return &value_; }
  T* operator->() noexcept { return &value_; }

  // Makes the field present and empty.
  T& emplace() noexcept {
    present_ = true;
    value_.clear();
    return value_;
  }
  void reset() noexcept { present_ = false; }

  friend bool operator==(const Slot& slot, const T& value) { return slot.present_ && slot.value_ == value; }

 private:
  bool present_ = false;
  T value_;
};

// Something about a record that is worth knowing but does not make it bad.
struct Warning {
  std::string field;              // the input field, e.g. "name" or "messages[2]"; empty for the record
  std::optional<std::size_t> at;  // a place in that text, in UTF-16 code units
  std::string text;
};

struct Record {
  Slot<std::u16string> name;
  Slot<std::u16string> hash;
  Slot<std::u16string> mod;
  Slot<std::u16string> version;
  Slot<std::vector<std::int32_t>> helloTags;
  Slot<std::vector<std::int32_t>> infoTags;
  Slot<std::vector<std::u16string>> messages;
  Slot<std::string> id;  // the JSON text of a string or a number, as given
  Slot<std::string> peer;
  Slot<std::string> time;
  std::vector<Warning> warnings;

  void clear() noexcept;
};

// Reads one line into `record` (cleared first, its buffers reused). Answers the reason when the
// line is not a valid record: not JSON (with the column where that shows), not an object, a
// field of the wrong type, a tag outside the 32-bit range, or bytes that are not UTF-8. Fields
// that are not read are checked as JSON only: any valid number, however large, is fine there.
// The warnings say what the library will not see as given: a text that holds a NUL (the
// library sees the text before it), no field that is judged, a field name in the wrong case, an
// `id`, `peer` or `time` that is neither a string nor a number (not copied).
std::optional<std::string> parseRecord(std::string_view line, Record& record);

// True when the line holds nothing but white space; such lines are not records.
bool isBlank(std::string_view line) noexcept;

}  // namespace quorvex::cli

#endif  // QUORVEX_CLI_RECORD_H
