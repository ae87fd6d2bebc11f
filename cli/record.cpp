#include "record.h"

#include <utf8.h>

#include <cstddef>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

namespace quorvex::cli {

void Record::clear() noexcept {
  name.reset();
  hash.reset();
  mod.reset();
  version.reset();
  helloTags.reset();
  infoTags.reset();
  messages.reset();
}

bool isBlank(std::string_view line) noexcept {
  for (const char c : line) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

namespace {

using Json = nlohmann::json;

enum class Field { Skipped, Name, Hash, Mod, Version, HelloTags, InfoTags, Messages };

Field fieldNamed(std::string_view key) noexcept {
  if (key == "name") return Field::Name;
  if (key == "hash") return Field::Hash;
  if (key == "mod") return Field::Mod;
  if (key == "version") return Field::Version;
  if (key == "hello_tags") return Field::HelloTags;
  if (key == "info_tags") return Field::InfoTags;
  if (key == "messages") return Field::Messages;
  return Field::Skipped;
}

// The input was checked for UTF-8 before parsing and the parser unescapes only to valid UTF-8,
// so the checked conversion cannot fail here; it stays checked all the same.
void toUtf16(const std::string& utf8, std::u16string& out) {
  out.clear();
  out.reserve(utf8.size());
  utf8::utf8to16(utf8.begin(), utf8.end(), std::back_inserter(out));
}

// Builds the record from the parser's events. Depth 0 is outside the record, 1 inside its
// object, 2 inside the array of a list field; values of skipped fields may nest deeper.
class RecordBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit RecordBuilder(Record& record) : record_(record) {}

  const std::optional<std::string>& error() const { return error_; }

  bool null() override {
    if (skipping()) return true;
    if (depth_ == 1) return true;  // a null field counts as absent
    return wrongType();
  }
  bool boolean(bool) override { return skipping() || wrongType(); }
  bool number_integer(number_integer_t value) override {
    const bool fits =
        value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
    return tag(fits, static_cast<std::int32_t>(value), value);
  }
  bool number_unsigned(number_unsigned_t value) override {
    const bool fits = value <= static_cast<number_unsigned_t>(std::numeric_limits<std::int32_t>::max());
    return tag(fits, static_cast<std::int32_t>(value), value);
  }
  bool number_float(number_float_t, const string_t& text) override {
    if (skipping()) return true;
    if (!inTagList()) return wrongType();
    return fail(quoted(fieldName_) + " holds " + text + ", not a 32-bit integer");
  }
  bool string(string_t& value) override {
    if (skipping()) return true;
    std::u16string* target = nullptr;
    if (depth_ == 1) {
      switch (field_) {
        case Field::Name:
          target = &record_.name.emplace();
          break;
        case Field::Hash:
          target = &record_.hash.emplace();
          break;
        case Field::Mod:
          target = &record_.mod.emplace();
          break;
        case Field::Version:
          target = &record_.version.emplace();
          break;
        default:
          return wrongType();
      }
    } else if (depth_ == 2 && field_ == Field::Messages) {
      target = &record_.messages->emplace_back();
    } else {
      return wrongType();
    }
    try {
      toUtf16(value, *target);
    } catch (const utf8::exception&) {
      return fail(quoted(fieldName_) + " is not valid UTF-8");
    }
    return true;
  }
  bool binary(binary_t&) override { return skipping() || wrongType(); }

  bool start_object(std::size_t) override {
    if (skipping()) return enterSkipped();
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    return wrongType();
  }
  bool key(string_t& name) override {
    if (skipDepth_ > 0) return true;
    fieldName_ = name;
    field_ = fieldNamed(name);
    // A repeated field replaces the earlier value, as it would in a parsed object.
    switch (field_) {
      case Field::Name:
        record_.name.reset();
        break;
      case Field::Hash:
        record_.hash.reset();
        break;
      case Field::Mod:
        record_.mod.reset();
        break;
      case Field::Version:
        record_.version.reset();
        break;
      case Field::HelloTags:
        record_.helloTags.reset();
        break;
      case Field::InfoTags:
        record_.infoTags.reset();
        break;
      case Field::Messages:
        record_.messages.reset();
        break;
      case Field::Skipped:
        break;
    }
    return true;
  }
  bool end_object() override {
    if (skipDepth_ > 0) return leaveSkipped();
    depth_ = 0;
    return true;
  }
  bool start_array(std::size_t) override {
    if (skipping()) return enterSkipped();
    if (depth_ != 1) return wrongType();
    switch (field_) {
      case Field::HelloTags:
        record_.helloTags.emplace();
        break;
      case Field::InfoTags:
        record_.infoTags.emplace();
        break;
      case Field::Messages:
        record_.messages.emplace();
        break;
      default:
        return wrongType();
    }
    depth_ = 2;
    return true;
  }
  bool end_array() override {
    if (skipDepth_ > 0) return leaveSkipped();
    depth_ = 1;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (!error_) error_ = describeSyntaxError(ex.what());
    return false;
  }

 private:
  // Inside the value of a skipped field: everything up to its end is ignored.
  bool skipping() const noexcept { return skipDepth_ > 0 || (depth_ == 1 && field_ == Field::Skipped); }
  bool enterSkipped() {
    ++skipDepth_;
    return true;
  }
  bool leaveSkipped() {
    --skipDepth_;
    return true;
  }

  bool inTagList() const noexcept { return depth_ == 2 && (field_ == Field::HelloTags || field_ == Field::InfoTags); }

  template <typename Number>
  bool tag(bool fits, std::int32_t value, Number original) {
    if (skipping()) return true;
    if (!inTagList()) return wrongType();
    if (!fits) return fail(quoted(fieldName_) + " holds " + std::to_string(original) + ", outside the 32-bit range");
    auto& list = field_ == Field::HelloTags ? *record_.helloTags : *record_.infoTags;
    list.push_back(value);
    return true;
  }

  bool wrongType() {
    if (depth_ == 0) return fail("a record must be a JSON object");
    switch (field_) {
      case Field::Name:
      case Field::Hash:
      case Field::Mod:
      case Field::Version:
        return fail(quoted(fieldName_) + " must be a string");
      case Field::HelloTags:
      case Field::InfoTags:
        return fail(quoted(fieldName_) + " must be an array of integers");
      case Field::Messages:
        return fail(quoted(fieldName_) + " must be an array of strings");
      case Field::Skipped:
        break;
    }
    return fail("unexpected value");
  }

  bool fail(std::string reason) {
    if (!error_) error_ = std::move(reason);
    return false;
  }

  static std::string quoted(const std::string& name) { return "field \"" + name + "\""; }

  // The parser's message without its exception tag, e.g. "not valid JSON at column 12: syntax
  // error while parsing object - unexpected end of input; expected '}'".
  static std::string describeSyntaxError(std::string_view what) {
    const std::size_t column = what.find("column ");
    if (column != std::string_view::npos) {
      const std::size_t colon = what.find(": ", column);
      if (colon != std::string_view::npos) {
        return "not valid JSON at " + std::string(what.substr(column, colon - column)) + ": " +
               std::string(what.substr(colon + 2));
      }
    }
    const std::size_t tag = what.find("] ");
    return "not valid JSON: " + std::string(tag == std::string_view::npos ? what : what.substr(tag + 2));
  }

  Record& record_;
  std::optional<std::string> error_;
  int depth_ = 0;
  int skipDepth_ = 0;
  Field field_ = Field::Skipped;
  std::string fieldName_;
};

}  // namespace

std::optional<std::string> parseRecord(std::string_view line, Record& record) {
  record.clear();
  const auto invalid = utf8::find_invalid(line.begin(), line.end());
  if (invalid != line.end()) {
    return "not valid UTF-8 at column " + std::to_string(invalid - line.begin() + 1);
  }
  RecordBuilder builder(record);
  const bool ok = Json::sax_parse(line, &builder);
  if (!ok || builder.error()) {
    record.clear();
    return builder.error() ? *builder.error() : std::string("not valid JSON");
  }
  return std::nullopt;
}

}  // namespace quorvex::cli
