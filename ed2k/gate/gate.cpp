// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "gate/gate.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "gate/transparent.h"
#include "net/sockets.h"

namespace quorvex::ed2k::gate {

namespace {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

// How often the counts of coalesced refusals are looked at.
constexpr auto kRefusalTick = std::chrono::seconds(1);
// Repeated refusals of one address make a line at most this often.
constexpr auto kRefusalWindow = std::chrono::seconds(10);

asio::awaitable<void> sleepFor(Clock::duration time) {
  net::Timer timer(co_await asio::this_coro::executor, time);
  co_await timer.async_wait();
}

}  // namespace

// One event loop: its io_context, its accepting socket and the connections it serves. Everything
// in it is touched only from its own thread.
struct Gate::Loop {
  explicit Loop(asio::io_context& context) : io(context), acceptor(io), connections(io) {}
  asio::io_context& io;
  net::Acceptor acceptor;
  LoopConnections connections;
  bool stopping = false;
};

std::unique_ptr<metrics::GateMetrics> makeGateMetrics() {
  std::vector<std::string> actions;
  for (const Action action : kAllActions) actions.emplace_back(describe(action));
  return std::make_unique<metrics::GateMetrics>(
      std::move(actions), std::vector<std::string>(reasons::kAll.begin(), reasons::kAll.end()), labelText);
}

Gate::Gate(asio::io_context& io, GateOptions options, DecisionLog& log, std::function<void(const std::string&)> out)
    : options_(std::move(options)),
      log_(log),
      out_(std::move(out)),
      slots_(options_.maxConnections, options_.maxPerAddress),
      refusals_(kRefusalWindow),
      context_{options_, bans_, slots_, refusals_, log_} {
  loops_.push_back(std::make_unique<Loop>(io));
}

Gate::~Gate() {
  // The file's thread tells the loops of bans: it ends before them.
  bans_.close();
  // Normally stop() has ended every loop; if not, the threads are stopped here.
  for (const auto& context : contexts_) context->stop();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

Failure Gate::start() {
  if (options_.transparent) {
    if (Failure why = checkTransparentAllowed(); !why.empty()) return why;
  }
  bans_.limit(options_.maxBans, [this](const std::string& m) { message(m); });
  if (!options_.banFile.empty()) {
    std::string note;
    if (Failure why = bans_.load(options_.banFile, WallClock::now(), &note); !why.empty()) return why;
    if (!note.empty()) out_(note);
  }
  // The gate hears of each address ban too, to end the relays already open from that address;
  // the bans in force at start go to the caller's observer alone (no relay is open yet).
  BanObserver observer = options_.banObserver;
  observer.banned = [this, theirs = options_.banObserver.banned](const PeerKey& address, WallClock::time_point until) {
    if (theirs) theirs(address, until);
    banned(address);
  };
  observer.inForce = [theirs = options_.banObserver](std::vector<std::pair<PeerKey, WallClock::time_point>> inForce) {
    if (theirs.inForce) {
      theirs.inForce(std::move(inForce));
    } else if (theirs.banned) {
      for (const auto& [address, until] : inForce) theirs.banned(address, until);
    }
  };
  bans_.observe(std::move(observer));
  const unsigned threads = std::max(1u, options_.threads);
  if (Failure why = net::listen(loops_[0]->acceptor, options_.listen); !why.empty()) return why;
  // The other loops accept on the first one's socket itself, so that no other process can join
  // them on the port (as it could with SO_REUSEPORT) and take a share of the peers.
  for (unsigned i = 1; i < threads; ++i) {
    contexts_.push_back(std::make_unique<asio::io_context>(1));
    loops_.push_back(std::make_unique<Loop>(*contexts_.back()));
    if (Failure why = share(*loops_[0], *loops_.back()); !why.empty()) return why;
  }
  if (!options_.banFile.empty()) {
    bans_.keep(options_.banFile, options_.banSaveDelay, [this](const std::string& m) { message(m); });
  }
  for (const auto& loop : loops_) accept(*loop);
  asio::co_spawn(loops_[0]->io, sayRefusals(), asio::detached);
  for (std::size_t i = 1; i < loops_.size(); ++i) {
    threads_.emplace_back([context = contexts_[i - 1].get()] { context->run(); });
  }
  return {};
}

asio::ip::tcp::endpoint Gate::localEndpoint() const {
  std::error_code ec;
  return loops_[0]->acceptor.local_endpoint(ec);
}

std::size_t Gate::openConnections() const { return slots_.open(); }

const BanStore& Gate::bans() const { return bans_; }

const Failure& Gate::banSaveError() const { return banSaveError_; }

Failure Gate::reopenLog() {
  std::lock_guard lock(outMutex_);
  return log_.open();
}

// Another loop accepting on the same listening socket, through a descriptor of its own: the
// kernel hands each new connection to one of the loops waiting on it.
Failure Gate::share(Loop& from, Loop& to) {
  const int fd = ::fcntl(from.acceptor.native_handle(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::string("cannot share the listening socket: ") + std::strerror(errno);
  std::error_code ec;
  to.acceptor.assign(options_.listen.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return "cannot share the listening socket: " + ec.message();
  }
  return {};
}

// Each connection the loop accepts is served on it, until the stop closes its acceptor.
void Gate::accept(Loop& loop) {
  const auto serve = [this, &loop](net::Socket socket, const net::tcp::endpoint& from) {
    asio::co_spawn(loop.io, serveConnection(context_, loop.connections, std::move(socket), from),
                   [this](std::exception_ptr failure) {
                     if (!failure) return;
                     try {
                       std::rethrow_exception(failure);
                     } catch (const std::exception& e) {
                       message(std::string("a connection failed: ") + e.what());
                     }
                   });
  };
  asio::co_spawn(loop.io, net::acceptEach(loop.acceptor, serve), asio::detached);
}

// On loop 0 while the gate runs: the counts of coalesced refusals whose window has ended.
asio::awaitable<void> Gate::sayRefusals() {
  net::Timer timer(co_await asio::this_coro::executor);
  while (!stopping_) {
    timer.expires_after(kRefusalTick);
    co_await timer.async_wait();
    for (const Decision& d : refusals_.due(Clock::now())) log_.write(d);
  }
}

void Gate::message(const std::string& text) {
  std::lock_guard lock(outMutex_);
  out_(text);
}

void Gate::banned(const PeerKey& address) {
  if (stopping_ || options_.allow.allowsAddress(address)) return;
  for (const auto& loop : loops_) {
    asio::post(loop->io, [l = loop.get(), address] {
      if (l->stopping) return;
      l->connections.forEach([&address](Connection& c) { c.endIfFrom(address); });
    });
  }
}

void Gate::stop(std::function<void()> done) {
  if (stopping_.exchange(true)) return;
  done_ = std::move(done);
  stopping0_.emplace(loops_[0]->io.get_executor());
  for (const auto& loop : loops_) {
    asio::post(loop->io, [this, l = loop.get()] {
      l->stopping = true;
      std::error_code ignored;
      l->acceptor.close(ignored);
      asio::co_spawn(l->io, drain(*l), asio::detached);
    });
  }
}

// Lets the loop's relays end by themselves for up to the drain time, then cuts what is left and
// waits for those to end too.
asio::awaitable<void> Gate::drain(Loop& loop) {
  if (!loop.connections.empty()) co_await (loop.connections.allEnded() || sleepFor(options_.drainTime));
  loop.connections.forEach([](Connection& c) { c.cutForStop(); });
  co_await loop.connections.allEnded();
  asio::post(loops_[0]->io, [this] { loopDrained(); });
}

// On loop 0, once per loop: when the last one has drained, the gate is done.
void Gate::loopDrained() {
  if (++drained_ < loops_.size()) return;
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  for (const Decision& d : refusals_.due(Clock::now(), true)) log_.write(d);
  banSaveError_ = bans_.close();
  if (!banSaveError_.empty()) message("the bans could not be saved: " + banSaveError_);
  stopping0_.reset();
  if (done_) done_();
}

}  // namespace quorvex::ed2k::gate
