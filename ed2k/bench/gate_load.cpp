// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Load and fault run of the gate: starts `quorvex-ed2k gate` as its own process on loopback, in
// front of a stand-in client in this process, and drives it with peers that take addresses of
// their own from 127.0.0.0/8 (so that one peer's ban never refuses the next). Everything is
// bounded in count and in time; it prints the figures and exits 1 when a check fails.
//
//   load      N connections (half of them flagged by the hard nickname check), each judged and
//             logged exactly once, no flagged one forwarded; added latency of the gate for a
//             forwarded hello against a direct connection to the client, side by side; hellos
//             per second and the gate's own CPU time
//   idle      idle connections that never send a hello: new peers are still judged while they
//             are open, and they are closed at the deadline
//   malformed bad first packets: each refused with its reason, nothing reaches the client,
//             nobody is banned
//   client    the client going away mid-relay: the peer is closed, the gate goes on
//   memory    the gate's peak resident memory, and its memory per open idle connection
//
// With --bans N it measures the ban table instead, side by side for each program given (--gate,
// then each --compare): a gate with no bans, one that starts with a ban file of N bans (half
// addresses, half user hashes), and one whose file also holds N + 8,192 bans that ended, so that
// its first new ban makes it write the file anew. For each: the time from start to listening, the
// resident memory per ban, and, while a flagged peer comes every 100 ms (a new ban each), the
// latency of ordinary hellos one at a time: the longest is the longest a peer stalled. A gate with
// --max-bans runs once more with the limit at N, its table full from the start.
//
// With --obfuscated the latency and load phases run once more through the obfuscation layer: the
// gate gets the client's hash, each peer sends its half of the handshake, waits for the client's
// half and then sends its hello encrypted, as a real client does; the stand-in client answers
// with its half and decrypts the hello. The other phases are those of the clear run.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/sockets.h"
#include "packet_builder.h"
#include "protocol/obfuscation.h"

namespace {

using quorvex::ed2k::net::tcp;
namespace net = quorvex::ed2k::net;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
namespace test = quorvex::ed2k::test;

// Every hello has the same size: a 12-character name with the peer's number in it.
constexpr std::size_t kNameOffset = 6 + 1 + 16 + 4 + 2 + 4 + 1 + 2 + 1 + 2;
constexpr std::size_t kNameSize = 12;

std::string nameOf(std::size_t index, bool flagged) {
  std::string digits = std::to_string(index % 1000000);
  digits.insert(0, 6 - digits.size(), '0');
  return (flagged ? "TUOTU-" : "peer-0") + digits;
}

// The user hash differs for every phase and peer, so that a hash banned in one phase refuses no
// one in another.
Bytes helloOf(unsigned phase, std::size_t index, bool flagged) {
  Bytes hash(16);
  const std::uint64_t key = (static_cast<std::uint64_t>(phase) << 32 | index) * 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 16; ++i) hash[i] = static_cast<std::uint8_t>(key >> (i % 8 * 8)) ^ static_cast<std::uint8_t>(i);
  hash[5] = 0x0E;  // as every real client's hash has it
  hash[14] = 0x6F;
  return test::hello(test::tagList({test::stringTag(0x01, nameOf(index, flagged)), test::uint32Tag(0x11, 0x3C),
                                    test::uint32Tag(0xFB, test::extendedVersion(3, 2, 3, 3))}),
                     hash);
}

// Both halves of the handshake for the stand-in client's hash. Every peer uses the same key part,
// so the halves are the same bytes each time; the gate still derives the key for each connection.
namespace obfuscation = quorvex::ed2k::obfuscation;
const obfuscation::UserHash kClientHash = *obfuscation::parseUserHash("FDFC71C63B0E743FC07824FFB99D6FC7");

struct Layer {
  Layer() : peer(kClientHash, obfuscation::kPeerKeyByte, kKeyPart) {
    Bytes clear = {0xC4, 0x6F, 0x5E, 0x83, 0x00, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8};
    peer.apply(clear);
    peerHalf = test::concat({{0x5B, kKeyPart[0], kKeyPart[1], kKeyPart[2], kKeyPart[3]}, clear});
    clientHalf = {0xC4, 0x6F, 0x5E, 0x83, 0x00, 0x04, 9, 9, 9, 9};
    obfuscation::StreamCipher(kClientHash, obfuscation::kClientKeyByte, kKeyPart).apply(clientHalf);
  }
  // What the peer reads the answer to its half with, whoever answers.
  obfuscation::StreamCipher answerStream() const {
    return obfuscation::StreamCipher(kClientHash, obfuscation::kClientKeyByte, kKeyPart);
  }
  // The hello as the peer sends it, or as the client reads it: the same operation.
  Bytes crypt(Bytes bytes) const {
    obfuscation::StreamCipher stream = peer;
    stream.apply(bytes);
    return bytes;
  }
  static constexpr obfuscation::KeyPart kKeyPart = {0x0A, 0x0B, 0x0C, 0x0D};
  obfuscation::StreamCipher peer;  // after the peer's half
  Bytes peerHalf;
  Bytes clientHalf;
};

// Peer number `index` of phase `phase` speaks from 127.<phase>.<hi>.<lo>, never .0 or .255.
asio::ip::address_v4 peerAddress(unsigned phase, std::size_t index) {
  const unsigned hi = static_cast<unsigned>(index / 254);
  const unsigned lo = static_cast<unsigned>(index % 254) + 1;
  return asio::ip::address_v4((127u << 24) | (phase << 16) | ((hi & 0xFF) << 8) | lo);
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// ---------------------------------------------------------------------------------------------
// The gate process

struct ProcStat {
  double userSeconds = 0;
  double systemSeconds = 0;
  double cpuSeconds = 0;
  long rssKiB = 0;
  long peakKiB = 0;
};

ProcStat procStat(pid_t pid) {
  ProcStat s;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const std::size_t close = text.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    std::vector<std::string> all;
    while (fields >> f) all.push_back(f);
    if (all.size() > 13) {
      const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
      s.userSeconds = std::stod(all[11]) / tick;
      s.systemSeconds = std::stod(all[12]) / tick;
      s.cpuSeconds = s.userSeconds + s.systemSeconds;
    }
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) s.rssKiB = std::stol(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) s.peakKiB = std::stol(line.substr(6));
  }
  return s;
}

pid_t startGateWith(const std::string& program, const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    std::perror("exec");
    std::_Exit(127);
  }
  return pid;
}

pid_t startGate(const std::string& program, std::uint16_t port, std::uint16_t clientPort,
                const std::filesystem::path& log, bool obfuscated, unsigned threads = 1) {
  std::vector<std::string> args = {"gate",
                                   "--listen",
                                   "127.0.0.1:" + std::to_string(port),
                                   "--forward",
                                   "127.0.0.1:" + std::to_string(clientPort),
                                   "--check",
                                   "hard",
                                   "--log",
                                   log.string(),
                                   "--max-connections",
                                   "4096"};
  // Only when asked: a gate from before --threads can be measured too.
  if (threads != 1) {
    args.push_back("--threads");
    args.push_back(std::to_string(threads));
  }
  if (obfuscated) {
    args.push_back("--client-hash");
    args.push_back("FDFC71C63B0E743FC07824FFB99D6FC7");
  }
  return startGateWith(program, args);
}

// Until something listens there (at most 4 s).
void waitForListener(asio::io_context& io, const tcp::endpoint& at) {
  for (int i = 0; i < 200; ++i) {
    tcp::socket s(io);
    std::error_code ec;
    s.connect(at, ec);
    if (!ec) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

double threadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::vector<nlohmann::json> readLog(const std::filesystem::path& log) {
  std::vector<nlohmann::json> out;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

// ---------------------------------------------------------------------------------------------
// The stand-in client: reads each hello, notes when it was whole, and closes.

struct Client {
  explicit Client(asio::io_context& io) : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
  net::Acceptor acceptor;
  std::map<std::string, Clock::time_point> received;  // name -> when its hello was whole
  std::size_t connections = 0;
  std::size_t flaggedSeen = 0;
  std::size_t strayBytes = 0;   // bytes that were no whole hello
  bool hangUpMidRelay = false;  // the next connection: read the hello, send a little, close hard
  bool hold = false;            // keep the connections open (until `held` is cleared)
  std::vector<net::Socket> held;
  const Layer* layer = nullptr;  // peers come through the obfuscation layer

  asio::awaitable<void> serve(net::Socket s) {
    ++connections;
    if (layer != nullptr) {
      Bytes half(layer->peerHalf.size());
      auto [e, n] = co_await asio::async_read(s, asio::buffer(half));
      if (e || half != layer->peerHalf) {
        strayBytes += n;
        co_return;
      }
      co_await asio::async_write(s, asio::buffer(layer->clientHalf));
    }
    const std::size_t size = helloOf(0, 0, false).size();
    Bytes buffer(size);
    auto [e, n] = co_await asio::async_read(s, asio::buffer(buffer));
    if (e || n != size) {
      strayBytes += n;
      co_return;
    }
    if (layer != nullptr) buffer = layer->crypt(buffer);
    const std::string name(buffer.begin() + kNameOffset, buffer.begin() + kNameOffset + kNameSize);
    received.emplace(name, Clock::now());
    if (name.rfind("TUOTU", 0) == 0) ++flaggedSeen;
    if (hold) {
      held.push_back(std::move(s));
      co_return;
    }
    if (hangUpMidRelay) {
      hangUpMidRelay = false;
      const Bytes some(256 << 10, 0x42);
      co_await asio::async_write(s, asio::buffer(some));
      s.set_option(asio::socket_base::linger(true, 0));  // reset, as a client that is killed
    }
  }

  asio::awaitable<void> run() {
    for (;;) {
      auto [e, s] = co_await acceptor.async_accept();
      if (e) co_return;
      asio::co_spawn(acceptor.get_executor(), serve(std::move(s)), asio::detached);
    }
  }
};

// ---------------------------------------------------------------------------------------------
// Peers

struct PeerResult {
  bool connected = false;
  bool closedByGate = false;  // end of stream or reset seen
  Clock::time_point start;
  Clock::time_point closedAt;
  std::size_t bytesBack = 0;
};

// Connects from `from` to `to`, sends `bytes` (or nothing), and waits for the other side to
// close, at most `wait`.
asio::awaitable<PeerResult> peer(tcp::endpoint to, asio::ip::address from, Bytes bytes, Clock::duration wait,
                                 bool closeAfterSend = false, const Layer* layer = nullptr) {
  auto ex = co_await asio::this_coro::executor;
  PeerResult r;
  net::Socket s(ex);
  s.open(tcp::v4());
  s.bind(tcp::endpoint(from, 0));
  asio::steady_timer limit(ex);
  limit.expires_after(wait);
  limit.async_wait([&s](std::error_code ec) {
    if (!ec) {
      std::error_code ignored;
      s.cancel(ignored);
    }
  });
  r.start = Clock::now();
  auto [ce] = co_await s.async_connect(to);
  if (ce) co_return r;
  r.connected = true;
  if (layer != nullptr) {  // the half first, then the hello once the answer has come
    co_await asio::async_write(s, asio::buffer(layer->peerHalf));
    obfuscation::ClientHalf answer(layer->answerStream());
    std::error_code e;
    while (!e && answer.missing() > 0) {
      Bytes part(answer.missing());
      std::size_t n = 0;
      std::tie(e, n) = co_await asio::async_read(s, asio::buffer(part));
      r.bytesBack += n;
      answer.feed(std::span<const std::uint8_t>(part.data(), n));
    }
    if (e || answer.status() != obfuscation::Status::Ok) {
      r.closedByGate = e != asio::error::operation_aborted;
      r.closedAt = Clock::now();
      limit.cancel();
      co_return r;
    }
    bytes = layer->crypt(std::move(bytes));
  }
  if (!bytes.empty()) co_await asio::async_write(s, asio::buffer(bytes));
  if (closeAfterSend) s.shutdown(tcp::socket::shutdown_send);
  Bytes buffer(65536);
  for (;;) {
    auto [e, n] = co_await s.async_read_some(asio::buffer(buffer));
    r.bytesBack += n;
    if (e) {
      r.closedByGate = e != asio::error::operation_aborted;
      r.closedAt = Clock::now();
      break;
    }
  }
  limit.cancel();
  co_return r;
}

// Runs `count` peers, `concurrency` at a time, on the io_context until all are done.
template <typename MakePeer>
std::vector<PeerResult> runPeers(asio::io_context& io, std::size_t count, std::size_t concurrency, MakePeer make) {
  std::vector<PeerResult> results(count);
  std::size_t next = 0;
  std::size_t done = 0;
  const auto worker = [&]() -> asio::awaitable<void> {
    while (next < count) {
      const std::size_t i = next++;
      results[i] = co_await make(i);
      ++done;
    }
  };
  for (std::size_t w = 0; w < std::min(concurrency, count); ++w) asio::co_spawn(io, worker(), asio::detached);
  while (done < count) io.run_one();
  return results;
}

struct Report {
  bool ok = true;
  void check(bool condition, const std::string& what) {
    if (!condition) {
      ok = false;
      std::cout << "FAILED: " << what << '\n';
    }
  }
};

// A ban file of `live` bans that end in a day (half addresses from 10.0.0.0/8, half user
// hashes) and `ended` address bans that ended an hour ago; with `labels` (a file of version 2)
// each ban carries the label that earned it, as the gate writes them.
void writeBanFile(const std::filesystem::path& file, std::size_t live, std::size_t ended, bool labels) {
  const long long now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const char* label = labels ? " Bad USERNAME" : "";
  std::string text = labels ? "quorvex-ed2k-gate bans 2\n" : "quorvex-ed2k-gate bans 1\n";
  text.reserve((live + ended) * 48);
  char line[96];
  for (std::size_t i = 0; i < ended; ++i) {
    std::snprintf(line, sizeof line, "address 11.%zu.%zu.%zu %lld%s\n", i >> 16 & 255, i >> 8 & 255, i & 255,
                  now - 3600, label);
    text += line;
  }
  for (std::size_t i = 0; i < live; ++i) {
    if (i % 2 == 0) {
      const std::size_t a = i / 2;
      std::snprintf(line, sizeof line, "address 10.%zu.%zu.%zu %lld%s\n", a >> 16 & 255, a >> 8 & 255, a & 255,
                    now + 86400, label);
    } else {
      std::snprintf(line, sizeof line, "hash %016zX%016zX %lld%s\n", i * 0x9E3779B97F4A7C15u, i, now + 86400, label);
    }
    text += line;
  }
  std::ofstream(file, std::ios::binary) << text;
}

// The ban table's figures for one gate program: see the top of this file.
bool banTable(const std::string& program, std::size_t bans, const std::filesystem::path& dir, unsigned round) {
  asio::io_context io(1);
  Client client(io);
  asio::co_spawn(io, client.run(), asio::detached);
  const tcp::endpoint clientAt(asio::ip::make_address("127.0.0.1"), client.acceptor.local_endpoint().port());
  Report report;
  struct Case {
    const char* what;
    std::size_t live;
    std::size_t ended;
    bool full;  // --max-bans as many as there are: the table full, each new ban drops one
  } cases[] = {{"no bans", 0, 0, false},
               {"bans at start", bans, 0, false},
               {"bans at start, more ended", bans, bans + 8192, false},
               {"bans at start, table full", bans, 0, true}};
  std::printf("%s\n", program.c_str());
  // A gate with a limit on its bans gets room for all of them, and its bans their labels.
  const bool limited = std::system((program + " gate --help 2>/dev/null | grep -q -- --max-bans").c_str()) == 0;
  long emptyKiB = 0;
  unsigned phase = 20 + round * 4;
  for (const Case& c : cases) {
    if (c.full && !limited) continue;
    const auto file = dir / ("bans-" + std::to_string(phase));
    const auto log = dir / ("log-" + std::to_string(phase));
    if (c.live + c.ended > 0) writeBanFile(file, c.live, c.ended, limited);
    std::uint16_t port = 0;
    {
      tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      port = probe.local_endpoint().port();
    }
    const tcp::endpoint gateAt(asio::ip::make_address("127.0.0.1"), port);
    const auto started = Clock::now();
    std::vector<std::string> args = {"gate",
                                     "--listen",
                                     "127.0.0.1:" + std::to_string(port),
                                     "--forward",
                                     "127.0.0.1:" + std::to_string(clientAt.port()),
                                     "--check",
                                     "hard",
                                     "--log",
                                     log.string(),
                                     "--ban-file",
                                     file.string()};
    if (limited) {
      args.insert(args.end(), {"--max-bans", std::to_string(c.full ? c.live : 2 * (c.live + c.ended) + 1000)});
    }
    const pid_t gate = startGateWith(program, args);
    double startSeconds = -1;
    for (int i = 0; i < 20000; ++i) {  // until it listens, 20 s at most
      tcp::socket s(io);
      std::error_code ec;
      s.connect(gateAt, ec);
      if (!ec) {
        startSeconds = std::chrono::duration<double>(Clock::now() - started).count();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    report.check(startSeconds >= 0, std::string(c.what) + ": the gate listens");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long rssKiB = procStat(gate).rssKiB;
    if (c.live == 0) emptyKiB = rssKiB;

    // Ordinary hellos one at a time for 5 s, a flagged one every 100 ms beside them.
    std::vector<double> ms;
    std::size_t flagged = 0;
    bool running = true;
    const auto flaggedLoop = [&]() -> asio::awaitable<void> {
      net::Timer tick(io);
      while (running) {
        tick.expires_after(std::chrono::milliseconds(100));
        co_await tick.async_wait();
        if (!running) break;
        co_await peer(gateAt, peerAddress(phase + 1, flagged), helloOf(phase + 1, flagged, true),
                      std::chrono::seconds(20));
        ++flagged;
      }
    };
    asio::co_spawn(io, flaggedLoop(), asio::detached);
    const auto until = Clock::now() + std::chrono::seconds(5);
    for (std::size_t i = 0; Clock::now() < until; ++i) {
      client.received.clear();
      auto r = runPeers(io, 1, 1, [&](std::size_t) {
        return peer(gateAt, peerAddress(phase, i), helloOf(phase, i, false), std::chrono::seconds(20));
      });
      if (const auto it = client.received.find(nameOf(i, false)); it != client.received.end()) {
        ms.push_back(std::chrono::duration<double, std::milli>(it->second - r[0].start).count());
      }
    }
    running = false;
    while (io.run_for(std::chrono::milliseconds(200)) > 0) {
    }
    ::kill(gate, SIGTERM);
    int status = 0;
    ::waitpid(gate, &status, 0);
    report.check(WIFEXITED(status) && WEXITSTATUS(status) == 0, std::string(c.what) + ": the gate exits 0");
    const double perBan =
        c.live > 0 ? static_cast<double>(rssKiB - emptyKiB) * 1024.0 / static_cast<double>(c.live) : 0.0;
    std::printf("  %-28s start %.3f s, resident %ld KiB", c.what, startSeconds, rssKiB);
    if (c.live > 0) std::printf(" (%.0f bytes per ban)", perBan);
    std::printf("\n  %-28s %zu hellos beside %zu new bans: median %.3f ms, p99 %.3f ms, longest %.3f ms\n", "",
                ms.size(), flagged, percentile(ms, 0.5), percentile(ms, 0.99),
                ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()));
    std::filesystem::remove(file);
    std::filesystem::remove(log);
    phase += 2;
  }
  return report.ok;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Load and fault run of quorvex-ed2k gate on loopback"};
  std::string program;
  std::size_t connections = 10000;
  std::size_t latencySamples = 2000;
  std::size_t concurrency = 128;
  std::size_t idle = 1000;
  std::size_t relays = 500;
  unsigned limitSeconds = 300;
  bool obfuscated = false;
  std::string corpus;
  app.add_option("--gate", program, "the quorvex-ed2k program")->required();
  app.add_flag("--obfuscated", obfuscated,
               "the latency and load phases once more through the obfuscation layer (the gate gets the "
               "client's hash)");
  app.add_option("--corpus", corpus,
                 "also send each file of this folder (the decoder's fuzz corpus) as a first packet");
  app.add_option("--connections", connections, "connections of the load phase, half of them flagged");
  app.add_option("--latency", latencySamples, "hellos of the latency phase, each way (one at a time)");
  app.add_option("--concurrency", concurrency, "peers in flight at once in the load phase");
  app.add_option("--idle", idle, "idle connections of the idle phase");
  app.add_option("--relays", relays, "relayed connections held open at once, for memory");
  app.add_option("--limit", limitSeconds, "the whole run ends by then");
  std::size_t bans = 0;
  std::vector<std::string> compare;
  app.add_option("--bans", bans, "measure the ban table with this many bans instead (see the top of the source)");
  app.add_option("--compare", compare, "with --bans: another quorvex-ed2k program measured the same way after");
  std::vector<unsigned> threadCounts;
  unsigned generators = 4;
  app.add_option("--threads", threadCounts,
                 "after the other phases, the load once more on a fresh gate with each of these --threads, side by "
                 "side (e.g. --threads 1 --threads 4)");
  app.add_option("--generators", generators, "threads of the peers' side in that comparison")
      ->check(CLI::Range(1u, 64u));
  CLI11_PARSE(app, argc, argv);
  ::alarm(limitSeconds);  // bounded in time whatever happens

  const auto dir = std::filesystem::temp_directory_path() / ("quorvex-gate-load-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  if (bans > 0) {
    bool ok = banTable(program, bans, dir, 0);
    unsigned round = 1;
    for (const std::string& other : compare) ok = banTable(other, bans, dir, round++) && ok;
    std::filesystem::remove_all(dir);
    std::printf("%s\n", ok ? "all checks passed" : "SOME CHECKS FAILED");
    return ok ? 0 : 1;
  }
  const auto log = dir / "decisions.log";

  asio::io_context io(1);
  Client client(io);
  asio::co_spawn(io, client.run(), asio::detached);
  const std::uint16_t clientPort = client.acceptor.local_endpoint().port();
  std::uint16_t gatePort = 0;
  {
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    gatePort = probe.local_endpoint().port();
  }
  const pid_t gate = startGate(program, gatePort, clientPort, log, obfuscated);
  const Layer layer;
  const tcp::endpoint gateAt(asio::ip::make_address("127.0.0.1"), gatePort);
  const tcp::endpoint clientAt(asio::ip::make_address("127.0.0.1"), clientPort);
  waitForListener(io, gateAt);
  // That probe was a connection too: it is logged "closed".
  std::size_t expectedLines = 1;
  const auto waitForLines = [&](std::size_t n) {
    std::vector<nlohmann::json> lines;
    for (int i = 0; i < 500; ++i) {
      lines = readLog(log);
      if (lines.size() >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  };
  const auto msSince = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
  };
  // Lines of the log whose peer address starts with `prefix`, by address.
  const auto linesOf = [](const std::vector<nlohmann::json>& lines, const std::string& prefix) {
    std::map<std::string, std::vector<nlohmann::json>> out;
    for (const auto& line : lines) {
      const std::string p = line["peer"];
      if (p.rfind(prefix, 0) == 0) out[p.substr(0, p.rfind(':'))].push_back(line);
    }
    return out;
  };
  Report report;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const ProcStat atStart = procStat(gate);

  // -- idle connections, on the fresh gate ------------------------------------------------------
  double idleFirstClose = 0, idleLastClose = 0;
  std::vector<double> duringIdleMs;
  long idleKiB = 0;
  {
    const ProcStat before = procStat(gate);
    std::vector<std::optional<PeerResult>> idles(idle);
    std::size_t idleDone = 0;
    for (std::size_t i = 0; i < idle; ++i) {
      asio::co_spawn(io, peer(gateAt, peerAddress(3, i), {}, std::chrono::seconds(20)),
                     [&, i](std::exception_ptr, PeerResult r) {
                       idles[i] = r;
                       ++idleDone;
                     });
    }
    // Let them all connect, then judge new peers while they sit there.
    const auto settle = Clock::now() + std::chrono::milliseconds(1000);
    while (Clock::now() < settle) io.run_for(std::chrono::milliseconds(10));
    idleKiB = procStat(gate).rssKiB - before.rssKiB;
    client.received.clear();
    auto during = runPeers(io, 1000, 16, [&](std::size_t i) {
      return peer(gateAt, peerAddress(4, i), helloOf(4, i, false), std::chrono::seconds(20));
    });
    for (std::size_t i = 0; i < during.size(); ++i) {
      const auto it = client.received.find(nameOf(i, false));
      if (it != client.received.end()) duringIdleMs.push_back(msSince(during[i].start, it->second));
    }
    report.check(duringIdleMs.size() == during.size(), "peers judged and forwarded while idle connections were open");
    while (idleDone < idle) io.run_one();
    std::vector<double> closeAfter;
    for (const auto& r : idles) {
      if (r && r->closedByGate) closeAfter.push_back(std::chrono::duration<double>(r->closedAt - r->start).count());
    }
    report.check(closeAfter.size() == idle, "every idle connection was closed by the gate");
    if (!closeAfter.empty()) {
      idleFirstClose = *std::min_element(closeAfter.begin(), closeAfter.end());
      idleLastClose = *std::max_element(closeAfter.begin(), closeAfter.end());
    }
    expectedLines += idle + during.size();
    const auto byPeer = linesOf(waitForLines(expectedLines), "127.3.");
    std::size_t deadlines = 0;
    for (const auto& [address, mine] : byPeer) deadlines += mine.size() == 1 && mine[0]["reason"] == "deadline";
    report.check(deadlines == idle, "every idle connection logged once, reason deadline");
  }

  // -- relayed connections held open --------------------------------------------------------------
  long relayKiB = 0;
  {
    client.hold = true;
    const ProcStat before = procStat(gate);
    std::size_t relayDone = 0;
    for (std::size_t i = 0; i < relays; ++i) {
      asio::co_spawn(io, peer(gateAt, peerAddress(7, i), helloOf(7, i, false), std::chrono::seconds(30)),
                     [&](std::exception_ptr, PeerResult) { ++relayDone; });
    }
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (client.held.size() < relays && Clock::now() < until) io.run_for(std::chrono::milliseconds(10));
    report.check(client.held.size() == relays, "every relayed connection open at once");
    const auto settle = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < settle) io.run_for(std::chrono::milliseconds(10));
    relayKiB = procStat(gate).rssKiB - before.rssKiB;
    client.hold = false;
    client.held.clear();  // the client closes them all; the gate closes the peers
    while (relayDone < relays) io.run_one();
    expectedLines += relays;
  }

  // -- latency: one hello at a time, straight to the client and through the gate, in turn --------
  // With --obfuscated both ways go through the layer, and so does the load after it.
  const Layer* through = obfuscated ? &layer : nullptr;
  client.layer = through;
  std::vector<double> directMs, gateMs;
  for (std::size_t i = 0; i < latencySamples; ++i) {
    client.received.clear();
    auto d = runPeers(io, 1, 1, [&](std::size_t) {
      return peer(clientAt, peerAddress(1, i), helloOf(1, i, false), std::chrono::seconds(20), false, through);
    });
    if (const auto it = client.received.find(nameOf(i, false)); it != client.received.end()) {
      directMs.push_back(msSince(d[0].start, it->second));
    }
    client.received.clear();
    auto g = runPeers(io, 1, 1, [&](std::size_t) {
      return peer(gateAt, peerAddress(8, i), helloOf(8, i, false), std::chrono::seconds(20), false, through);
    });
    if (const auto it = client.received.find(nameOf(i, false)); it != client.received.end()) {
      gateMs.push_back(msSince(g[0].start, it->second));
    }
  }
  expectedLines += latencySamples;
  report.check(directMs.size() == latencySamples && gateMs.size() == latencySamples,
               "every latency hello reached the client");

  // -- load: as fast as the generator can ---------------------------------------------------------
  client.received.clear();
  const std::size_t connectionsBefore = client.connections;
  const ProcStat beforeLoad = procStat(gate);
  const auto loadStart = Clock::now();
  runPeers(io, connections, concurrency, [&](std::size_t i) {
    return peer(gateAt, peerAddress(2, i), helloOf(2, i, i % 2 == 1), std::chrono::seconds(20), false, through);
  });
  const double loadSeconds = std::chrono::duration<double>(Clock::now() - loadStart).count();
  const ProcStat afterLoad = procStat(gate);
  expectedLines += connections;
  {
    std::size_t forwarded = 0;
    for (std::size_t i = 0; i < connections; i += 2) forwarded += client.received.count(nameOf(i, false));
    const auto byPeer = linesOf(waitForLines(expectedLines), "127.2.");
    std::size_t once = 0, rightAction = 0;
    for (std::size_t i = 0; i < connections; ++i) {
      const auto it = byPeer.find(peerAddress(2, i).to_string());
      if (it == byPeer.end() || it->second.size() != 1) continue;
      ++once;
      rightAction += it->second[0]["action"] == (i % 2 == 1 ? "refused" : "forwarded");
    }
    report.check(once == connections, "every load connection logged exactly once (" + std::to_string(once) + ")");
    report.check(rightAction == connections,
                 "flagged refused, ordinary forwarded (" + std::to_string(rightAction) + ")");
    report.check(client.flaggedSeen == 0, "no flagged hello reached the client");
    report.check(forwarded == connections / 2, "every ordinary hello reached the client");
    // Behind the layer too: the gate answers the handshake itself, so a refused peer never
    // reaches the client.
    report.check(client.connections - connectionsBefore == connections / 2, "only ordinary peers reached the client");
  }

  client.layer = nullptr;

  // -- malformed first packets ---------------------------------------------------------------------
  struct Bad {
    const char* what;
    Bytes bytes;
    const char* reason;
  };
  Bytes tagCountPastEnd = helloOf(5, 100, false);
  tagCountPastEnd[6 + 1 + 16 + 4 + 2] = 200;
  const Bytes over64KiB = test::frame(0xE3, 0x01, Bytes((64 << 10) + 1, 0));
  const std::vector<Bad> bad = {
      {"a length of 4 GiB", {0xE3, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, "too large"},
      {"a packet over 64 KiB", over64KiB, "too large"},
      {"a tag count past the end", tagCountPastEnd, "malformed"},
      {"an empty packet", {0xE3, 0, 0, 0, 0}, "malformed"},
      {"a header cut short, then silence", {0xE3, 0x20}, "deadline"},
  };
  {
    const std::size_t before = client.connections;
    auto results = runPeers(io, bad.size(), bad.size(), [&](std::size_t i) {
      return peer(gateAt, peerAddress(5, i), bad[i].bytes, std::chrono::seconds(20));
    });
    report.check(client.connections == before, "no malformed packet reached the client");
    expectedLines += bad.size();
    const auto byPeer = linesOf(waitForLines(expectedLines), "127.5.");
    for (std::size_t i = 0; i < bad.size(); ++i) {
      report.check(results[i].closedByGate && results[i].bytesBack == 0, std::string(bad[i].what) + ": closed");
      const auto it = byPeer.find(peerAddress(5, i).to_string());
      report.check(it != byPeer.end() && it->second.size() == 1 && it->second[0]["action"] == "refused" &&
                       it->second[0]["reason"] == bad[i].reason && it->second[0]["verdicts"].empty(),
                   std::string(bad[i].what) + ": logged once, refused, " + bad[i].reason);
    }
    // Nobody was banned: the same addresses are let in with a good hello.
    client.received.clear();
    runPeers(io, bad.size(), bad.size(), [&](std::size_t i) {
      return peer(gateAt, peerAddress(5, i), helloOf(5, i, false), std::chrono::seconds(20));
    });
    expectedLines += bad.size();
    report.check(client.received.size() == bad.size(), "a malformed packet bans nobody");
  }

  // -- the client going away mid-relay -------------------------------------------------------------
  {
    client.hangUpMidRelay = true;
    auto r = runPeers(io, 1, 1, [&](std::size_t) {
      return peer(gateAt, peerAddress(6, 0), helloOf(6, 0, false), std::chrono::seconds(20));
    });
    report.check(r[0].closedByGate && r[0].bytesBack > 0, "the client going away mid-relay closes the peer");
    client.received.clear();
    runPeers(io, 1, 1, [&](std::size_t) {
      return peer(gateAt, peerAddress(6, 1), helloOf(6, 1, false), std::chrono::seconds(20));
    });
    report.check(client.received.size() == 1 && ::kill(gate, 0) == 0, "the gate goes on after the client went away");
    expectedLines += 2;
  }

  // -- the decoder's fuzz corpus, each file as what a peer sends first ------------------------------
  std::map<std::string, std::string> corpusActions;
  if (!corpus.empty()) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<Bytes> contents;
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      Bytes input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // A fuzz input's first byte picks the size of the pieces the target feeds; the stream
      // follows it.
      if (!input.empty()) input.erase(input.begin());
      contents.push_back(std::move(input));
    }
    // Each peer closes its side after sending, so nobody waits for the deadline.
    auto results = runPeers(io, files.size(), files.size(), [&](std::size_t i) {
      return peer(gateAt, peerAddress(9, i), contents[i], std::chrono::seconds(20), true);
    });
    expectedLines += files.size();
    const auto byPeer = linesOf(waitForLines(expectedLines), "127.9.");
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto it = byPeer.find(peerAddress(9, i).to_string());
      const bool once = it != byPeer.end() && it->second.size() == 1;
      report.check(once && results[i].closedByGate, files[i].filename().string() + ": one decision, closed");
      if (once) {
        const auto& d = it->second[0];
        corpusActions[files[i].filename().string()] =
            d["action"].get<std::string>() + (d["reason"].is_null() ? "" : " (" + d["reason"].get<std::string>() + ")");
      }
    }
    report.check(::kill(gate, 0) == 0, "the gate goes on after the corpus");
  }

  const ProcStat atEnd = procStat(gate);
  ::kill(gate, SIGTERM);
  int status = 0;
  ::waitpid(gate, &status, 0);
  report.check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the gate exits 0 on SIGTERM");
  const auto lines = readLog(log);
  report.check(lines.size() == expectedLines, "one decision line per connection: " + std::to_string(lines.size()) +
                                                  " of " + std::to_string(expectedLines));

  // -- the load once more on a fresh gate per thread count, the peers on several threads ----------
  struct ThreadRun {
    unsigned threads;
    double seconds;
    double gateCpu;
    double generatorCpu;  // all generator threads together
    std::size_t lines;
  };
  std::vector<ThreadRun> threadRuns;
  for (std::size_t run = 0; run < threadCounts.size(); ++run) {
    const unsigned phase = 20 + static_cast<unsigned>(run);
    const auto runLog = dir / ("threads-" + std::to_string(run) + ".log");
    std::uint16_t port = 0;
    {
      tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      port = probe.local_endpoint().port();
    }
    const pid_t runGate = startGate(program, port, clientPort, runLog, obfuscated, threadCounts[run]);
    const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
    waitForListener(io, at);
    client.layer = through;
    // The stand-in client on a thread of its own; each generator thread runs its share of peers.
    io.restart();
    std::thread clientThread([&io] { io.run(); });
    const ProcStat before = procStat(runGate);
    std::vector<double> cpu(generators);
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (unsigned g = 0; g < generators; ++g) {
      threads.emplace_back([&, g] {
        asio::io_context own(1);
        const double cpuBefore = threadCpuSeconds();
        std::size_t share = connections / generators + (g < connections % generators ? 1 : 0);
        runPeers(own, share, std::max<std::size_t>(1, concurrency / generators), [&, g](std::size_t i) {
          const std::size_t index = i * generators + g;
          return peer(at, peerAddress(phase, index), helloOf(phase, index, index % 2 == 1), std::chrono::seconds(20),
                      false, through);
        });
        cpu[g] = threadCpuSeconds() - cpuBefore;
      });
    }
    for (std::thread& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const ProcStat after = procStat(runGate);
    ::kill(runGate, SIGTERM);
    int runStatus = 0;
    ::waitpid(runGate, &runStatus, 0);
    io.stop();
    clientThread.join();
    client.layer = nullptr;
    double generatorCpu = 0;
    for (const double c : cpu) generatorCpu += c;
    const auto runLines = readLog(runLog);
    threadRuns.push_back(
        {threadCounts[run], seconds, after.cpuSeconds - before.cpuSeconds, generatorCpu, runLines.size()});
    report.check(runLines.size() == connections + 1,
                 "--threads " + std::to_string(threadCounts[run]) + ": one decision line per connection");
    report.check(client.flaggedSeen == 0, "no flagged hello reached the client");
  }

  const double user = afterLoad.userSeconds - beforeLoad.userSeconds;
  const double system = afterLoad.systemSeconds - beforeLoad.systemSeconds;
  const double gateCpu = user + system;
  const double directMedian = percentile(directMs, 0.5), directP99 = percentile(directMs, 0.99);
  const double gateMedian = percentile(gateMs, 0.5), gateP99 = percentile(gateMs, 0.99);
  std::printf("gate on loopback, one thread, --check hard%s\n",
              obfuscated ? "; latency and load through the obfuscation layer (--client-hash)" : "");
  std::printf("  latency, one hello at a time (%zu each way, in turn)\n", latencySamples);
  std::printf("    direct to the client   median %.3f ms, p99 %.3f ms\n", directMedian, directP99);
  std::printf("    through the gate       median %.3f ms, p99 %.3f ms\n", gateMedian, gateP99);
  std::printf("    added by the gate      median %.3f ms, p99 %.3f ms\n", gateMedian - directMedian,
              gateP99 - directP99);
  std::printf("  load: %zu connections (%zu flagged), %zu in flight\n", connections, connections / 2, concurrency);
  std::printf("    wall time              %.2f s: %.0f hellos per second\n", loadSeconds,
              static_cast<double>(connections) / loadSeconds);
  std::printf("    the gate's CPU time    %.2f s (user %.2f, system %.2f): %.0f hellos per CPU second\n", gateCpu, user,
              system, gateCpu > 0 ? static_cast<double>(connections) / gateCpu : 0.0);
  std::printf("  idle: %zu connections that send nothing\n", idle);
  std::printf("    closed after           %.2f to %.2f s\n", idleFirstClose, idleLastClose);
  std::printf("    peers judged meanwhile %zu, median %.3f ms, p99 %.3f ms\n", duringIdleMs.size(),
              percentile(duringIdleMs, 0.5), percentile(duringIdleMs, 0.99));
  std::printf("  memory (resident)\n");
  std::printf("    at start               %ld KiB; peak %ld KiB\n", atStart.rssKiB, atEnd.peakKiB);
  std::printf("    %zu idle connections   %ld KiB more (%.1f KiB each)\n", idle, idleKiB,
              idle > 0 ? static_cast<double>(idleKiB) / static_cast<double>(idle) : 0.0);
  std::printf("    %zu open relays        %ld KiB more (%.1f KiB each)\n", relays, relayKiB,
              relays > 0 ? static_cast<double>(relayKiB) / static_cast<double>(relays) : 0.0);
  for (const auto& [file, action] : corpusActions) std::printf("  corpus %-26s %s\n", file.c_str(), action.c_str());
  std::printf("  decision lines           %zu (one per connection)\n", lines.size());
  if (!threadRuns.empty()) {
    std::printf("  --threads side by side: %zu connections each (half flagged), %u generator threads, %zu in flight\n",
                connections, generators, concurrency);
    for (const ThreadRun& r : threadRuns) {
      const double rate = static_cast<double>(connections) / r.seconds;
      std::printf(
          "    --threads %-3u %8.0f hellos per second (%.2fx), the gate's CPU %.2f s (%.0f%% of one core), "
          "the generator's %.2f s (%.0f%% of its %u threads)\n",
          r.threads, rate, rate / (static_cast<double>(connections) / threadRuns[0].seconds), r.gateCpu,
          100 * r.gateCpu / r.seconds, r.generatorCpu, 100 * r.generatorCpu / (r.seconds * generators), generators);
    }
  }
  std::printf("%s\n", report.ok ? "all checks passed" : "SOME CHECKS FAILED");
  std::filesystem::remove_all(dir);
  return report.ok ? 0 : 1;
}
