// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "boundary/test_message.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>

#include <cerrno>
#endif

namespace quorvex::boundary {

#if defined(_WIN32)

std::int32_t showTestMessage() noexcept {
  const int result = MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(kTestText),
                                 reinterpret_cast<const wchar_t*>(kTestCaption), MB_OK);
  return result > 0 ? result : 0;
}

#else

// No message box service here: the text goes to standard error, and a complete write counts
// as the OK button.
std::int32_t showTestMessage() noexcept {
  static constexpr char kLine[] = "Wux: Inside the DLL!\n";
  const char* rest = kLine;
  std::size_t left = sizeof(kLine) - 1;
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, rest, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return 0;
    rest += written;
    left -= static_cast<std::size_t>(written);
  }
  return 1;
}

#endif

}  // namespace quorvex::boundary
