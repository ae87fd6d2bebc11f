// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// quorvex-ed2k gate as a program: its options, SIGHUP reopening the log, SIGTERM ending it with
// the bans saved.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gate_support.h"
#include "temporary_folder.h"

namespace quorvex::ed2k::gate {
namespace {

using namespace std::chrono_literals;
using test::peerHello;
using test::Socket;

class GateCommand : public ::testing::Test {
 protected:
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Starts the program with standard error to a file; answers its pid. `descriptors`: the
  // program's descriptor limit, soft and hard (0: this process's).
  void launch(const std::vector<std::string>& args, int standardOutput = -1, rlim_t descriptors = 0) {
    std::filesystem::remove(dir_ / "stderr");  // nothing of the run before is taken for this one's
    pid_ = ::fork();
    if (pid_ == 0) {
      const rlimit limit{descriptors, descriptors};
      if (descriptors > 0 && ::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(125);
      const std::string err = (dir_ / "stderr").string();
      if (std::freopen(err.c_str(), "w", stderr) == nullptr) std::_Exit(126);
      if (standardOutput >= 0) ::dup2(standardOutput, STDOUT_FILENO);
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

  // Waits for the start-up line; answers the port the gate listens on (0: it did not start).
  std::uint16_t listening() const {
    for (int i = 0; i < 500; ++i) {
      const std::string said = errors();
      if (const std::size_t at = said.find("listening on 127.0.0.1:"); at != std::string::npos) {
        return static_cast<std::uint16_t>(std::stoi(said.substr(at + 23)));
      }
      std::this_thread::sleep_for(10ms);
    }
    return 0;
  }

  const quorvex::test::TemporaryFolder folder_{"quorvex-gate-command"};
  const std::filesystem::path& dir_ = folder_.path();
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
      {"an unknown check", {"--listen", "127.0.0.1:1", "--forward", "127.0.0.1:2", "--check", "strict"}, "--check"},
      {"a check by number", {"--listen", "127.0.0.1:1", "--forward", "127.0.0.1:2", "--check", "1"}, "--check"},
      {"an unknown obfuscated mode",
       {"--listen", "127.0.0.1:1", "--forward", "127.0.0.1:2", "--obfuscated", "drop"},
       "--obfuscated"},
      {"no connections allowed",
       {"--listen", "127.0.0.1:1", "--forward", "127.0.0.1:2", "--max-connections", "0"},
       "--max-connections"},
      {"a log that cannot be opened",
       {"--listen", "127.0.0.1:1", "--forward", "127.0.0.1:2", "--log", "/nonexistent/folder/log"},
       "log"},
      {"a blank before the port", {"--listen", "127.0.0.1: 80", "--forward", "127.0.0.1:1"}, "--listen"},
      {"a sign before the port", {"--listen", "127.0.0.1:+80", "--forward", "127.0.0.1:1"}, "--listen"},
      {"no address, a sign before the port", {"--listen", ":+80", "--forward", "127.0.0.1:1"}, "--listen"},
      {"the client's port 0", {"--listen", "127.0.0.1:1", "--forward", "127.0.0.1:0"}, "--forward"},
      {"a connection cap of 2^64",
       {"--listen", "127.0.0.1:1", "--forward", "127.0.0.1:2", "--max-connections", "18446744073709551616"},
       "--max-connections: Value 18446744073709551616 not in range 1 to 1000000"},
      {"no connections from an address",
       {"--listen", "127.0.0.1:1", "--forward", "127.0.0.1:2", "--max-per-address", "0"},
       "--max-per-address: Value 0 not in range 1 to 1000000"},
      {"a ban too long to end",
       {"--listen", "127.0.0.1:1", "--forward", "127.0.0.1:2", "--ban-seconds", "7500000000"},
       "--ban-seconds: Value 7500000000 not in range 1 to 3153600000"},
      {"a ban of no time",
       {"--listen", "127.0.0.1:1", "--forward", "127.0.0.1:2", "--ban-seconds", "0"},
       "not in range 1 to 3153600000"},
      {"an idle time of 0",
       {"--listen", "127.0.0.1:1", "--forward", "127.0.0.1:2", "--idle-seconds", "0"},
       "--idle-seconds: Value 0 not in range 1 to 604800"},
      {"a label in the wrong case",
       {"--listen", "127.0.0.1:1", "--forward", "127.0.0.1:2", "--ban", "Bad Username"},
       "\"Bad Username\" is no label of the library; close ones: \"Bad USERNAME\""},
      {"no label at all",
       {"--listen", "127.0.0.1:1", "--forward", "127.0.0.1:2", "--ban", "xyzzy"},
       "the labels are: \"[DodgeBoards & DarkMule eVorteX]\""},
      {"the client at the gate's own address",
       {"--listen", "127.0.0.1:4662", "--forward", "127.0.0.1:4662"},
       "is the gate's own --listen"},
      {"the client at an address the gate's wildcard takes",
       {"--listen", "0.0.0.0:4662", "--forward", "127.0.0.1:4662"},
       "is the gate's own --listen"},
      {"the client at an IPv4 address the gate's IPv6 wildcard takes",
       {"--listen", "[::]:4662", "--forward", "127.0.0.2:4662"},
       "is the gate's own --listen"},
      {"a metrics address without a port",
       {"--listen", "127.0.0.1:1", "--forward", "127.0.0.1:2", "--metrics", "127.0.0.1"},
       "--metrics"},
      {"an nft set named by two words",
       {"--listen", "127.0.0.1:1", "--forward", "127.0.0.1:2", "--nft-set", "ip", "quorvex_gate"},
       "--nft-set"},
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
          "--check", "hard", "--log", log.string(), "--ban-file", bans.string(), "--ban-hash"});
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

// Waits until standard error holds `text`; answers what it holds then.
std::string GateCommandTest_waitFor(const std::function<std::string()>& errors, std::string_view text) {
  std::string now;
  for (int i = 0; i < 500; ++i) {
    now = errors();
    if (now.find(text) != std::string::npos) break;
    std::this_thread::sleep_for(10ms);
  }
  return now;
}

TEST_F(GateCommand, SaysThePortItGotAndItsCountersOnSigusr1) {
  std::uint16_t clientPort = 0;
  Socket client = Socket::listen(clientPort);
  launch({"--listen", "127.0.0.1:0", "--forward", "127.0.0.1:" + std::to_string(clientPort), "--log",
          (dir_ / "gate.log").string()});
  const std::string said = GateCommandTest_waitFor([this] { return errors(); }, ", forwarding to");
  const std::size_t at = said.find("listening on 127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << said;
  const int port = std::stoi(said.substr(at + 23));
  ASSERT_GT(port, 0) << said;
  Socket p = Socket::connect(static_cast<std::uint16_t>(port), "127.0.0.31");
  ASSERT_TRUE(p.valid());
  ASSERT_TRUE(p.send(peerHello("kestrel", 31)));
  Socket c = client.accept();
  ASSERT_TRUE(c.valid()) << "the port said is the one peers reach";
  ::kill(pid_, SIGUSR1);
  const std::string counters = GateCommandTest_waitFor([this] { return errors(); }, "connections open");
  EXPECT_NE(counters.find("1 connections open, 0 bans, 1 decisions ("), std::string::npos) << counters;
  EXPECT_EQ(exitStatus(200ms), -1) << "SIGUSR1 does not end the gate";
  c = Socket();
  ::kill(pid_, SIGTERM);
  EXPECT_EQ(exitStatus(), 0) << errors();
}

// Each relayed peer takes two descriptors: a hard limit below what --max-connections needs is said
// in one line at start, and the gate runs all the same.
TEST_F(GateCommand, SaysInOneLineWhenTheHardDescriptorLimitIsBelowWhatTheConnectionsNeed) {
  const struct {
    const char* maxConnections;
    bool said;
  } cases[] = {
      {"1024", true},  // 2,112 needed against 256
      {"64", false},   // 192 needed
  };
  std::uint16_t clientPort = 0;
  Socket client = Socket::listen(clientPort);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxConnections);
    launch({"--listen", "127.0.0.1:0", "--forward", "127.0.0.1:" + std::to_string(clientPort), "--log",
            (dir_ / "gate.log").string(), "--max-connections", c.maxConnections},
           -1, 256);
    ASSERT_NE(listening(), 0) << errors();
    const std::string said = errors();
    const std::string line = "hard descriptor limit is 256, below the ";
    const std::size_t at = said.find(line);
    EXPECT_EQ(at != std::string::npos, c.said) << said;
    if (c.said) {
      EXPECT_EQ(said.find(line, at + 1), std::string::npos) << "one line: " << said;
      EXPECT_NE(said.find("below the 2112 that --max-connections 1024 needs"), std::string::npos) << said;
    }
    ::kill(pid_, SIGTERM);
    EXPECT_EQ(exitStatus(), 0) << errors();
  }
}

// SIGHUP and SIGUSR1 while the gate is still reading a long ban file: taken once it runs, never
// the end of it.
TEST_F(GateCommand, SignalsDuringStartUpDoNotEndTheGate) {
  const auto bans = dir_ / "gate.bans";
  {
    const auto later =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
        36000;
    std::ofstream out(bans);
    out << "quorvex-ed2k-gate bans 2\n";
    for (int i = 0; i < 600'000; ++i)
      out << "address 10." << (i >> 16) << '.' << ((i >> 8) & 255) << '.' << (i & 255) << ' ' << later << " x\n";
  }
  const auto log = dir_ / "gate.log";
  launch({"--listen", "127.0.0.1:0", "--forward", "127.0.0.1:1", "--ban-file", bans.string(), "--max-bans", "1000000",
          "--log", log.string()});
  // The log is opened just before the ban file is read.
  for (int i = 0; i < 1000 && !std::filesystem::exists(log); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(std::filesystem::exists(log)) << errors();
  ::kill(pid_, SIGHUP);
  ::kill(pid_, SIGUSR1);
  ASSERT_NE(listening(), 0) << errors();
  EXPECT_EQ(exitStatus(300ms), -1) << errors();
  ::kill(pid_, SIGTERM);
  EXPECT_EQ(exitStatus(), 0) << errors();
}

// A ban file the gate could not read is never written over: the gate does not start.
TEST_F(GateCommand, RefusesToStartOnABanFileItCannotReadAndLeavesItAsItIs) {
  struct Row {
    const char* why;
    std::string text;
    const char* says;
  } rows[] = {
      {"another program's file", "[eMule]\nNick=kestrel\n", "is not a ban file"},
      {"a comment among the bans", "quorvex-ed2k-gate bans 1\n# by hand\naddress 10.0.0.1 1900000000\n",
       "damaged ban file"},
  };
  const auto bans = dir_ / "gate.bans";
  for (const Row& row : rows) {
    std::ofstream(bans, std::ios::binary | std::ios::trunc) << row.text;
    std::filesystem::permissions(bans, std::filesystem::perms(0664));
    launch({"--listen", "127.0.0.1:0", "--forward", "127.0.0.1:1", "--ban-file", bans.string()});
    EXPECT_EQ(exitStatus(), 2) << row.why;
    EXPECT_NE(errors().find(row.says), std::string::npos) << row.why << ": " << errors();
    std::ifstream in(bans, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), row.text) << row.why;
    EXPECT_EQ(std::filesystem::status(bans).permissions(), std::filesystem::perms(0664)) << row.why;
  }
}

// Bans that could not be saved make the stop a failure.
TEST_F(GateCommand, AStopThatCouldNotSaveTheBansExitsNonZero) {
  std::uint16_t clientPort = 0;
  Socket client = Socket::listen(clientPort);
  const auto folder = dir_ / "bans";
  std::filesystem::create_directories(folder);
  launch({"--listen", "127.0.0.1:0", "--forward", "127.0.0.1:" + std::to_string(clientPort), "--check", "hard", "--log",
          (dir_ / "gate.log").string(), "--ban-file", (folder / "gate.bans").string()});
  const std::string said = GateCommandTest_waitFor([this] { return errors(); }, ", forwarding to");
  const std::size_t at = said.find("listening on 127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << said;
  std::filesystem::remove_all(folder);
  Socket p = Socket::connect(static_cast<std::uint16_t>(std::stoi(said.substr(at + 23))), "127.0.0.32");
  ASSERT_TRUE(p.send(peerHello("TUOTU leech", 32)));
  EXPECT_TRUE(p.closedByPeer());
  ::kill(pid_, SIGTERM);
  EXPECT_EQ(exitStatus(), 1) << errors();
  EXPECT_NE(errors().find("the bans could not be saved"), std::string::npos) << errors();
}

// Another process holds the ban file's lock and does not let go: the gate's stop waits for it a
// few seconds, says so, and keeps the bans beside the file, where its next start finds them and
// adds them to the file.
TEST_F(GateCommand, AStopWhileAnotherProcessHoldsTheLockKeepsTheBansForTheNextStart) {
  std::uint16_t clientPort = 0;
  Socket client = Socket::listen(clientPort);
  const auto bans = dir_ / "gate.bans";
  const std::vector<std::string> args = {
      "--listen",   "127.0.0.1:0", "--forward", "127.0.0.1:" + std::to_string(clientPort),
      "--check",    "hard",        "--log",     (dir_ / "gate.log").string(),
      "--ban-file", bans.string()};
  launch(args);
  std::uint16_t port = listening();
  ASSERT_NE(port, 0) << errors();
  const auto inFile = [&bans](const std::string& line) {
    std::ifstream in(bans);
    return std::string(std::istreambuf_iterator<char>(in), {}).find(line) != std::string::npos;
  };
  Socket first = Socket::connect(port, "127.0.0.80");
  ASSERT_TRUE(first.send(peerHello("TUOTU leech", 80)));
  EXPECT_TRUE(first.closedByPeer());
  for (int i = 0; i < 300 && !inFile("address 127.0.0.80 "); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(inFile("address 127.0.0.80 "));
  const int holder = ::open(bans.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  Socket flagged = Socket::connect(port, "127.0.0.81");
  ASSERT_TRUE(flagged.send(peerHello("TUOTU leech", 81)));
  EXPECT_TRUE(flagged.closedByPeer());
  ASSERT_EQ(lines(dir_ / "gate.log", 2), 2u);
  std::this_thread::sleep_for(1500ms);  // the gate's file thread is waiting for the lock by now
  ::kill(pid_, SIGTERM);
  EXPECT_EQ(exitStatus(15000ms), 0) << "the stop waited for the lock: " << errors();
  EXPECT_NE(errors().find(" is locked by another process"), std::string::npos) << errors();
  std::string aside;
  {
    std::ifstream in(bans.string() + ".unsaved");
    aside.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(aside.find("address 127.0.0.81 "), std::string::npos) << aside;
  ::close(holder);

  // The next start has the ban, and writes it into the file.
  launch(args);
  port = listening();
  ASSERT_NE(port, 0) << errors();
  Socket back = Socket::connect(port, "127.0.0.81");
  EXPECT_TRUE(back.closedByPeer()) << "the ban kept aside holds";
  const auto written = [&] { return inFile("address 127.0.0.81 "); };
  for (int i = 0; i < 300 && !(written() && !std::filesystem::exists(bans.string() + ".unsaved")); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(written());
  EXPECT_FALSE(std::filesystem::exists(bans.string() + ".unsaved"));
  ::kill(pid_, SIGTERM);
  EXPECT_EQ(exitStatus(), 0) << errors();
}

// The log on standard output into a pipe that nobody reads: the gate goes on judging peers at
// once, and stops at once when told.
TEST_F(GateCommand, ALogPipeNobodyReadsNeitherFreezesTheGateNorItsStop) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  std::uint16_t clientPort = 0;
  Socket client = Socket::listen(clientPort);
  launch({"--listen", "127.0.0.1:0", "--forward", "127.0.0.1:" + std::to_string(clientPort)}, pipeEnds[1]);
  ::close(pipeEnds[1]);
  const std::string said = GateCommandTest_waitFor([this] { return errors(); }, ", forwarding to");
  const std::size_t at = said.find("listening on 127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << said;
  const auto port = static_cast<std::uint16_t>(std::stoi(said.substr(at + 23)));
  // Far more lines than the pipe holds, each peer from an address of its own.
  constexpr int kPeers = 600;
  for (int i = 0; i < kPeers; ++i) {
    const std::string from = "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    Socket p = Socket::connect(port, from.c_str());
    ASSERT_TRUE(p.send(test::Bytes{0xE3, 0, 0, 0, 0})) << i;
    ASSERT_TRUE(p.closedByPeer()) << "peer " << i << " was not judged at once";
  }
  Socket last = Socket::connect(port, "127.2.0.1");
  ASSERT_TRUE(last.send(peerHello("kestrel", 33)));
  Socket c = client.accept();
  EXPECT_TRUE(c.valid()) << "an ordinary peer is still let in";
  c = Socket();
  last = Socket();  // the relay ends, so the stop need not wait for it
  const auto stopping = std::chrono::steady_clock::now();
  ::kill(pid_, SIGTERM);
  EXPECT_EQ(exitStatus(5000ms), 0) << errors();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 4s) << "the stop waited for the pipe";
  // What the pipe got is whole lines.
  ::fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeEnds[0]);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  EXPECT_LT(lines, std::size_t{kPeers + 1}) << "the pipe cannot have held every line";
  EXPECT_NE(errors().find("at the end, " + std::to_string(kPeers + 1 - lines) + " more of " +
                          std::to_string(kPeers + 1) + " lines had not reached it"),
            std::string::npos)
      << errors();
}

// --metrics from the configuration file: the counters of a peer let in and one refused, as a
// scraper reads them, in a format the monitoring system's own checker takes without a remark.
TEST_F(GateCommand, ServesItsCountersAtMetricsInAFormatPromtoolTakes) {
  std::uint16_t clientPort = 0;
  Socket client = Socket::listen(clientPort);
  const std::uint16_t metricsPort = freePort();
  std::ofstream(dir_ / "gate.conf") << "metrics = \"127.0.0.1:" << metricsPort << "\"\ncheck = \"hard\"\n";
  launch({"--config", (dir_ / "gate.conf").string(), "--listen", "127.0.0.1:0", "--forward",
          "127.0.0.1:" + std::to_string(clientPort), "--log", (dir_ / "gate.log").string()});
  const std::uint16_t port = listening();
  ASSERT_NE(port, 0) << errors();
  Socket admitted = Socket::connect(port, "127.0.0.51");
  ASSERT_TRUE(admitted.send(peerHello("kestrel", 51)));
  Socket c = client.accept();
  ASSERT_TRUE(c.valid());
  Socket refused = Socket::connect(port, "127.0.0.52");
  ASSERT_TRUE(refused.send(peerHello("TUOTU leech", 52)));
  EXPECT_TRUE(refused.closedByPeer());
  ASSERT_EQ(lines(dir_ / "gate.log", 2), 2u);

  const std::string scrape = test::httpExchange(metricsPort, "GET /metrics HTTP/1.0\r\n\r\n");
  ASSERT_EQ(scrape.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << scrape;
  const std::vector<std::string> samples = test::metricSamples(scrape);
  for (const std::string line : {"quorvex_gate_decisions_total{action=\"forwarded\",reason=\"\"} 1",
                                 "quorvex_gate_decisions_total{action=\"refused\",reason=\"\"} 1",
                                 "quorvex_gate_verdicts_total{label=\"Bad USERNAME\"} 1", "quorvex_gate_bans 1",
                                 "quorvex_gate_open_connections 1", "quorvex_gate_judging_seconds_count 2"}) {
    EXPECT_NE(std::find(samples.begin(), samples.end(), line), samples.end()) << line << " in\n" << scrape;
  }
  EXPECT_EQ(test::httpExchange(metricsPort, "GET /other HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 404 ", 0), 0u);
  c = Socket();
  admitted = Socket();
  ::kill(pid_, SIGTERM);
  EXPECT_EQ(exitStatus(), 0) << errors();

  if (std::system("command -v promtool >/dev/null 2>&1") != 0) GTEST_SKIP() << "promtool (Debian prometheus) missing";
  std::ofstream(dir_ / "scrape") << scrape.substr(scrape.find("\r\n\r\n") + 4);
  const std::string remarks = test::shell("promtool check metrics < " + (dir_ / "scrape").string());
  EXPECT_EQ(remarks, "") << remarks;
  EXPECT_EQ(std::system(("promtool check metrics < " + (dir_ / "scrape").string() + " >/dev/null 2>&1").c_str()), 0);
}

TEST_F(GateCommand, AMetricsPortThatIsTakenKeepsTheGateFromStarting) {
  std::uint16_t taken = 0;
  Socket holder = Socket::listen(taken);
  launch({"--listen", "127.0.0.1:0", "--forward", "127.0.0.1:1", "--metrics", "127.0.0.1:" + std::to_string(taken)});
  EXPECT_EQ(exitStatus(), 2);
  EXPECT_NE(errors().find("--metrics: cannot listen on 127.0.0.1:" + std::to_string(taken)), std::string::npos)
      << errors();
}

// The gate under a bounded load, in a network namespace of the test's own (root only), so that
// its loopback and ports are the test's alone.
class GateCommandLoad : public GateCommand {
 protected:
  static void SetUpTestSuite() {
    isolated_ = ::geteuid() == 0 && ::unshare(CLONE_NEWNET) == 0 && std::system("ip link set lo up") == 0;
  }
  void SetUp() override {
    if (!isolated_) GTEST_SKIP() << "needs root and a network namespace of its own";
    GateCommand::SetUp();
  }
  // The descriptors the gate holds now.
  std::size_t descriptors() const {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      ++n;
    }
    return n;
  }
  static bool isolated_;
};
bool GateCommandLoad::isolated_ = false;

// Peers that send their hello and close at once, to a client that keeps its side of every
// connection open and reads nothing (as aMule leaves such connections in CLOSE-WAIT): each relay
// holds its slot and its two descriptors until both sides are closed, so neither one address
// nor all of them together get past the caps, and the counters say what is open.
TEST_F(GateCommandLoad, PeersThatCloseAfterTheirHelloStayWithinTheCaps) {
  constexpr std::size_t kPerAddress = 8;
  constexpr std::size_t kTotal = 64;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 4096));
  ::setrlimit(RLIMIT_NOFILE, &limit);
  std::uint16_t clientPort = 0;
  Socket client = Socket::listen(clientPort);
  std::vector<Socket> held;  // the client's sides, never read, never closed
  std::atomic<bool> done{false};
  std::thread accepting([&] {
    while (!done) {
      if (Socket c = client.accept(50ms); c.valid()) held.push_back(std::move(c));
    }
  });
  launch({"--listen", "127.0.0.1:0", "--forward", "127.0.0.1:" + std::to_string(clientPort), "--log",
          (dir_ / "gate.log").string(), "--max-per-address", std::to_string(kPerAddress), "--max-connections",
          std::to_string(kTotal), "--metrics", "127.0.0.1:0"});
  const std::uint16_t port = listening();
  ASSERT_NE(port, 0) << errors();
  const std::string said = errors();
  const std::size_t counters = said.find("counters at http://127.0.0.1:");
  ASSERT_NE(counters, std::string::npos) << said;
  const auto metricsPort = static_cast<std::uint16_t>(std::stoi(said.substr(counters + 29)));
  const std::size_t base = descriptors();
  // A few at once may be between their accept and their refusal.
  constexpr std::size_t kSlack = 4;
  std::size_t most = 0;
  // What SIGUSR1 says is open, from a line said after this call.
  const auto openSaid = [&]() -> std::string {
    const auto lines = [this] {
      const std::string text = errors();
      std::size_t n = 0;
      for (std::size_t at = text.find(" connections open"); at != std::string::npos;
           at = text.find(" connections open", at + 1)) {
        ++n;
      }
      return n;
    };
    const std::size_t before = lines();
    ::kill(pid_, SIGUSR1);
    for (int i = 0; i < 500 && lines() == before; ++i) std::this_thread::sleep_for(10ms);
    const std::string text = errors();
    const std::size_t at = text.rfind(" connections open");
    if (at == std::string::npos) return {};
    const std::size_t from = text.rfind(' ', at - 1) + 1;
    return text.substr(from, at - from);
  };
  const auto hitAndRun = [&](const std::string& from) {
    {
      Socket p = Socket::connect(port, from.c_str());
      if (p.valid()) p.send(peerHello("kestrel", 71));
    }
    // Paced over more than the gate's once-a-second look at whether a peer has finished.
    std::this_thread::sleep_for(10ms);
    most = std::max(most, descriptors());
  };
  for (int i = 0; i < 300; ++i) hitAndRun("127.0.0.71");
  std::this_thread::sleep_for(1500ms);
  most = std::max(most, descriptors());
  EXPECT_LE(most, base + 2 * kPerAddress + kSlack) << "descriptors held by one address's peers";
  EXPECT_EQ(openSaid(), std::to_string(kPerAddress)) << errors();
  for (int i = 0; i < 300; ++i) hitAndRun("127.0.1." + std::to_string(1 + i % 30));
  std::this_thread::sleep_for(1500ms);
  most = std::max(most, descriptors());
  EXPECT_LE(most, base + 2 * kTotal + kSlack) << "descriptors held by every peer";
  EXPECT_EQ(openSaid(), std::to_string(kTotal)) << errors();
  const std::string scrape = test::httpExchange(metricsPort, "GET /metrics HTTP/1.0\r\n\r\n");
  const std::vector<std::string> samples = test::metricSamples(scrape);
  EXPECT_NE(std::find(samples.begin(), samples.end(), "quorvex_gate_open_connections " + std::to_string(kTotal)),
            samples.end())
      << scrape;
  done = true;
  accepting.join();
}

// The gate and the firewall of its host, in a network namespace of the test's own (root only),
// the firewall from the file the project installs.
class GateCommandFirewall : public GateCommand {
 protected:
  static void SetUpTestSuite() {
    isolated_ = ::geteuid() == 0 && ::unshare(CLONE_NEWNET) == 0 && std::system("ip link set lo up") == 0;
  }
  void SetUp() override {
    if (!isolated_) GTEST_SKIP() << "needs root and a network namespace of its own";
    GateCommand::SetUp();
    test::shell("nft flush ruleset");
  }
  // The installed firewall with the client's port and the gate's.
  static void applyFirewall(std::uint16_t clientPort, std::uint16_t gatePort) {
    const std::string out =
        test::shell("nft -D client_port=" + std::to_string(clientPort) + " -D gate_port=" + std::to_string(gatePort) +
                    " -D reply_mark=1 -D gate_zone=1 -f " + QUORVEX_GATE_FIREWALL_RULES);
    ASSERT_EQ(out, "");
  }
  static bool isolated_;
};
bool GateCommandFirewall::isolated_ = false;

TEST_F(GateCommandFirewall, SaysInOneLineAtStartWhenTheRedirectIsMissing) {
  const std::uint16_t clientPort = freePort();
  const std::uint16_t gatePort = freePort();
  struct Row {
    const char* why;
    std::uint16_t redirectFrom;  // 0: no firewall table at all
    std::uint16_t redirectTo;
    bool samePort;  // the client at another address on the gate's own port
    bool transparent;
    const char* says;  // "": no warning
  } rows[] = {
      {"no firewall", 0, 0, false, false, "the firewall has no table ip quorvex_gate"},
      {"the table for other ports", static_cast<std::uint16_t>(clientPort + 1), gatePort, false, false, "has none"},
      {"a redirect to another port", clientPort, static_cast<std::uint16_t>(gatePort + 1), false, false, "has none"},
      {"the firewall in place", clientPort, gatePort, false, true, ""},
      {"the gate on the client's port, not transparent: nothing to redirect", 0, 0, true, false, ""},
      {"the gate on the client's port, transparent", 0, 0, true, true, "the firewall has no table ip quorvex_gate"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    test::shell("nft flush ruleset");
    if (row.redirectFrom != 0) applyFirewall(row.redirectFrom, row.redirectTo);
    const std::uint16_t forwardPort = row.samePort ? gatePort : clientPort;
    std::vector<std::string> args = {
        "--listen",  "127.0.0.1:" + std::to_string(gatePort),
        "--forward", (row.samePort ? "127.0.0.2:" : "127.0.0.1:") + std::to_string(forwardPort),
        "--log",     (dir_ / "gate.log").string()};
    if (row.transparent) args.emplace_back("--transparent");
    launch(args);
    ASSERT_EQ(listening(), gatePort) << errors();  // the firewall was looked at before this line
    ::kill(pid_, SIGTERM);
    EXPECT_EQ(exitStatus(), 0) << errors();
    const std::string said = errors();
    const std::size_t at = said.find("no redirect");
    if (*row.says == 0) {
      EXPECT_EQ(at, std::string::npos) << said;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << said;
    const std::string line = said.substr(at, said.find('\n', at) - at);
    EXPECT_EQ(line.rfind("no redirect of the client's port " + std::to_string(forwardPort) + " to the gate's " +
                             std::to_string(gatePort) + ": ",
                         0),
              0u)
        << line;
    EXPECT_NE(line.find(row.says), std::string::npos) << line;
    EXPECT_EQ(said.find("no redirect", at + 1), std::string::npos) << "said once: " << said;
  }
}

// Each address ban the gate gives or reads, from its ban file or another writer's change, is an
// element of the firewall's set with the ban's time left; but never an address of this host (a
// flagged hello from loopback or the host's own address would cut the host off), nor an allowed
// one. The drop rule leaves loopback alone.
TEST_F(GateCommandFirewall, HandsEachAddressBanToTheNftSetWithItsTimeLeft) {
  std::uint16_t clientPort = 0;
  Socket client = Socket::listen(clientPort);
  const std::uint16_t gatePort = freePort();
  applyFirewall(clientPort, gatePort);
  ASSERT_EQ(test::shell("ip addr add 10.77.0.1/32 dev lo"), "");  // an address of this host
  const auto bans = dir_ / "gate.bans";
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::ofstream(bans) << "quorvex-ed2k-gate bans 1\naddress 10.9.9.9 " << now + 7200 << "\naddress 10.9.9.8 "
                      << now - 10 << "\naddress 10.9.9.7 " << now + 7200 << "\naddress 127.0.0.63 " << now + 7200
                      << "\n";
  std::ofstream(dir_ / "gate.conf") << "nft-set = [\"ip\", \"quorvex_gate\", \"banned\"]\nallow = [\"10.9.9.7\"]\n";
  launch({"--config", (dir_ / "gate.conf").string(), "--listen", "127.0.0.1:" + std::to_string(gatePort), "--forward",
          "127.0.0.1:" + std::to_string(clientPort), "--check", "hard", "--ban-seconds", "3600", "--ban-file",
          bans.string(), "--log", (dir_ / "gate.log").string()});
  ASSERT_EQ(listening(), gatePort) << errors();
  const auto set = [] { return test::shell("nft list set ip quorvex_gate banned"); };
  const auto waitFor = [&](const std::string& address, bool there) {
    std::string listing;
    for (int i = 0; i < 300; ++i) {
      listing = set();
      if ((listing.find(address + " ") != std::string::npos) == there) break;
      std::this_thread::sleep_for(10ms);
    }
    return listing;
  };
  Socket flagged = Socket::connect(gatePort, "127.0.0.61");
  ASSERT_TRUE(flagged.send(peerHello("TUOTU leech", 61)));
  EXPECT_TRUE(flagged.closedByPeer());
  Socket again = Socket::connect(gatePort, "127.0.0.61", 2000ms);
  ASSERT_TRUE(again.valid()) << "a banned address on loopback still reaches the gate";
  EXPECT_TRUE(again.closedByPeer()) << "and the gate refuses it itself";
  // Another writer's bans: one of this host's addresses, then one from outside.
  for (const char* address : {"10.77.0.1", "10.9.9.5"}) {
    EXPECT_EQ(test::shell(std::string(QUORVEX_ED2K_PROGRAM) + " bans add " + address + " --label x --ban-file " +
                          bans.string()),
              "");
  }
  std::string listed = waitFor("10.9.9.5", true);
  EXPECT_NE(listed.find("10.9.9.5 timeout "), std::string::npos) << listed;
  // The file's end is a whole second: what is left of it is two hours, or a second less.
  EXPECT_TRUE(listed.find("10.9.9.9 timeout 2h expires") != std::string::npos ||
              listed.find("10.9.9.9 timeout 1h59m59s expires") != std::string::npos)
      << "the ban read from the file\n"
      << listed;
  for (const char* out : {"10.9.9.8", "10.9.9.7", "127.0.0.61", "127.0.0.63", "10.77.0.1"})
    EXPECT_EQ(listed.find(std::string(out) + " "), std::string::npos) << out << " is in the set\n" << listed;

  // Lifted in the ban file by the operator: out of the set within a second or so.
  EXPECT_EQ(test::shell(std::string(QUORVEX_ED2K_PROGRAM) + " bans remove 10.9.9.5 --ban-file " + bans.string()), "");
  listed = waitFor("10.9.9.5", false);
  EXPECT_EQ(listed.find("10.9.9.5 "), std::string::npos) << "a lifted ban leaves the set\n" << listed;
  EXPECT_NE(listed.find("10.9.9.9 "), std::string::npos) << listed;

  // An address put into the set by hand is still not dropped on loopback.
  test::shell("nft add element ip quorvex_gate banned '{ 127.0.0.62 }'");
  Socket local = Socket::connect(gatePort, "127.0.0.62", 2000ms);
  ASSERT_TRUE(local.valid()) << "the drop rule cut off loopback";
  ASSERT_TRUE(local.send(peerHello("kestrel", 62)));
  EXPECT_TRUE(client.accept().valid());
  ::kill(pid_, SIGTERM);
  EXPECT_EQ(exitStatus(), 0) << errors();
}

TEST_F(GateCommandFirewall, ASetItCannotUseKeepsTheGateFromStartingInOneLine) {
  const std::uint16_t clientPort = freePort();
  const std::uint16_t gatePort = freePort();
  applyFirewall(clientPort, gatePort);
  test::shell("nft add set ip quorvex_gate ports '{ type inet_service; flags timeout; }'");
  test::shell("nft add set ip quorvex_gate forever '{ type ipv4_addr; }'");
  test::shell("nft add set ip quorvex_gate pairs '{ type ipv4_addr . inet_service; flags timeout; }'");
  const struct {
    const char* set;
    const char* says;
  } rows[] = {
      {"gone", "quorvex-ed2k gate: --nft-set ip quorvex_gate gone: Error: No such file or directory"},
      {"ports", "quorvex-ed2k gate: --nft-set ip quorvex_gate ports: the set holds no addresses"},
      {"forever", "quorvex-ed2k gate: --nft-set ip quorvex_gate forever: the set needs the timeout flag"},
      {"pairs", "quorvex-ed2k gate: --nft-set ip quorvex_gate pairs: the set holds no addresses"},
  };
  for (const auto& row : rows) {
    launch({"--listen", "127.0.0.1:" + std::to_string(gatePort), "--forward", "127.0.0.1:" + std::to_string(clientPort),
            "--nft-set", "ip", "quorvex_gate", row.set});
    EXPECT_EQ(exitStatus(), 2) << row.set;
    const std::string said = errors();
    EXPECT_EQ(said.rfind(row.says, 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
}

}  // namespace
}  // namespace quorvex::ed2k::gate
