// quorvex-ed2k gate as a program: its options, SIGHUP reopening the log, SIGTERM ending it with
// the bans saved.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gate_support.h"

namespace quorvex::ed2k::gate {
namespace {

using namespace std::chrono_literals;
using test::peerHello;
using test::Socket;

class GateCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("quorvex-gate-command-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }

  // Starts the program with standard error to a file; answers its pid.
  void launch(const std::vector<std::string>& args) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string err = (dir_ / "stderr").string();
      std::freopen(err.c_str(), "w", stderr);
      std::vector<char*> argv{const_cast<char*>(QUORVEX_ED2K_PROGRAM), const_cast<char*>("gate")};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(QUORVEX_ED2K_PROGRAM, argv.data());
      std::_Exit(127);
    }
  }

  // The exit status, once the program has ended (or -1 after `wait`).
  int exitStatus(std::chrono::milliseconds wait = 10000ms) {
    for (auto until = std::chrono::steady_clock::now() + wait; std::chrono::steady_clock::now() < until;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  std::string errors() const {
    std::ifstream in(dir_ / "stderr");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  std::size_t lines(const std::filesystem::path& file, std::size_t atLeast) const {
    std::size_t n = 0;
    for (int tries = 0; tries < 300; ++tries) {
      std::ifstream in(file);
      n = 0;
      for (std::string line; std::getline(in, line);) ++n;
      if (n >= atLeast) break;
      std::this_thread::sleep_for(10ms);
    }
    return n;
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

// A port nobody listens on right now.
std::uint16_t freePort() {
  std::uint16_t port = 0;
  Socket s = Socket::listen(port);
  return port;
}

TEST_F(GateCommand, RefusesBadCommandLinesWithStatus2) {
  struct Row {
    const char* why;
    std::vector<std::string> args;
    const char* says;
  } rows[] = {
      {"no forward", {"--listen", "127.0.0.1:4662"}, "--forward"},
      {"a listen address without a port", {"--listen", "127.0.0.1", "--forward", "127.0.0.1:1"}, "--listen"},
      {"a port past 65535", {"--listen", "127.0.0.1:70000", "--forward", "127.0.0.1:1"}, "--listen"},
      {"a host name, not an address", {"--listen", "localhost:1", "--forward", "127.0.0.1:1"}, "--listen"},
      {"an unknown check", {"--listen", "127.0.0.1:1", "--forward", "127.0.0.1:1", "--check", "strict"}, "--check"},
      {"an unknown obfuscated mode",
       {"--listen", "127.0.0.1:1", "--forward", "127.0.0.1:1", "--obfuscated", "drop"},
       "--obfuscated"},
      {"no connections allowed",
       {"--listen", "127.0.0.1:1", "--forward", "127.0.0.1:1", "--max-connections", "0"},
       "--max-connections"},
      {"a log that cannot be opened",
       {"--listen", "127.0.0.1:1", "--forward", "127.0.0.1:1", "--log", "/nonexistent/folder/log"},
       "log"},
  };
  for (const Row& row : rows) {
    launch(row.args);
    EXPECT_EQ(exitStatus(), 2) << row.why;
    EXPECT_NE(errors().find(row.says), std::string::npos) << row.why << ": " << errors();
  }
}

TEST_F(GateCommand, ReopensItsLogOnSighupAndSavesTheBansOnSigterm) {
  std::uint16_t clientPort = 0;
  Socket client = Socket::listen(clientPort);
  const std::uint16_t port = freePort();
  const auto log = dir_ / "gate.log";
  const auto bans = dir_ / "gate.bans";
  launch({"--listen", "127.0.0.1:" + std::to_string(port), "--forward", "127.0.0.1:" + std::to_string(clientPort),
          "--check", "hard", "--log", log.string(), "--ban-file", bans.string()});
  Socket first;
  for (int i = 0; i < 300 && !first.valid(); ++i) {
    first = Socket::connect(port, "127.0.0.21");
    if (!first.valid()) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(first.valid()) << errors();
  ASSERT_TRUE(first.send(peerHello("TUOTU leech", 21)));
  EXPECT_TRUE(first.closedByPeer());
  ASSERT_EQ(lines(log, 1), 1u);

  std::filesystem::rename(log, dir_ / "gate.log.1");
  ::kill(pid_, SIGHUP);
  // The gate may take a moment to reopen: peers keep coming until one lands in the new file.
  for (int i = 0; i < 100 && !std::filesystem::exists(log); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(log));
  Socket second = Socket::connect(port, "127.0.0.22");
  ASSERT_TRUE(second.send(peerHello("kestrel", 22)));
  Socket c = client.accept();
  ASSERT_TRUE(c.valid());
  EXPECT_EQ(lines(log, 1), 1u);
  EXPECT_EQ(lines(dir_ / "gate.log.1", 1), 1u);

  c = Socket();  // the client ends the relay, so the gate need not wait for it
  ::kill(pid_, SIGTERM);
  EXPECT_EQ(exitStatus(), 0) << errors();
  std::ifstream saved(bans);
  const std::string text((std::istreambuf_iterator<char>(saved)), {});
  EXPECT_NE(text.find("address 127.0.0.21 "), std::string::npos) << text;
  EXPECT_NE(text.find("hash " + test::helloHash(21) + " "), std::string::npos) << text;
}

}  // namespace
}  // namespace quorvex::ed2k::gate
