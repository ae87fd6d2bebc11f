// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "record.h"

#include <simdjson.h>
#include <utf8.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>

namespace quorvex::cli {

// Reads one line of JSON into a Record, or answers why the line is bad. parseRecord() opens a
// padded copy of the line with simdjson's on-demand parser, lets Walk go through it once, and then
// adds warnings about NUL characters. That parser checks a value only when it is read, so fields
// of no interest are walked too. Walk keeps two faults apart: a syntax error ends the walk, while
// a wrong type is remembered and the walk continues. Fields are stored along the way, so the
// record means something only after success; a bad line leaves it cleared.
void Record::clear() noexcept {
  // Absent differs from empty: a list that is present without elements still gets its key in the
  // output, an absent one does not.
  name.reset();
  hash.reset();
  mod.reset();
  version.reset();
  helloTags.reset();
  infoTags.reset();
  messages.reset();
  id.reset();
  peer.reset();
  time.reset();
  warnings.clear();
}

bool isBlank(std::string_view line) noexcept {
  for (const char c : line) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  // An empty line counts as blank too.
  return true;
}

namespace {

namespace od = simdjson::ondemand;

// Skipped stands for every key that is not in kFields; readField() then checks the value without
// storing it.
enum class Field { Skipped, Name, Hash, Mod, Version, HelloTags, InfoTags, Messages, Id, Peer, Time };

// knownInOtherCase() lowers only the letters of the input's key, so these names must stay in lower
// case. A new field needs an entry here and a case in readField(); isJudged() counts it as judged
// unless it is excluded there.
constexpr std::array<std::pair<std::string_view, Field>, 10> kFields = {{
    {"name", Field::Name},
    {"hash", Field::Hash},
    {"mod", Field::Mod},
    {"version", Field::Version},
    {"hello_tags", Field::HelloTags},
    {"info_tags", Field::InfoTags},
    {"messages", Field::Messages},
    {"id", Field::Id},
    {"peer", Field::Peer},
    {"time", Field::Time},
}};

Field fieldNamed(std::string_view key) noexcept {
  for (const auto& [name, field] : kFields) {
    if (key == name) return field;
  }
  return Field::Skipped;
}

// The three copied fields give the library nothing to judge. run() uses this to warn about records
// with no judged key; such a key counts even when its value is null.
bool isJudged(Field field) noexcept {
  return field != Field::Skipped && field != Field::Id && field != Field::Peer && field != Field::Time;
}

// The known field that `key` names in another case ("Name" for "name"), if any.
std::string_view knownInOtherCase(std::string_view key) noexcept {
  // Lowers ASCII letters only, whatever the locale.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const auto& [name, field] : kFields) {
    // std::equal() gets no end for the second range, so the sizes must agree before it runs.
    if (name.size() == key.size() &&
        std::equal(name.begin(), name.end(), key.begin(), [&](char a, char b) { return a == lower(b); })) {
      return name;
    }
  }
  return {};
}

std::string quoted(std::string_view name) { return "field \"" + std::string(name) + "\""; }

// The parser has checked the whole line for UTF-8 and unescapes only to valid UTF-8, so the
// checked conversion cannot fail here; it stays checked all the same.
std::optional<std::string> toUtf16(std::string_view key, std::string_view utf8, std::u16string& out) {
  // No text has more UTF-16 code units than UTF-8 bytes.
  out.resize(utf8.size());
  // The text is written straight into the string's storage, which has room for the worst case, and
  // `end` marks how much of it was used.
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
  // For "abé", 4 bytes: the loop copies 2 units, the conversion makes 1 from the last two bytes,
  // and the string shrinks from 4 to 3.
  out.resize(static_cast<std::size_t>(end - begin));
  return std::nullopt;
}

// JSON allows just these four characters as white space; std::isspace() would also accept a form
// feed or a vertical tab.
bool isSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A scalar's own text: the parser's token runs on over the white space that follows it.
std::string_view trimmed(std::string_view token) noexcept {
  while (!token.empty() && isSpace(token.back())) token.remove_suffix(1);
  return token;
}

// JSON's number grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?. Checked on the text so
// that a number of any size is valid where it is not read.
bool isJsonNumber(std::string_view text) noexcept {
  std::size_t i = 0;
  // Moves the shared cursor `i` past a run of digits and tells whether there was at least one.
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > from;
  };
  if (i < text.size() && text[i] == '-') ++i;
  // A leading zero stands alone: in "012" the cursor stops after the 0, and the length test at the
  // end refuses the rest. A lone "-" fails for want of digits.
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == text.size();
}

// The first control character inside a string, which JSON wants escaped; 0 when none.
std::size_t unescapedControlColumn(std::string_view line) noexcept {
  bool inString = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (inString && c == '\\') {
      // Steps over the escaped character, so that an escaped quote does not end the string.
      ++i;
    } else if (c == '"') {
      inString = !inString;
    } else if (inString && static_cast<unsigned char>(c) < 0x20) {
      // Columns count bytes from 1, which leaves 0 free to mean none.
      return i + 1;
    }
  }
  return 0;
}

// Where the first value of a line that opens with a brace or bracket is followed by more: its
// column, or 0 when the value never closes.
std::size_t trailingColumn(std::string_view line) noexcept {
  bool inString = false;
  int depth = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (inString) {
      // `c` still holds the backslash after this step, so an escaped quote is not taken for the
      // closing one below.
      if (c == '\\') ++i;
      if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    if (c == '{' || c == '[') ++depth;
    // The depth drops only at a closing character, as the left side is tested first. In {"a":1} x
    // it returns to 0 at index 6, the space is skipped, and x at index 8 gives column 9. Braces
    // and brackets share one count, so their kinds are not matched against each other.
    if ((c == '}' || c == ']') && --depth == 0) {
      for (std::size_t j = i + 1; j < line.size(); ++j) {
        if (!isSpace(line[j])) return j + 1;
      }
      // The value closed and only white space follows, which also answers 0.
      return 0;
    }
  }
  return 0;
}

std::string atColumn(std::size_t column) { return " at column " + std::to_string(column); }

// Walks one document: reads the known fields into the record and checks everything else as
// JSON, so that a bad line is bad wherever its fault is. A field of the wrong type is noted and
// the walk goes on: a syntax error later in the line is the better reason.
class Walk {
 public:
  // `copy` is the parser's padded copy of `line`.
  Walk(od::document& document, const char* copy, std::string_view line, Record& record)
      : document_(document), copy_(copy), line_(line), record_(record) {}

  // Answers the reason the line is bad, or nothing. It can run once per Walk: the document is
  // consumed by reading and the error members are not reset.
  std::optional<std::string> run();

 private:
  // Bounds the recursion of skip(), whose stack use would otherwise grow with the nesting of the
  // input.
  static constexpr int kMaxDepth = 1024;

  // A syntax error: false, so that every caller stops.
  bool fail(simdjson::error_code error, const char* at = nullptr) {
    // The first syntax error is kept and later ones are ignored. Without a given place the parser
    // is asked at once, while it still stands at the fault; if it cannot tell, the message goes
    // without a column.
    if (syntax_ == simdjson::SUCCESS) {
      syntax_ = error;
      syntaxAt_ = at;
      if (syntaxAt_ == nullptr) {
        const char* location = nullptr;
        if (document_.current_location().get(location) == simdjson::SUCCESS) syntaxAt_ = location;
      }
    }
    return false;
  }
  void wrongType(std::string reason) {
    // Only the first reason is kept. From then on the readers store no more texts or tags but
    // still check syntax.
    if (!semantic_) semantic_ = std::move(reason);
  }
  bool semanticOk() const noexcept { return !semantic_; }

  // This and the readers below answer false only after fail(). A value of the wrong type is noted
  // and still answers true when its own syntax holds.
  bool skip(od::value& value, int depth);
  bool skipScalar(od::value& value, od::json_type type);
  bool readField(std::string_view key, Field field, od::value& value);
  bool readText(std::string_view key, od::value& value, Slot<std::u16string>& field);
  bool readTags(std::string_view key, od::value& value, Slot<std::vector<std::int32_t>>& field);
  bool readMessages(std::string_view key, od::value& value, Slot<std::vector<std::u16string>>& field);
  bool readCopied(std::string_view key, od::value& value, Slot<std::string>& field);
  bool readTag(std::string_view key, od::value& value, std::vector<std::int32_t>* tags);
  std::string describe() const;

  od::document& document_;
  const char* copy_;
  std::string_view line_;
  Record& record_;
  simdjson::error_code syntax_ = simdjson::SUCCESS;
  // Points into the padded copy, not into `line_`; null when the place is unknown.
  const char* syntaxAt_ = nullptr;
  std::optional<std::string> semantic_;
};

bool Walk::skipScalar(od::value& value, od::json_type type) {
  const std::string_view token = trimmed(value.raw_json_token());
  switch (type) {
    case od::json_type::number:
      return isJsonNumber(token) || fail(simdjson::NUMBER_ERROR, token.data());
    case od::json_type::string: {
      std::string_view text;
      // Reading the string is what finds a bad escape; the text itself is dropped.
      if (const auto error = value.get_string().get(text)) return fail(error, token.data());
      return true;
    }
    case od::json_type::boolean:
      // The parser tells the type by the first character, so trux arrives here as a boolean and
      // only the comparison of the whole token refuses it.
      return token == "true" || token == "false" || fail(simdjson::T_ATOM_ERROR, token.data());
    case od::json_type::null:
      return token == "null" || fail(simdjson::N_ATOM_ERROR, token.data());
    default:
      return fail(simdjson::TAPE_ERROR, token.data());
  }
}

bool Walk::skip(od::value& value, int depth) {
  // The value of a member of the record is at depth 1 and an element of its list at depth 2; each
  // further level adds one.
  if (depth > kMaxDepth) return fail(simdjson::DEPTH_ERROR);
  od::json_type type;
  if (const auto error = value.type().get(type)) return fail(error);
  if (type == od::json_type::array) {
    od::array array;
    if (const auto error = value.get_array().get(array)) return fail(error);
    // A missing comma or bracket shows up as the error of an element, so each one is tested before
    // use.
    for (auto element : array) {
      od::value item;
      if (const auto error = element.get(item)) return fail(error);
      if (!skip(item, depth + 1)) return false;
    }
    return true;
  }
  if (type == od::json_type::object) {
    od::object object;
    if (const auto error = value.get_object().get(object)) return fail(error);
    for (auto member : object) {
      od::field field;
      std::string_view key;
      if (const auto error = std::move(member).get(field)) return fail(error);
      // The key is read although its name does not matter, because its escapes are checked only
      // then.
      if (const auto error = field.unescaped_key().get(key)) return fail(error);
      if (!skip(field.value(), depth + 1)) return false;
    }
    return true;
  }
  return skipScalar(value, type);
}

bool Walk::readText(std::string_view key, od::value& value, Slot<std::u16string>& field) {
  field.reset();  // a repeated field replaces the earlier value; null makes it absent
  od::json_type type;
  if (const auto error = value.type().get(type)) return fail(error);
  // The type rests on the first letter, so skipScalar() still has to check that the word is null.
  if (type == od::json_type::null) return skipScalar(value, type);
  if (type != od::json_type::string) {
    wrongType(quoted(key) + " must be a string");
    return skip(value, 1);
  }
  std::string_view text;
  if (const auto error = value.get_string().get(text)) return fail(error, value.raw_json_token().data());
  // On a line already known to be bad the string was read just for its escapes, and the conversion
  // is saved.
  if (!semanticOk()) return true;
  // The slot is filled before the conversion, so "" becomes a text that is present and empty.
  if (auto error = toUtf16(key, text, field.emplace())) wrongType(std::move(*error));
  return true;
}

// The message for a number that is read as a tag and is no 32-bit integer.
std::string notATag(std::string_view key, std::string_view token) {
  // The form decides, not the value: 1e3 is refused as a tag although it equals 1000.
  const bool integral = token.find_first_of(".eE") == std::string_view::npos;
  if (!integral) {
    // As the number reads back: 18.5, 1e3 as 1000.0.
    simdjson::dom::parser parser;
    simdjson::dom::element number;
    if (parser.parse(token.data(), token.size()).get(number) == simdjson::SUCCESS) {
      return quoted(key) + " holds " + simdjson::minify(number) + ", not a 32-bit integer";
    }
  }
  // Reached by integers beyond 64 bits and by numbers such as 1e999 that the parser cannot
  // represent.
  return quoted(key) + " holds " + std::string(token) + ", a number that is malformed or too large to read";
}

bool Walk::readTag(std::string_view key, od::value& value, std::vector<std::int32_t>* tags) {
  od::json_type type;
  if (const auto error = value.type().get(type)) return fail(error);
  if (type != od::json_type::number) {
    wrongType(quoted(key) + " must be an array of integers");
    return skip(value, 2);
  }
  const std::string_view token = trimmed(value.raw_json_token());
  // The grammar comes before the conversion, so that 01 is reported as malformed JSON and not as
  // an unsuitable tag.
  if (!isJsonNumber(token)) return fail(simdjson::NUMBER_ERROR, token.data());
  if (tags == nullptr || !semanticOk()) return true;
  std::int64_t number = 0;
  // A failed read leaves the value in place for another try. Values from 9223372036854775808 to
  // 18446744073709551615 fit only the unsigned read, which is there to print them in the message;
  // what fits neither goes to notATag().
  if (value.get_int64().get(number) != simdjson::SUCCESS) {
    std::uint64_t large = 0;
    if (value.get_uint64().get(large) == simdjson::SUCCESS) {
      wrongType(quoted(key) + " holds " + std::to_string(large) + ", outside the 32-bit range");
    } else {
      wrongType(notATag(key, token));
    }
    return true;
  }
  // Nothing wraps around: 2147483647 is accepted and 2147483648 makes the line bad. Answering true
  // lets the rest of the array be checked.
  if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
    wrongType(quoted(key) + " holds " + std::to_string(number) + ", outside the 32-bit range");
    return true;
  }
  tags->push_back(static_cast<std::int32_t>(number));
  return true;
}

bool Walk::readTags(std::string_view key, od::value& value, Slot<std::vector<std::int32_t>>& field) {
  field.reset();
  od::json_type type;
  if (const auto error = value.type().get(type)) return fail(error);
  if (type == od::json_type::null) return skipScalar(value, type);
  if (type != od::json_type::array) {
    wrongType(quoted(key) + " must be an array of integers");
    return skip(value, 1);
  }
  od::array array;
  if (const auto error = value.get_array().get(array)) return fail(error);
  // Created before the loop, so that [] gives a list that is present and empty.
  auto& tags = field.emplace();
  for (auto element : array) {
    od::value item;
    if (const auto error = element.get(item)) return fail(error);
    if (!readTag(key, item, &tags)) return false;
  }
  return true;
}

bool Walk::readMessages(std::string_view key, od::value& value, Slot<std::vector<std::u16string>>& field) {
  field.reset();
  od::json_type type;
  if (const auto error = value.type().get(type)) return fail(error);
  if (type == od::json_type::null) return skipScalar(value, type);
  if (type != od::json_type::array) {
    wrongType(quoted(key) + " must be an array of strings");
    return skip(value, 1);
  }
  od::array array;
  if (const auto error = value.get_array().get(array)) return fail(error);
  auto& messages = field.emplace();
  for (auto element : array) {
    od::value item;
    if (const auto error = element.get(item)) return fail(error);
    if (const auto error = item.type().get(type)) return fail(error);
    if (type != od::json_type::string) {
      wrongType(quoted(key) + " must be an array of strings");
      if (!skip(item, 2)) return false;
      continue;
    }
    std::string_view text;
    if (const auto error = item.get_string().get(text)) return fail(error, item.raw_json_token().data());
    // Elements are left out only when the line is already bad, so in an accepted record
    // messages[i] is the input's element i.
    if (!semanticOk()) continue;
    if (auto error = toUtf16(key, text, messages.emplace_back())) wrongType(std::move(*error));
  }
  return true;
}

bool Walk::readCopied(std::string_view key, od::value& value, Slot<std::string>& field) {
  field.reset();
  od::json_type type;
  if (const auto error = value.type().get(type)) return fail(error);
  if (type == od::json_type::null) return skipScalar(value, type);
  if (type != od::json_type::string && type != od::json_type::number) {
    // A warning and not an error, since the field is only passed through and the record can be
    // judged without it.
    record_.warnings.push_back({std::string(key), std::nullopt, "not copied: it must be a string or a number"});
    return skip(value, 1);
  }
  // Taken before skipScalar() reads the value and moves the parser on. The token keeps its quotes
  // and escapes.
  const std::string_view token = trimmed(value.raw_json_token());
  if (!skipScalar(value, type)) return false;
  // Stored only after the check, because ResultWriter writes these bytes into its own JSON
  // unchanged.
  field.emplace() = token;
  return true;
}

bool Walk::readField(std::string_view key, Field field, od::value& value) {
  switch (field) {
    case Field::Name:
      return readText(key, value, record_.name);
    case Field::Hash:
      return readText(key, value, record_.hash);
    case Field::Mod:
      return readText(key, value, record_.mod);
    case Field::Version:
      return readText(key, value, record_.version);
    case Field::HelloTags:
      return readTags(key, value, record_.helloTags);
    case Field::InfoTags:
      return readTags(key, value, record_.infoTags);
    case Field::Messages:
      return readMessages(key, value, record_.messages);
    case Field::Id:
      return readCopied(key, value, record_.id);
    case Field::Peer:
      return readCopied(key, value, record_.peer);
    case Field::Time:
      return readCopied(key, value, record_.time);
    case Field::Skipped:
      break;
  }
  // "Name" gets a warning, as it would otherwise be ignored unnoticed; a key that resembles no
  // known field is skipped without one.
  if (const std::string_view known = knownInOtherCase(key); !known.empty()) {
    record_.warnings.push_back(
        {std::string(key), std::nullopt, "not read: field names are lower case (\"" + std::string(known) + "\")"});
  }
  return skip(value, 1);  // logs carry other fields too: addresses, times
}

// The parser's verdict on a line that is no JSON document, in a few words, with the column
// where the parser found the fault when it can tell. `at` points into the parser's copy of the
// line, whose offsets are the line's.
std::string describeError(simdjson::error_code error, const char* at, const char* copy, std::string_view line) {
  // A pointer into the padding lies outside the line and gives no column; offset 0 is column 1.
  const bool placed = at != nullptr && at >= copy && at < copy + line.size();
  const std::string column = placed ? atColumn(static_cast<std::size_t>(at - copy) + 1) : "";
  switch (error) {
    case simdjson::UTF8_ERROR: {
      // The place is searched for in the line itself, since the callers have none for this error.
      const auto invalid = utf8::find_invalid(line.begin(), line.end());
      return "not valid UTF-8" + atColumn(static_cast<std::size_t>(invalid - line.begin()) + 1);
    }
    // INCORRECT_TYPE belongs with the structural faults here: a field of the wrong type is
    // reported through wrongType() and does not come this way.
    case simdjson::TAPE_ERROR:
    case simdjson::INCORRECT_TYPE:
    case simdjson::TRAILING_CONTENT:
      return "not valid JSON: a comma, colon, brace or bracket is missing or out of place" + column;
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
      // The parser says so also when something follows the closed record.
      if (const std::size_t after = trailingColumn(line); after > 0) {
        return "not valid JSON: a comma, colon, brace or bracket is missing or out of place" + atColumn(after);
      }
      return "not valid JSON: an object or array is not closed";
    case simdjson::STRING_ERROR:
      return "not valid JSON: a string holds a bad escape" + column;
    case simdjson::UNCLOSED_STRING:
      return "not valid JSON: a string is not closed";
    case simdjson::UNESCAPED_CHARS: {
      // The line is scanned again for the column; when the scan finds nothing, the message goes
      // without one.
      const std::size_t control = unescapedControlColumn(line);
      return "not valid JSON: a string holds an unescaped control character" + (control > 0 ? atColumn(control) : "");
    }
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR:
      return "not valid JSON: a value that is no string, number, object, array, true, false or null" + column;
    case simdjson::NUMBER_ERROR:
      return "not valid JSON: a malformed number" + column;
    case simdjson::DEPTH_ERROR:
      return "not valid JSON: nested too deeply" + column;
    case simdjson::EMPTY:
      return "not valid JSON: no value";
    default:
      return std::string("not valid JSON: ") + simdjson::error_message(error) + column;
  }
}

std::string Walk::describe() const { return describeError(syntax_, syntaxAt_, copy_, line_); }

std::optional<std::string> Walk::run() {
  bool judged = false;
  od::json_type type;
  if (const auto error = document_.type().get(type)) {
    fail(error);
  } else if (type == od::json_type::object) {
    od::object object;
    if (const auto notObject = document_.get_object().get(object))
      return describeError(notObject, nullptr, copy_, line_);
    for (auto member : object) {
      // The results of readField() and skip() are not used in these loops. This test is what ends
      // the walk after a syntax error.
      if (syntax_ != simdjson::SUCCESS) break;
      od::field field;
      std::string_view key;
      if (const auto noField = std::move(member).get(field)) {
        fail(noField);
      } else if (const auto noKey = field.unescaped_key().get(key)) {
        fail(noKey);
      } else {
        const Field which = fieldNamed(key);
        judged = judged || isJudged(which);
        readField(key, which, field.value());
      }
    }
  } else if (type == od::json_type::array) {
    wrongType("a record must be a JSON object");
    od::array array;
    if (const auto notArray = document_.get_array().get(array)) return describeError(notArray, nullptr, copy_, line_);
    for (auto element : array) {
      if (syntax_ != simdjson::SUCCESS) break;
      od::value item;
      if (const auto noItem = element.get(item)) {
        fail(noItem);
      } else {
        skip(item, 1);
      }
    }
  } else {
    wrongType("a record must be a JSON object");
    // A scalar document: numbers by their grammar (any size is valid JSON), the rest by the
    // tree parser.
    std::string_view text = trimmed(line_);
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    if (type == od::json_type::number) {
      // `text` lies in the caller's line while fail() needs a place in the copy, so the offset is
      // carried over: after two leading spaces it is 2, reported as column 3.
      if (!isJsonNumber(text)) fail(simdjson::NUMBER_ERROR, copy_ + (text.data() - line_.data()));
    } else {
      simdjson::dom::parser parser;
      simdjson::dom::element element;
      // The tree parser is given the whole line, so text after the scalar fails here as well.
      if (const auto notScalar = parser.parse(line_.data(), line_.size()).get(element)) fail(notScalar);
    }
  }
  // Anything after the document is an error too.
  const char* after = nullptr;
  // The scalar branch has already checked the line to its end, so only objects and arrays are
  // tested. current_location() gives an error at the end of the input, so success means that
  // something follows. `syntax_` is tested first because `type` is not set when reading it failed.
  if (syntax_ == simdjson::SUCCESS && type != od::json_type::string && type != od::json_type::number &&
      type != od::json_type::boolean && type != od::json_type::null &&
      document_.current_location().get(after) == simdjson::SUCCESS) {
    fail(simdjson::TRAILING_CONTENT, after);
  }
  // Syntax goes first: {"name":5,} is reported as malformed JSON, not for its number.
  if (syntax_ != simdjson::SUCCESS) return describe();
  if (semantic_) return semantic_;
  // A warning only: {} is an accepted record for which no check runs.
  if (!judged) {
    record_.warnings.push_back(
        {"", std::nullopt, "no field that is judged (name, hash, mod, version, hello_tags, info_tags, messages)"});
  }
  return std::nullopt;
}

// The library reads a text up to its first NUL: say where a text is cut. The field's name is
// made only then.
template <typename Name>
void warnOfNul(const Name& field, const std::u16string& text, std::vector<Warning>& warnings) {
  // The position counts UTF-16 units from 0: for "ab", NUL, "c" it is 2.
  const std::size_t at = text.find(u'\0');
  if (at == std::u16string::npos) return;
  warnings.push_back({field(), at, "holds a NUL: the library sees only the text before it"});
}

void warnOfNuls(Record& record) {
  const std::pair<std::string_view, const Slot<std::u16string>*> texts[] = {
      {"name", &record.name}, {"hash", &record.hash}, {"mod", &record.mod}, {"version", &record.version}};
  for (const auto& [field, text] : texts) {
    const std::string_view name = field;  // a lambda may not capture a structured binding in Clang 14
    if (*text) warnOfNul([name] { return std::string(name); }, **text, record.warnings);
  }
  if (record.messages) {
    for (std::size_t i = 0; i < record.messages->size(); ++i) {
      warnOfNul([&] { return "messages[" + std::to_string(i) + "]"; }, (*record.messages)[i], record.warnings);
    }
  }
}

}  // namespace

std::optional<std::string> parseRecord(std::string_view line, Record& record) {
  // Lets the caller reuse one Record, with nothing carried over from the line before.
  record.clear();
  // One parser and one padded copy per thread keep their buffers from line to line.
  thread_local od::parser parser;
  // The next call on this thread overwrites the buffer, so the record must own its texts; the
  // readers copy whatever they keep.
  thread_local std::string padded;
  padded.assign(line);
  // simdjson may read past the end of its input and needs this many readable bytes there. The
  // length passed to iterate() is the line's own, so the spaces are not part of the document.
  padded.append(simdjson::SIMDJSON_PADDING, ' ');
  od::document document;
  std::optional<std::string> error;
  if (const auto failed = parser.iterate(padded.data(), line.size(), padded.size()).get(document)) {
    // Faults found before the walk, such as invalid UTF-8 or an unclosed string, come without a
    // place.
    error = describeError(failed, nullptr, padded.data(), line);
  } else {
    error = Walk(document, padded.data(), line, record).run();
  }
  if (error) {
    // Drops the fields and warnings gathered before the fault.
    record.clear();
    return error;
  }
  // Runs after the walk because a repeated field replaces the earlier value; the warnings then
  // concern the texts that were kept.
  warnOfNuls(record);
  return std::nullopt;
}

}  // namespace quorvex::cli
