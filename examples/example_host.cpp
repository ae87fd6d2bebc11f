// A small host: loads the library, asks its version and prints a few verdicts.
#include <cstdio>
#include <string>

#include "quorvex.h"

namespace {

// Prints the rule set number, then the verdicts on sample tags, a nickname, a mod string, a name
// with hash and mod, and a chat message. Each verdict passes through narrow, which turns null into
// "(no verdict)" and each UTF-16 unit from 0x80 up into '?', so a surrogate pair prints as two.
std::string narrow(const char16_t* label) {
  if (label == nullptr) return "(no verdict)";
  std::string out;
  for (; *label != u'\0'; ++label) out.push_back(*label < 0x80 ? static_cast<char>(*label) : '?');
  return out;
}

}  // namespace

int main() {
  std::printf("rule set %d\n", GetQVZVersion());
  for (const int tag : {18, 118, 141, 200, 999}) {
    // The temporary string lives until the whole printf call ends, so its c_str() stays valid.
    std::printf("hello tag %3d: %s\n", tag, narrow(QVZCheckHelloTag(tag)).c_str());
    std::printf("info tag  %3d: %s\n", tag, narrow(QVZCheckInfoTag(tag)).c_str());
  }
  std::printf("nickname 'peer [ePlus][ePlus]': %s\n", narrow(QVZCheckUsername_Hard(u"peer [ePlus][ePlus]")).c_str());
  std::printf("mod 'MyMod 1.0_beta' with 'zKavo v0.48a': %s\n",
              narrow(QVZCheckModstring_Hard(u"MyMod 1.0_beta", u"zKavo v0.48a")).c_str());
  const quorvex::RcWideString name(u"peer «ScarAngel»");
  const quorvex::RcWideString hash(u"0123456789ABCDEF0123456789ABCDEF");
  const quorvex::RcWideString mod(u"foo");
  std::printf("name, hash and mod: %s\n", narrow(QVZCheckNameAndHashAndMod(name, hash, mod)).c_str());
  std::printf("chat '   ': %s\n", narrow(QVZCheckMessageSpam(u"   ")).c_str());
  return 0;
}
