// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// quorvex-ed2k: reads ed2k traffic into the peer records that quorvex-check judges.
#include <CLI/CLI.hpp>
#include <iostream>

#include "command/commands.h"

// Builds the command line, parses it and runs the chosen subcommand. The judge and report commands
// only store a job in `run` from their parse callbacks, so their work starts after parsing has
// succeeded, outside the try block.
int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  CLI::App app{"Reads ed2k client traffic from packet captures into peer records and judges them", "quorvex-ed2k"};
  app.require_subcommand(1);
  quorvex::ed2k::RunCommand run;
  quorvex::ed2k::addDecodeCommand(app, run);
  quorvex::ed2k::addJudgeCommand(app, run);
#ifdef QUORVEX_ED2K_REPORT
  quorvex::ed2k::addReportCommand(app, run);
#endif
#ifdef QUORVEX_ED2K_GATE
  quorvex::ed2k::addGateCommand(app, run);
  quorvex::ed2k::addBansCommand(app, run);
#endif
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 also throws for a help request: exit() prints the text and answers 0, which becomes
    // kAllGood.
    const int status = app.exit(error);
    return status == 0 ? quorvex::ed2k::kAllGood : quorvex::ed2k::kUsageError;
  }
  return run ? run() : quorvex::ed2k::kUsageError;
}
