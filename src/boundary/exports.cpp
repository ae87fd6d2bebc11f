// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The library's whole boundary. Every export answers a static label or null; nothing thrown
// inside (memory exhaustion is the only failure ordinary input can meet) crosses it.
#include <utility>

#include "boundary/test_message.h"
#include "chat/message_spam.h"
#include "crossfield/name_hash_mod.h"
#include "names/modstring_hard.h"
#include "names/modstring_soft.h"
#include "names/username.h"
#include "quorvex.h"
#include "quorvex_version.h"
#include "tags/tags.h"
#include "text/text.h"

extern "C" {

QVZ_API std::int32_t QVZ_CALL TestFunc(void) { return quorvex::boundary::showTestMessage(); }

QVZ_API std::int32_t QVZ_CALL GetQVZVersion(void) { return QUORVEX_RULE_SET_VERSION; }

QVZ_API const char16_t* QVZ_CALL QVZCheckHelloTag(std::int32_t tag) { return quorvex::tags::helloTag(tag); }

QVZ_API const char16_t* QVZ_CALL QVZCheckInfoTag(std::int32_t tag) { return quorvex::tags::infoTag(tag); }

QVZ_API const char16_t* QVZ_CALL QVZCheckModstring_Hard(const char16_t* modString, const char16_t* clientVersion) {
  return quorvex::names::classifyModstringHard(modString, clientVersion);
}

QVZ_API const char16_t* QVZ_CALL QVZCheckModstring_Soft(const char16_t* modString, const char16_t* clientVersion) {
  return quorvex::names::classifyModstringSoft(modString, clientVersion);
}

QVZ_API const char16_t* QVZ_CALL QVZCheckUsername_Hard(const char16_t* userName) {
  return quorvex::names::classifyUsernameHard(userName);
}

QVZ_API const char16_t* QVZ_CALL QVZCheckUsername_Soft(const char16_t* userName) {
  return quorvex::names::classifyUsernameSoft(userName);
}

QVZ_API const char16_t* QVZ_CALL QVZCheckNameAndHashAndMod(quorvex::RcWideString userName,
                                                           const quorvex::RcWideString& userHash,
                                                           const quorvex::RcWideString& modString) {
  // Take the reference over at once: whichever side of the call destroys the parameter, it is
  // left holding the immortal empty string, and ours is dropped before we return.
  const quorvex::RcWideString name(std::move(userName));
  try {
    return quorvex::crossfield::classifyNameHashMod(name, userHash, modString);
  } catch (...) {
    return nullptr;  // out of memory: no verdict
  }
}

QVZ_API const char16_t* QVZ_CALL QVZCheckMessageSpam(const char16_t* message) {
  return quorvex::chat::classifyMessageSpam(message);
}

QVZ_API const char16_t* QVZ_CALL QVZCheckUserhash(void) { return nullptr; }

}  // extern "C"
