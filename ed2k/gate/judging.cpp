#include "judging.h"

#include <utf8.h>

#include <algorithm>
#include <iterator>

#include "quorvex.h"

namespace quorvex::ed2k::gate {

namespace {

constexpr std::string_view kHelloTagExport = "QVZCheckHelloTag";
constexpr std::string_view kUsernameSoftExport = "QVZCheckUsername_Soft";
constexpr std::string_view kUsernameHardExport = "QVZCheckUsername_Hard";
constexpr std::string_view kModstringSoftExport = "QVZCheckModstring_Soft";
constexpr std::string_view kModstringHardExport = "QVZCheckModstring_Hard";
constexpr std::string_view kNameHashModExport = "QVZCheckNameAndHashAndMod";

std::u16string widen(std::string_view utf8) {
  std::u16string out;
  // The version string is built by the decoder from known client names and digits; should it
  // ever carry bytes that are not UTF-8, the check sees the replacement character for them.
  std::string valid;
  utf8::replace_invalid(utf8.begin(), utf8.end(), std::back_inserter(valid));
  utf8::utf8to16(valid.begin(), valid.end(), std::back_inserter(out));
  return out;
}

}  // namespace

bool BanPolicy::bans(const char16_t* label) const {
  if (label == nullptr) return false;
  if (labels_.empty()) return true;
  const std::u16string_view text(label);
  return std::any_of(labels_.begin(), labels_.end(), [&](const std::u16string& l) { return l == text; });
}

Judgement judgeHello(const PeerRecord& record, Check check, const BanPolicy& policy) {
  Judgement j;
  const auto answer = [&](std::string_view name, const char16_t* label) {
    j.answers.push_back({name, label});
    if (j.banned == nullptr && policy.bans(label)) j.banned = label;
  };
  const bool hard = check == Check::Hard;

  const char16_t* tagLabel = nullptr;
  for (const std::int32_t tag : record.helloTags) {
    const char16_t* label = QVZCheckHelloTag(tag);
    if (label == nullptr) continue;
    if (tagLabel == nullptr) tagLabel = label;
    if (policy.bans(label)) {
      tagLabel = label;
      break;
    }
  }
  answer(kHelloTagExport, tagLabel);

  if (record.name) {
    const char16_t* name = record.name->c_str();
    answer(hard ? kUsernameHardExport : kUsernameSoftExport,
           hard ? QVZCheckUsername_Hard(name) : QVZCheckUsername_Soft(name));
  }
  const std::u16string version = widen(record.version);
  answer(hard ? kModstringHardExport : kModstringSoftExport,
         hard ? QVZCheckModstring_Hard(record.mod.c_str(), version.c_str())
              : QVZCheckModstring_Soft(record.mod.c_str(), version.c_str()));
  if (record.name) {
    const RcWideString name(record.name->data(), record.name->size());
    const std::u16string wideHash = widen(record.hash);
    const RcWideString hash(wideHash.data(), wideHash.size());
    const RcWideString mod(record.mod.data(), record.mod.size());
    // The nickname goes by value: the copy's reference is the library's to drop.
    answer(kNameHashModExport, QVZCheckNameAndHashAndMod(name, hash, mod));
  }
  return j;
}

ExportAnswer judgeMessage(const std::u16string& message) {
  return {kMessageSpamExport, QVZCheckMessageSpam(message.c_str())};
}

std::string labelText(const char16_t* label) {
  std::string out;
  if (label == nullptr) return out;
  const std::u16string_view text(label);
  utf8::unchecked::utf16to8(text.begin(), text.end(), std::back_inserter(out));
  return out;
}

}  // namespace quorvex::ed2k::gate
