#include "record.h"

#include <simdjson.h>
#include <utf8.h>

#include <cstddef>
#include <limits>
#include <string>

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

namespace dom = simdjson::dom;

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

std::string quoted(std::string_view name) { return "field \"" + std::string(name) + "\""; }

// The parser has checked the whole line for UTF-8 and unescapes only to valid UTF-8, so the
// checked conversion cannot fail here; it stays checked all the same.
std::optional<std::string> toUtf16(std::string_view key, std::string_view utf8, std::u16string& out) {
  // No text has more UTF-16 code units than UTF-8 bytes.
  out.resize(utf8.size());
  char16_t* const begin = out.data();
  char16_t* end = begin;
  std::size_t ascii = 0;  // most peer texts are ASCII: those bytes are their code units
  while (ascii < utf8.size() && static_cast<unsigned char>(utf8[ascii]) < 0x80)
    *end++ = static_cast<char16_t>(utf8[ascii++]);
  try {
    end = utf8::utf8to16(utf8.begin() + static_cast<std::ptrdiff_t>(ascii), utf8.end(), end);
  } catch (const utf8::exception&) {
    out.clear();
    return quoted(key) + " is not valid UTF-8";
  }
  out.resize(static_cast<std::size_t>(end - begin));
  return std::nullopt;
}

std::optional<std::string> readText(std::string_view key, dom::element value, Slot<std::u16string>& field) {
  field.reset();  // a repeated field replaces the earlier value; null makes it absent
  if (value.is_null()) return std::nullopt;
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) return quoted(key) + " must be a string";
  return toUtf16(key, text, field.emplace());
}

std::optional<std::string> readTags(std::string_view key, dom::element value, Slot<std::vector<std::int32_t>>& field) {
  field.reset();
  if (value.is_null()) return std::nullopt;
  dom::array array;
  if (value.get_array().get(array) != simdjson::SUCCESS) return quoted(key) + " must be an array of integers";
  auto& tags = field.emplace();
  for (const dom::element tag : array) {
    std::int64_t number = 0;
    switch (tag.type()) {
      case dom::element_type::INT64:
        number = tag.get_int64().value_unsafe();
        break;
      case dom::element_type::UINT64:
        return quoted(key) + " holds " + std::to_string(tag.get_uint64().value_unsafe()) + ", outside the 32-bit range";
      case dom::element_type::DOUBLE:
        return quoted(key) + " holds " + simdjson::minify(tag) + ", not a 32-bit integer";
      default:
        return quoted(key) + " must be an array of integers";
    }
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
      return quoted(key) + " holds " + std::to_string(number) + ", outside the 32-bit range";
    }
    tags.push_back(static_cast<std::int32_t>(number));
  }
  return std::nullopt;
}

std::optional<std::string> readMessages(std::string_view key, dom::element value,
                                        Slot<std::vector<std::u16string>>& field) {
  field.reset();
  if (value.is_null()) return std::nullopt;
  dom::array array;
  if (value.get_array().get(array) != simdjson::SUCCESS) return quoted(key) + " must be an array of strings";
  auto& messages = field.emplace();
  for (const dom::element message : array) {
    std::string_view text;
    if (message.get_string().get(text) != simdjson::SUCCESS) return quoted(key) + " must be an array of strings";
    if (auto error = toUtf16(key, text, messages.emplace_back())) return error;
  }
  return std::nullopt;
}

// The parser's verdict on a line that is no JSON document, in a few words.
std::string describeParseError(simdjson::error_code error, std::string_view line) {
  switch (error) {
    case simdjson::UTF8_ERROR: {
      const auto invalid = utf8::find_invalid(line.begin(), line.end());
      return "not valid UTF-8 at column " + std::to_string(invalid - line.begin() + 1);
    }
    case simdjson::TAPE_ERROR:
      return "not valid JSON: a comma, colon, brace or bracket is missing or out of place";
    case simdjson::STRING_ERROR:
      return "not valid JSON: a string holds a bad escape";
    case simdjson::UNCLOSED_STRING:
      return "not valid JSON: a string is not closed";
    case simdjson::UNESCAPED_CHARS:
      return "not valid JSON: a string holds an unescaped control character";
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR:
      return "not valid JSON: a value that is no string, number, object, array, true, false or null";
    case simdjson::NUMBER_ERROR:
      return "a number that is malformed or too large to read";
    case simdjson::DEPTH_ERROR:
      return "not valid JSON: nested too deeply";
    default:
      return std::string("not valid JSON: ") + simdjson::error_message(error);
  }
}

}  // namespace

std::optional<std::string> parseRecord(std::string_view line, Record& record) {
  record.clear();
  // One parser per thread keeps its buffers from line to line.
  thread_local dom::parser parser;
  dom::element document;
  if (const auto error = parser.parse(line.data(), line.size()).get(document); error != simdjson::SUCCESS) {
    return describeParseError(error, line);
  }
  dom::object object;
  if (document.get_object().get(object) != simdjson::SUCCESS) return "a record must be a JSON object";
  std::optional<std::string> error;
  for (const dom::key_value_pair field : object) {
    switch (fieldNamed(field.key)) {
      case Field::Name:
        error = readText(field.key, field.value, record.name);
        break;
      case Field::Hash:
        error = readText(field.key, field.value, record.hash);
        break;
      case Field::Mod:
        error = readText(field.key, field.value, record.mod);
        break;
      case Field::Version:
        error = readText(field.key, field.value, record.version);
        break;
      case Field::HelloTags:
        error = readTags(field.key, field.value, record.helloTags);
        break;
      case Field::InfoTags:
        error = readTags(field.key, field.value, record.infoTags);
        break;
      case Field::Messages:
        error = readMessages(field.key, field.value, record.messages);
        break;
      case Field::Skipped:
        break;  // logs carry other fields too: addresses, times
    }
    if (error) {
      record.clear();
      return error;
    }
  }
  return std::nullopt;
}

}  // namespace quorvex::cli
