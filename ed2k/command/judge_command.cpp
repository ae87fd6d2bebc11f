// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// quorvex-ed2k judge [FILE]...: the pipeline `quorvex-ed2k decode FILE... | quorvex-check` in one
// command. The records go through a pipe into quorvex-check itself, so the verdicts, the
// explanations and the output format are exactly that command's.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "command/commands.h"
#include "command/decode.h"
#include "posix/write_all.h"

extern char** environ;

namespace quorvex::ed2k {

namespace {

struct JudgeOptions {
  DecodeOptions decode;
  bool soft = false;
  bool hard = false;
  bool explain = false;
  bool summary = false;
};

// quorvex-check: named by QUORVEX_CHECK, else beside this program (as installed), else where
// the build put it relative to this program in the build tree, else found on the PATH. Both places
// are found from this program's own file, so an installed copy never looks into a folder that
// only the build machine had.
std::string findCheck() {
  if (const char* named = std::getenv("QUORVEX_CHECK"); named != nullptr && *named != '\0') return named;
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const auto beside = self.parent_path() / "quorvex-check";
    if (std::filesystem::exists(beside, error)) return beside.string();
#ifdef QUORVEX_CHECK_FROM_BUILD_DIR
    const auto built = (self.parent_path() / QUORVEX_CHECK_FROM_BUILD_DIR).lexically_normal();
    if (std::filesystem::exists(built, error)) return built.string();
#endif
  }
  return "quorvex-check";
}

int judge(const JudgeOptions& options) {
  std::vector<std::string> arguments{findCheck()};
  if (options.soft) arguments.emplace_back("--soft");
  if (options.hard) arguments.emplace_back("--hard");
  if (options.explain) arguments.emplace_back("--explain");
  if (options.summary) arguments.emplace_back("--summary");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    std::cerr << "quorvex-ed2k judge: cannot make a pipe\n";
    return kUsageError;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  std::cout.flush();
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[0]);
  if (spawned != 0) {
    ::close(pipeFds[1]);
    std::cerr << "quorvex-ed2k judge: cannot run " << argv[0] << '\n';
    return kUsageError;
  }

  // A quorvex-check that stops reading ends the writing, not this process.
  std::signal(SIGPIPE, SIG_IGN);
  std::string block;
  bool open = true;
  auto flush = [&] {
    if (open && !writeAll(pipeFds[1], block)) open = false;
    block.clear();
  };
  const int decodeStatus = decodeCaptures(
      options.decode,
      [&](std::string_view line) {
        block += line;
        if (block.size() >= (std::size_t{1} << 16)) flush();
      },
      std::cerr);
  flush();
  ::close(pipeFds[1]);

  int waitStatus = 0;
  while (::waitpid(child, &waitStatus, 0) < 0 && errno == EINTR) {
  }
  const int checkStatus = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : kUsageError;
  return std::max(decodeStatus, checkStatus);
}

}  // namespace

void addJudgeCommand(CLI::App& app, RunCommand& run) {
  auto options = std::make_shared<JudgeOptions>();
  CLI::App* command = app.add_subcommand(
      "judge", "Decodes the captures and runs the records through quorvex-check, as decode | quorvex-check does");
  addDecodeOptions(*command, options->decode);
  auto* soft = command->add_flag("--soft", options->soft, "passed to quorvex-check");
  command->add_flag("--hard", options->hard, "passed to quorvex-check")->excludes(soft);
  command->add_flag("--explain", options->explain, "passed to quorvex-check");
  command->add_flag("--summary", options->summary, "passed to quorvex-check");
  command->callback([options, &run] { run = [options] { return judge(*options); }; });
}

}  // namespace quorvex::ed2k
