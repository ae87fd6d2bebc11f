// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "gate/gate.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "gate/opening.h"
#include "gate/packet_filter.h"
#include "gate/refusals.h"
#include "gate/slots.h"
#include "gate/tcp_state.h"
#include "protocol/endpoint_text.h"

namespace quorvex::ed2k::gate {

namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

// After a failed accept (out of file descriptors, say) the gate waits this long before the next.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);
// How often a relay looks whether it has been idle too long, or its peer has finished.
constexpr auto kWatchTick = std::chrono::seconds(1);
// Repeated refusals of one address make a line at most this often.
constexpr auto kRefusalWindow = std::chrono::seconds(10);
// A connection that goes on dropping messages says so at most this often; at its end in any case.
constexpr auto kDroppedLineEvery = std::chrono::seconds(60);
// The gate's answer to an obfuscated peer carries up to this much padding, as a client's does.
constexpr std::size_t kMostAnswerPadding = 15;

std::string addressText(const tcp::endpoint& e) {
  asio::ip::address a = e.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a.to_string();
}

// Lets a socket bind to an address that is not this host's own, so that a connection can leave
// from the peer's address. Needs CAP_NET_ADMIN.
bool setTransparent(int fd, bool v6) {
  const int one = 1;
  return v6 ? ::setsockopt(fd, IPPROTO_IPV6, IPV6_TRANSPARENT, &one, sizeof one) == 0
            : ::setsockopt(fd, IPPROTO_IP, IP_TRANSPARENT, &one, sizeof one) == 0;
}

asio::awaitable<void> sleepFor(Clock::duration time) {
  asio::steady_timer timer(co_await asio::this_coro::executor, time);
  co_await timer.async_wait(kNoThrow);
}

// The work's result, or nothing when `until` came first (the work is cancelled then).
template <typename T>
asio::awaitable<std::optional<T>> before(Clock::time_point until, asio::awaitable<T> work) {
  auto result = co_await (std::move(work) || sleepFor(until - Clock::now()));
  if (result.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(result));
}

// Random padding for the gate's answer: its length and its bytes, as a client picks them.
std::vector<std::uint8_t> answerPadding() {
  thread_local std::minstd_rand random(std::random_device{}());
  std::vector<std::uint8_t> padding(random() % (kMostAnswerPadding + 1));
  for (std::uint8_t& byte : padding) byte = static_cast<std::uint8_t>(random());
  return padding;
}

}  // namespace

std::unique_ptr<metrics::GateMetrics> makeGateMetrics() {
  std::vector<std::string> actions;
  for (const Action action : kAllActions) actions.emplace_back(describe(action));
  return std::make_unique<metrics::GateMetrics>(std::move(actions),
                                                std::vector<std::string>(reasons::kAll.begin(), reasons::kAll.end()));
}

std::string endpointText(const tcp::endpoint& e) { return ed2k::endpointText(addressText(e), e.port()); }

Failure checkTransparentAllowed() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("cannot make a socket: ") + std::strerror(errno);
  const bool ok = setTransparent(fd, false);
  const int error = errno;
  ::close(fd);
  if (ok) return {};
  if (error == EPERM || error == EACCES) {
    return "--transparent needs the CAP_NET_ADMIN capability for IP_TRANSPARENT (run the gate as root, or give "
           "it the capability: setcap cap_net_admin+ep quorvex-ed2k); the client's replies also need the mark "
           "rule and the policy route shown in the README";
  }
  return std::string("--transparent: IP_TRANSPARENT is not available: ") + std::strerror(error);
}

namespace {

struct Session;

// One event loop: its io_context, its accepting socket and the connections it serves. Everything
// in it is touched only from its own thread.
struct Loop {
  explicit Loop(asio::io_context& context) : io(context), acceptor(io), idle(io) {}
  asio::io_context& io;
  tcp::acceptor acceptor;
  std::unordered_set<Session*> sessions;
  // A stopping loop waits on it: cancelled when its last connection ends.
  asio::steady_timer idle;
  bool stopping = false;
};

// One peer's connection, from its accept to its end.
struct Session {
  Session(Loop& l, tcp::socket socket, tcp::endpoint from)
      : loop(l),
        peer(std::move(socket)),
        client(l.io),
        remote(from),
        peerText(endpointText(from)),
        address(addressText(from)) {
    loop.sessions.insert(this);
  }
  ~Session() {
    loop.sessions.erase(this);
    if (loop.stopping && loop.sessions.empty()) loop.idle.cancel();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Ends both sides: reads and writes in progress finish with an error.
  void shut() {
    std::error_code ignored;
    peer.close(ignored);
    client.close(ignored);
  }
  // One direction of the relay has ended with `why`. The end of one side's stream is passed on
  // to the other as an end of stream, after the bytes still on their way, and the other
  // direction goes on; anything else ends both. (Closing a socket that still has bytes to read
  // resets it, and the kernel drops what it has not sent yet.)
  void ended(tcp::socket& to, const std::error_code& why) {
    std::error_code ignored;
    if (why == asio::error::eof) {
      to.shutdown(tcp::socket::shutdown_send, ignored);
    } else {
      shut();
    }
  }

  Loop& loop;
  tcp::socket peer;
  tcp::socket client;
  tcp::endpoint remote;
  std::string peerText;
  std::string address;
  // The hello's, once it is read: the lines of dropped messages carry them.
  std::optional<std::string> hash;
  std::optional<std::u16string> name;
  bool cut = false;       // the stopping gate shut the connection
  bool relaying = false;  // let in and connected to the client
  // Its place among the open connections, held until both sides are closed: a peer that has gone
  // while the client keeps its side open still costs the gate two descriptors.
  Slots::Ticket slot;
  // The relay: when a byte last went either way, and whether the peer's side has ended.
  Clock::time_point lastActivity = Clock::now();
  bool toClientDone = false;
  // Messages dropped since the last line that said so, and the label of the first.
  std::uint64_t dropped = 0;
  ExportAnswer droppedAnswer;
  Clock::time_point droppedSince = Clock::now();
};

// Behind the obfuscation layer: the handshake and the four streams of the relay.
struct Layer {
  explicit Layer(const obfuscation::UserHash& hash) : half(hash) {}
  obfuscation::PeerHalf half;
  std::vector<std::uint8_t> handshake;  // the peer's half as it came, for the client
  std::optional<obfuscation::ClientAnswer> answer;
  // The peer's stream, decrypted for the gate's eyes, and the one the client decrypts, which goes
  // on from the same place unless a message was dropped.
  std::optional<obfuscation::StreamCipher> fromPeer;
  std::optional<obfuscation::StreamCipher> toClient;
  // The client's stream after its own answer; what it carries goes to the peer on the answer's.
  std::optional<obfuscation::StreamCipher> fromClient;
};

// What the gate does with a connection, and why: recorded once.
struct Outcome {
  Action action = Action::Refused;
  std::string_view reason;
  std::optional<PeerRecord> record;  // the hello's, when one was read
  std::vector<ExportAnswer> answers;
  bool ban = false;                    // ban the address (and with --ban-hash the hash)
  std::uint64_t count = 1;             // the decisions the line stands for
  const char16_t* banLabel = nullptr;  // the label that earned the ban

  bool admits() const noexcept {
    return action == Action::Forwarded || action == Action::NotJudged || action == Action::Allowed;
  }
  // The same peer, refused after all.
  Outcome refused(std::string_view why) && {
    action = Action::Refused;
    reason = why;
    return std::move(*this);
  }
};

Outcome refusal(std::string_view reason, Action action = Action::Refused) {
  return {action, reason, {}, {}, false, 1, nullptr};
}

}  // namespace

struct Gate::State {
  State(asio::io_context& io, GateOptions o, DecisionLog& l, std::function<void(const std::string&)> messages)
      : options(std::move(o)), log(l), out(std::move(messages)), slots(options.maxConnections, options.maxPerAddress) {
    loops.push_back(std::make_unique<Loop>(io));
  }
  ~State();

  std::string listen(Loop& loop, const tcp::endpoint& at);
  std::string share(Loop& from, Loop& to);
  asio::awaitable<void> acceptLoop(Loop& loop);
  asio::awaitable<void> serve(Loop& loop, tcp::socket socket, tcp::endpoint remote);
  asio::awaitable<Outcome> readAndJudge(Session& s, Opening& first, std::optional<Layer>& layer);
  asio::awaitable<Outcome> readBehindTheLayer(Session& s, Opening& first, std::optional<Layer>& layer,
                                              Clock::time_point until);
  Outcome judge(const Session& s, const std::optional<Opening>& opening);
  Outcome judgeHello(const Session& s, const Packet& packet);
  PacketFilter::Verdict judgeOnTheWay(Session& s, const Packet& packet);
  void sayDropped(Session& s);
  asio::awaitable<void> watch(Session& s);
  asio::awaitable<void> sayRefusals();
  asio::awaitable<std::string_view> reachClient(Session& s, Layer* layer);
  asio::awaitable<void> toClient(Session& s, Opening first, Layer* layer);
  asio::awaitable<void> toPeer(Session& s, Layer* layer);
  void record(Session& s, Outcome outcome);
  void message(const std::string& text);
  // For --metrics: every decision once, also those the log coalesces, and the bytes relayed.
  void counted(const Decision& d) {
    if (options.metrics == nullptr) return;
    std::array<const char16_t*, 8> labels{};
    std::size_t n = 0;
    for (const ExportAnswer& answer : d.verdicts) {
      if (answer.label != nullptr && n < labels.size()) labels[n++] = answer.label;
    }
    options.metrics->decision(describe(d.action), d.reason, std::span(labels.data(), n), d.count);
  }
  void relayed(metrics::Direction direction, std::size_t bytes) {
    if (options.metrics != nullptr) options.metrics->relayed(direction, bytes);
  }
  void stop(std::function<void()> done);
  // An address banned just now, by this gate or another writer of its ban file: the relays open
  // from it are closed on every loop, as a flagged hello on a relayed stream closes its own.
  void banned(std::string_view address);
  void closeFrom(Loop& loop, const std::string& address);
  asio::awaitable<void> drain(Loop& loop);
  void loopDrained();

  GateOptions options;
  DecisionLog& log;
  std::function<void(const std::string&)> out;
  std::mutex logMutex;  // the gate's own messages one at a time, and the log's reopening
  BanStore bans;        // its own locks
  std::string banSaveError;
  Slots slots;
  Refusals refusals{kRefusalWindow};
  std::atomic<bool> stopping{false};
  // Loop 0 runs on the io_context given; the others have one each and a thread to run it. The
  // loops' sockets and timers go before their contexts.
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<std::unique_ptr<Loop>> loops;
  std::vector<std::thread> threads;
  // On loop 0.
  std::size_t drained = 0;
  std::function<void()> done;
  // From stop() to `done`: the other loops end after loop 0 may have run out of work of its own.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> stopping0;
};

Gate::State::~State() {
  // The file's thread tells the loops of bans: it ends before them.
  bans.close();
  // Normally stop() has ended every loop; if not, the threads are stopped here.
  for (const auto& context : contexts) context->stop();
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

Gate::Gate(asio::io_context& io, GateOptions options, DecisionLog& log, std::function<void(const std::string&)> out)
    : state_(std::make_unique<State>(io, std::move(options), log, std::move(out))) {}

Gate::~Gate() = default;

Failure Gate::start() {
  State& st = *state_;
  if (st.options.transparent) {
    if (std::string why = checkTransparentAllowed(); !why.empty()) return why;
  }
  st.bans.limit(st.options.maxBans, [&st](const std::string& m) { st.message(m); });
  if (!st.options.banFile.empty()) {
    std::string note;
    if (std::string why = st.bans.load(st.options.banFile, WallClock::now(), &note); !why.empty()) return why;
    if (!note.empty()) st.out(note);
  }
  // The gate hears of each address ban too, to close the relays already open from that address;
  // the bans in force at start go to the caller's observer alone (no relay is open yet).
  BanStore::Observer observer = st.options.banObserver;
  observer.banned = [&st, theirs = st.options.banObserver.banned](std::string_view address,
                                                                  WallClock::time_point until) {
    if (theirs) theirs(address, until);
    st.banned(address);
  };
  observer.inForce = [theirs =
                          st.options.banObserver](std::vector<std::pair<std::string, WallClock::time_point>> inForce) {
    if (theirs.inForce) {
      theirs.inForce(std::move(inForce));
    } else if (theirs.banned) {
      for (const auto& [address, until] : inForce) theirs.banned(address, until);
    }
  };
  st.bans.observe(std::move(observer));
  const unsigned threads = std::max(1u, st.options.threads);
  if (std::string why = st.listen(*st.loops[0], st.options.listen); !why.empty()) return why;
  // The other loops accept on the first one's socket itself, so that no other process can join
  // them on the port (as it could with SO_REUSEPORT) and take a share of the peers.
  for (unsigned i = 1; i < threads; ++i) {
    st.contexts.push_back(std::make_unique<asio::io_context>(1));
    st.loops.push_back(std::make_unique<Loop>(*st.contexts.back()));
    if (std::string why = st.share(*st.loops[0], *st.loops.back()); !why.empty()) return why;
  }
  if (!st.options.banFile.empty()) {
    st.bans.keep(st.options.banFile, st.options.banSaveDelay, [&st](const std::string& m) { st.message(m); });
  }
  for (std::size_t i = 0; i < st.loops.size(); ++i) {
    asio::co_spawn(st.loops[i]->io, st.acceptLoop(*st.loops[i]), asio::detached);
  }
  asio::co_spawn(st.loops[0]->io, st.sayRefusals(), asio::detached);
  for (std::size_t i = 1; i < st.loops.size(); ++i) {
    st.threads.emplace_back([context = st.contexts[i - 1].get()] { context->run(); });
  }
  return {};
}

tcp::endpoint Gate::localEndpoint() const {
  std::error_code ec;
  return state_->loops[0]->acceptor.local_endpoint(ec);
}

void Gate::stop(std::function<void()> done) { state_->stop(std::move(done)); }

std::size_t Gate::openConnections() const { return state_->slots.open(); }

const BanStore& Gate::bans() const { return state_->bans; }

const Failure& Gate::banSaveError() const { return state_->banSaveError; }

Failure Gate::reopenLog() {
  std::lock_guard lock(state_->logMutex);
  return state_->log.open();
}

std::string Gate::State::listen(Loop& loop, const tcp::endpoint& at) {
  std::error_code ec;
  loop.acceptor.open(at.protocol(), ec);
  if (!ec) loop.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) loop.acceptor.bind(at, ec);
  if (!ec) loop.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return "cannot listen on " + endpointText(at) + ": " + ec.message();
  return {};
}

// Another loop accepting on the same listening socket, through a descriptor of its own: the
// kernel hands each new connection to one of the loops waiting on it.
std::string Gate::State::share(Loop& from, Loop& to) {
  const int fd = ::fcntl(from.acceptor.native_handle(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::string("cannot share the listening socket: ") + std::strerror(errno);
  std::error_code ec;
  to.acceptor.assign(options.listen.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return "cannot share the listening socket: " + ec.message();
  }
  return {};
}

asio::awaitable<void> Gate::State::acceptLoop(Loop& loop) {
  asio::steady_timer pause(loop.io);
  while (!loop.stopping) {
    tcp::endpoint remote;
    auto [ec, socket] = co_await loop.acceptor.async_accept(remote, kNoThrow);
    if (loop.stopping || ec == asio::error::operation_aborted) break;
    if (ec) {
      // Out of descriptors or memory: the peers waiting in the backlog get their turn later.
      pause.expires_after(kAcceptPause);
      co_await pause.async_wait(kNoThrow);
      continue;
    }
    asio::co_spawn(loop.io, serve(loop, std::move(socket), remote), [this](std::exception_ptr failure) {
      if (!failure) return;
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        message(std::string("a connection failed: ") + e.what());
      }
    });
  }
}

// The whole life of one connection, top to bottom: the opening read and judged before the
// client hears of the peer, the outcome recorded once, then the relay.
asio::awaitable<void> Gate::State::serve(Loop& loop, tcp::socket socket, tcp::endpoint remote) {
  Session s(loop, std::move(socket), remote);
  // Counted open, in all and from its address, until the coroutine ends with both sides closed.
  Slots::Outcome room{};
  s.slot = slots.take(s.address, room);
  if (room != Slots::Outcome::Taken) {
    record(s, refusal(room == Slots::Outcome::Full ? reasons::kConnectionLimit : reasons::kAddressLimit));
    co_return;
  }

  Opening first;
  std::optional<Layer> layer;
  Outcome outcome = co_await readAndJudge(s, first, layer);
  if (!outcome.admits()) {
    record(s, std::move(outcome));
    co_return;
  }
  if (const std::string_view failed = co_await reachClient(s, layer ? &*layer : nullptr); !failed.empty()) {
    record(s, std::move(outcome).refused(s.cut ? reasons::kShuttingDown : failed));
    s.shut();
    co_return;
  }
  record(s, std::move(outcome));
  s.relaying = true;
  co_await ((toClient(s, std::move(first), layer ? &*layer : nullptr) && toPeer(s, layer ? &*layer : nullptr)) ||
            watch(s));
  s.shut();
  if (s.dropped > 0) sayDropped(s);
}

// Beside a relay, once a second: ends it when nothing went either way for the idle time, and once
// the peer has finished sending (its end has come, whether or not the gate has read up to it)
// gives the peer's last bytes the drain time to reach a client that does not read them. Ending
// cancels the relay.
asio::awaitable<void> Gate::State::watch(Session& s) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::optional<Clock::time_point> drainUntil;
  bool delivered = false;  // the client took everything the peer sent
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now - s.lastActivity >= options.idleTime) co_return;
    if (!drainUntil && (s.toClientDone || otherEndFinishedSending(s.peer.native_handle()))) {
      drainUntil = now + options.drainTime;
    }
    if (drainUntil && !delivered && now >= *drainUntil) {
      // Bytes still on the gate's side, in its buffer or the kernel's, that the client does not take.
      if (!s.toClientDone || unsentBytes(s.client.native_handle()) > 0) {
        // Closed as it is, not after the bytes it holds, which the client would never take.
        std::error_code ignored;
        s.client.set_option(asio::socket_base::linger(true, 0), ignored);
        co_return;
      }
      delivered = true;
    }
    Clock::time_point next = std::min(s.lastActivity + options.idleTime, now + kWatchTick);
    if (drainUntil && !delivered) next = std::min(next, *drainUntil);
    timer.expires_at(next);
    auto [ec] = co_await timer.async_wait(kNoThrow);
    if (ec) co_return;  // the relay has ended
  }
}

// On loop 0 while the gate runs: the counts of coalesced refusals whose window has ended.
asio::awaitable<void> Gate::State::sayRefusals() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!stopping) {
    timer.expires_after(kWatchTick);
    co_await timer.async_wait(kNoThrow);
    for (const Decision& d : refusals.due(Clock::now())) log.write(d);
  }
}

// Reads the opening within the hello deadline and judges it. `first` gets what goes to the
// client first if the peer is let in; `layer` the obfuscation layer when the gate reads behind it.
asio::awaitable<Outcome> Gate::State::readAndJudge(Session& s, Opening& first, std::optional<Layer>& layer) {
  if (bans.addressBanned(s.address, WallClock::now()) && !options.allow.allowsAddress(s.address))
    co_return refusal(reasons::kBannedAddress, Action::RefusedBanned);
  const Clock::time_point until = Clock::now() + options.helloDeadline;
  std::optional<Opening> opening = co_await before(until, readOpening(s.peer, options.maxHello));
  if (!opening || opening->kind != Opening::Kind::Obfuscated) {
    Outcome outcome = judge(s, opening);
    if (opening) first = std::move(*opening);
    co_return outcome;
  }
  first = std::move(*opening);
  if (options.clientHash) co_return co_await readBehindTheLayer(s, first, layer, until);
  if (options.obfuscated == ObfuscatedStreams::Refuse) co_return refusal(reasons::kObfuscated);
  co_return refusal(reasons::kObfuscated, Action::NotJudged);
}

// The peer that asked for the layer sends its half and waits for the client's: the gate answers
// in the client's place, then reads the hello through the peer's stream and judges it as a clear
// one. `first` holds the peer's half and, once it is read, the hello as it came.
asio::awaitable<Outcome> Gate::State::readBehindTheLayer(Session& s, Opening& first, std::optional<Layer>& layer,
                                                         Clock::time_point until) {
  Layer& l = layer.emplace(*options.clientHash);
  std::vector<std::uint8_t> wire = std::move(first.wire);
  first = Opening();
  const std::optional<obfuscation::Status> status = co_await before(until, readPeerHalf(s.peer, wire, l.half));
  if (!status) co_return refusal(reasons::kDeadline);
  if (*status == obfuscation::Status::NeedMore) co_return refusal(s.cut ? reasons::kShuttingDown : reasons::kClosed);
  if (*status != obfuscation::Status::Ok) {  // keyed with another client's hash: not readable here
    layer.reset();
    first.wire = std::move(wire);
    if (options.obfuscated == ObfuscatedStreams::Refuse) co_return refusal(reasons::kObfuscated);
    co_return refusal(reasons::kObfuscated, Action::NotJudged);
  }
  // A peer that did not wait for the answer may have sent more behind its half.
  const auto halfEnd = wire.begin() + static_cast<std::ptrdiff_t>(l.half.length());
  const std::vector<std::uint8_t> early(halfEnd, wire.end());
  wire.erase(halfEnd, wire.end());
  l.handshake = std::move(wire);

  l.answer.emplace(l.half, answerPadding());
  const auto answered = co_await before(
      until, asio::async_write(s.peer, asio::buffer(l.answer->bytes().data(), l.answer->bytes().size()), kNoThrow));
  if (!answered) co_return refusal(reasons::kDeadline);
  if (std::get<0>(*answered)) co_return refusal(s.cut ? reasons::kShuttingDown : reasons::kClosed);

  // Two copies of the peer's stream where the hello begins: one reads on, the other stays where
  // the client's stream stands.
  l.fromPeer.emplace(l.half.peerStream());
  l.toClient.emplace(l.half.peerStream());
  std::optional<Opening> hello = co_await before(until, readOpening(s.peer, options.maxHello, &*l.fromPeer, early));
  Outcome outcome = judge(s, hello);
  if (hello) first = std::move(*hello);
  co_return outcome;
}

// The one judgement of a connection's first packet.
Outcome Gate::State::judge(const Session& s, const std::optional<Opening>& opening) {
  if (!opening) return refusal(reasons::kDeadline);
  switch (opening->kind) {
    case Opening::Kind::Closed:
      return refusal(s.cut ? reasons::kShuttingDown : reasons::kClosed);
    case Opening::Kind::TooLarge:
      return refusal(reasons::kTooLarge);
    case Opening::Kind::Malformed:
    case Opening::Kind::Obfuscated:
      return refusal(reasons::kMalformed);
    case Opening::Kind::Packet:
      break;
  }
  if (!opening->packet.is(Protocol::Ed2k, Opcode::Hello)) return refusal(reasons::kMalformed);
  return judgeHello(s, opening->packet);
}

// A hello, the first or one on a relayed stream: decoded and judged, the same each time.
Outcome Gate::State::judgeHello(const Session& s, const Packet& packet) {
  Outcome outcome;
  PeerRecord& record = outcome.record.emplace();
  if (decodeHello(packet, record) != DecodeStatus::Ok) return refusal(reasons::kMalformed);
  const bool allowed = options.allow.allowsAddress(s.address) || options.allow.allowsHash(record.hash);
  // A peer chooses its hash: one it says is banned only where hashes are banned at all.
  if (!allowed && options.banHash && bans.hashBanned(record.hash, WallClock::now())) {
    outcome.action = Action::RefusedBanned;
    outcome.reason = reasons::kBannedHash;
    return outcome;
  }
  const Clock::time_point judging = Clock::now();
  Judgement judgement = gate::judgeHello(record, options.check, options.policy);
  if (options.metrics != nullptr) options.metrics->judged(Clock::now() - judging);
  outcome.answers = std::move(judgement.answers);
  outcome.ban = judgement.banned != nullptr && !allowed;
  outcome.banLabel = judgement.banned;
  outcome.action = allowed ? Action::Allowed : outcome.ban ? Action::Refused : Action::Forwarded;
  return outcome;
}

// Connects to the client and, behind the layer, passes the peer's half on and takes the client's
// answer. Returns "" or why the client could not be reached.
asio::awaitable<std::string_view> Gate::State::reachClient(Session& s, Layer* layer) {
  std::error_code ec;
  s.client.open(options.forward.protocol(), ec);
  if (!ec && options.transparent) {
    if (!setTransparent(s.client.native_handle(), options.forward.protocol() == tcp::v6())) {
      ec = std::error_code(errno, std::system_category());
    }
    if (!ec) s.client.set_option(tcp::socket::reuse_address(true), ec);
    if (!ec) s.client.bind(tcp::endpoint(s.remote.address(), 0), ec);
  }
  if (ec) co_return reasons::kClientUnreachable;
  const Clock::time_point until = Clock::now() + options.helloDeadline;
  const auto connected = co_await before(until, s.client.async_connect(options.forward, kNoThrow));
  if (!connected || std::get<0>(*connected)) co_return reasons::kClientUnreachable;
  if (layer == nullptr) co_return std::string_view();

  const auto sent = co_await before(
      until, asio::async_write(s.client, asio::buffer(layer->handshake.data(), layer->handshake.size()), kNoThrow));
  if (!sent || std::get<0>(*sent)) co_return reasons::kClientUnreachable;
  obfuscation::ClientHalf answer(layer->half.clientStream());
  const std::optional<obfuscation::Status> status = co_await before(until, readClientHalf(s.client, answer));
  if (!status || *status != obfuscation::Status::Ok) co_return reasons::kClientHandshake;
  layer->fromClient.emplace(answer.stream());
  layer->handshake = {};
  co_return std::string_view();
}

// The peer's side to the client: the first packet as it came, then everything after it through
// the chat filter. Behind the layer the filter reads the plaintext, and what it passes is
// encrypted again where the client's stream stands: the very bytes that came, until a message is
// dropped.
asio::awaitable<void> Gate::State::toClient(Session& s, Opening first, Layer* layer) {
  const bool opaque = first.kind != Opening::Kind::Packet;
  const std::size_t head = opaque ? first.wire.size() : first.packetSize;
  auto [error, written] = co_await asio::async_write(s.client, asio::buffer(first.wire.data(), head), kNoThrow);
  if (error) {
    s.shut();
    co_return;
  }
  relayed(metrics::Direction::ToClient, head);
  if (layer != nullptr) layer->toClient->skip(head);
  // What the peer sent behind its first packet: plaintext behind the layer.
  const std::vector<std::uint8_t>& read = layer != nullptr ? first.clear : first.wire;
  std::vector<std::uint8_t> behind(read.begin() + static_cast<std::ptrdiff_t>(std::min(head, read.size())), read.end());
  first = Opening();  // the relay's buffers take the place of the first packet's

  PacketFilter filter([this, &s](const Packet& packet) { return judgeOnTheWay(s, packet); }, opaque);
  // Left unwritten until read into: a relay that carries little keeps little of it in memory.
  const auto in = std::make_unique_for_overwrite<std::uint8_t[]>(options.relayBuffer);
  std::vector<std::uint8_t> passed;
  // A long hello held for a moment grows it; the usual room is a block and a chat message.
  passed.reserve(std::max(options.relayBuffer, behind.size()) + kHeaderSize + PacketFilter::kMaxHeldChat);
  std::span<std::uint8_t> bytes(behind);
  for (;;) {
    passed.clear();
    filter.feed(bytes, passed);
    if (layer != nullptr) layer->toClient->apply(passed);
    if (!passed.empty()) {
      std::tie(error, written) = co_await asio::async_write(s.client, asio::buffer(passed), kNoThrow);
      if (error) break;
      relayed(metrics::Direction::ToClient, written);
    }
    if (filter.ended()) {  // a hello that refuses the peer after all: it was said and banned
      if (filter.endedTooLong()) record(s, refusal(reasons::kTooLarge));
      s.toClientDone = true;
      s.shut();
      co_return;
    }
    if (!behind.empty()) behind = {};
    std::size_t got = 0;
    std::tie(error, got) = co_await s.peer.async_read_some(asio::buffer(in.get(), options.relayBuffer), kNoThrow);
    if (got > 0) s.lastActivity = Clock::now();
    if (got == 0 && error) break;
    bytes = std::span<std::uint8_t>(in.get(), got);
    if (layer != nullptr) layer->fromPeer->apply(bytes);
  }
  s.toClientDone = true;
  s.ended(s.client, error);
}

// What the relay does with a packet it held: a chat message that the library calls spam is
// dropped and counted; a hello is judged as the first one was, and one that refuses the peer
// ends the connection, banned as at the start.
PacketFilter::Verdict Gate::State::judgeOnTheWay(Session& s, const Packet& packet) {
  if (packet.is(Protocol::Ed2k, Opcode::ChatMessage)) {
    PeerRecord chat;
    if (decodeChat(packet, chat) != DecodeStatus::Ok || chat.messages.empty()) return PacketFilter::Verdict::Pass;
    const ExportAnswer answer = judgeMessage(chat.messages.back());
    if (answer.label == nullptr) return PacketFilter::Verdict::Pass;
    if (s.dropped++ == 0) s.droppedAnswer = answer;
    if (Clock::now() - s.droppedSince >= kDroppedLineEvery) sayDropped(s);
    return PacketFilter::Verdict::Drop;
  }
  Outcome outcome = judgeHello(s, packet);
  if (outcome.admits()) return PacketFilter::Verdict::Pass;
  record(s, std::move(outcome));
  return PacketFilter::Verdict::End;
}

// One line for the messages a connection has dropped since the last such line.
void Gate::State::sayDropped(Session& s) {
  record(s, {Action::MessageDropped, {}, {}, {s.droppedAnswer}, false, s.dropped, nullptr});
  s.dropped = 0;
  s.droppedSince = Clock::now();
}

// The client's side to the peer, as it comes; behind the layer decrypted with the client's stream
// and encrypted with the one the peer expects after the gate's answer.
asio::awaitable<void> Gate::State::toPeer(Session& s, Layer* layer) {
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(options.relayBuffer);
  std::error_code error;
  while (!error) {
    std::size_t got = 0;
    std::tie(error, got) = co_await s.client.async_read_some(asio::buffer(buffer.get(), options.relayBuffer), kNoThrow);
    if (got == 0) continue;
    s.lastActivity = Clock::now();
    const std::span<std::uint8_t> bytes(buffer.get(), got);
    if (layer != nullptr) {
      layer->fromClient->apply(bytes);
      layer->answer->stream().apply(bytes);
    }
    auto [written, n] = co_await asio::async_write(s.peer, asio::buffer(bytes.data(), got), kNoThrow);
    if (written) error = written;
    relayed(metrics::Direction::ToPeer, n);
  }
  s.ended(s.peer, error);
}

// The one place a decision is logged and a ban made.
void Gate::State::record(Session& s, Outcome outcome) {
  if (outcome.record) {
    s.hash = outcome.record->hash;
    s.name = outcome.record->name;
  }
  if (outcome.ban) {
    bans.ban(s.address, options.banHash ? s.hash.value_or(std::string()) : std::string(),
             WallClock::now() + options.banTime, outcome.banLabel ? labelText(outcome.banLabel) : std::string());
  }
  Decision d;
  d.time = std::chrono::system_clock::now();
  d.peer = s.peerText;
  d.hash = s.hash;
  d.name = s.name;
  d.verdicts = std::move(outcome.answers);
  d.action = outcome.action;
  d.reason = outcome.reason;
  d.count = outcome.count;
  counted(d);
  // A refusal before any hello was judged says nothing new when the same address had it a
  // moment ago: it is counted into a later line.
  const bool unjudged =
      !outcome.record && (outcome.action == Action::Refused || outcome.action == Action::RefusedBanned);
  if (unjudged && !refusals.first(d, s.address, Clock::now())) return;
  log.write(d);
}

void Gate::State::message(const std::string& text) {
  std::lock_guard lock(logMutex);
  out(text);
}

void Gate::State::banned(std::string_view address) {
  if (stopping || options.allow.allowsAddress(address)) return;
  for (const auto& loop : loops) {
    asio::post(loop->io, [this, l = loop.get(), a = std::string(address)] { closeFrom(*l, a); });
  }
}

// On the loop's own thread.
void Gate::State::closeFrom(Loop& loop, const std::string& address) {
  if (loop.stopping) return;
  for (Session* s : loop.sessions) {
    if (!s->relaying || s->address != address) continue;
    s->relaying = false;
    record(*s, refusal(reasons::kBannedAddress, Action::RefusedBanned));
    s->shut();
  }
}

void Gate::State::stop(std::function<void()> whenDone) {
  if (stopping.exchange(true)) return;
  done = std::move(whenDone);
  stopping0.emplace(loops[0]->io.get_executor());
  for (const auto& loop : loops) {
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
asio::awaitable<void> Gate::State::drain(Loop& loop) {
  const auto untilIdle = [&loop]() -> asio::awaitable<void> {
    while (!loop.sessions.empty()) {
      loop.idle.expires_at(asio::steady_timer::time_point::max());
      co_await loop.idle.async_wait(kNoThrow);
      if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
    }
  };
  if (!loop.sessions.empty()) co_await (untilIdle() || sleepFor(options.drainTime));
  for (Session* s : loop.sessions) {
    s->cut = true;
    s->shut();
  }
  co_await untilIdle();
  asio::post(loops[0]->io, [this] { loopDrained(); });
}

// On loop 0, once per loop: when the last one has drained, the gate is done.
void Gate::State::loopDrained() {
  if (++drained < loops.size()) return;
  for (std::thread& thread : threads) thread.join();
  threads.clear();
  for (const Decision& d : refusals.due(Clock::now(), true)) log.write(d);
  banSaveError = bans.close();
  if (!banSaveError.empty()) message("the bans could not be saved: " + banSaveError);
  stopping0.reset();
  if (done) done();
}

}  // namespace quorvex::ed2k::gate
