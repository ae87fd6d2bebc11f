// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// A host that calls TestFunc of quorvex.dll, found by its number, and prints the answer on one
// line. message_box_test.sh runs it with and without a display and reads that line.
#include <windows.h>

#include <cstdint>
#include <cstdio>

int main() {
  const HMODULE library = LoadLibraryW(L"quorvex.dll");
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load quorvex.dll (error %lu)\n", GetLastError());
    return 2;
  }
  using TestFn = std::int32_t(__cdecl*)();
  const FARPROC proc = GetProcAddress(library, MAKEINTRESOURCEA(1));
  if (proc == nullptr) {
    std::fprintf(stderr, "quorvex.dll has no export number 1\n");
    return 2;
  }
  const auto testFunc = reinterpret_cast<TestFn>(reinterpret_cast<void (*)()>(proc));
  const std::int32_t answer = testFunc();
  std::printf("TestFunc answered %d\n", static_cast<int>(answer));
  std::fflush(stdout);
  FreeLibrary(library);
  return 0;
}
