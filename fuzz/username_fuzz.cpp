// Nicknames: one text for both nickname classifiers.
#include "fuzz_input.h"
#include "hardening/export_labels.h"
#include "names/username.h"
#include "quorvex.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::RawText name(fuzz::units(data, size));

  const char16_t* soft = QVZCheckUsername_Soft(name.get());
  FUZZ_CHECK(hardening::nullOrOneOf(soft, hardening::kUsernameSoftLabels));
  FUZZ_CHECK(QVZCheckUsername_Soft(name.get()) == soft);
  FUZZ_CHECK(names::judgeUsernameSoft(text::view(name.get())).label == soft);

  const char16_t* hard = QVZCheckUsername_Hard(name.get());
  FUZZ_CHECK(hardening::nullOrOneOf(hard, hardening::kUsernameHardLabels));
  FUZZ_CHECK(QVZCheckUsername_Hard(name.get()) == hard);
  FUZZ_CHECK(names::judgeUsernameHard(text::view(name.get())).label == hard);

  FUZZ_CHECK(name.unchanged());
  return 0;
}
