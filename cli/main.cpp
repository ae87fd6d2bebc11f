// quorvex-check: runs peer records through the Quorvex library.
#include <cstdio>
#include <iostream>

#include "check.h"

#if defined(_WIN32)
#include <io.h>
#define QUORVEX_ISATTY _isatty
#define QUORVEX_FILENO _fileno
#else
#include <unistd.h>
#define QUORVEX_ISATTY isatty
#define QUORVEX_FILENO fileno
#endif

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const auto input = quorvex::cli::openStandardInput();
  const bool errIsTerminal = QUORVEX_ISATTY(QUORVEX_FILENO(stderr)) != 0;
  return quorvex::cli::checkMain(argc, argv, *input, std::cout, std::cerr, errIsTerminal);
}
