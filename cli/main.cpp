// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// quorvex-check: runs peer records through the Quorvex library.
#include <cstdio>
#include <iostream>

#include "check.h"

#if defined(_WIN32)
#include <io.h>
#define QUORVEX_ISATTY _isatty
#define QUORVEX_FILENO _fileno
#else
#include <sys/stat.h>
#include <unistd.h>
#define QUORVEX_ISATTY isatty
#define QUORVEX_FILENO fileno
#endif

namespace {

// True when the output goes to the same terminal as the error stream.
bool outputSharesTheTerminal() {
  if (QUORVEX_ISATTY(QUORVEX_FILENO(stdout)) == 0 || QUORVEX_ISATTY(QUORVEX_FILENO(stderr)) == 0) return false;
#if defined(_WIN32)
  return true;
#else
  struct stat out {};
  struct stat err {};
  if (fstat(QUORVEX_FILENO(stdout), &out) != 0 || fstat(QUORVEX_FILENO(stderr), &err) != 0) return true;
  return out.st_rdev == err.st_rdev;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const auto input = quorvex::cli::openStandardInput();
  const bool errIsTerminal = QUORVEX_ISATTY(QUORVEX_FILENO(stderr)) != 0;
  return quorvex::cli::checkMain(argc, argv, *input, std::cout, std::cerr, errIsTerminal, outputSharesTheTerminal());
}
