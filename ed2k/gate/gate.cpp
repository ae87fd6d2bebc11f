#include "gate.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "chat_filter.h"
#include "protocol/endpoint_text.h"

namespace quorvex::ed2k::gate {

namespace {

using asio::ip::tcp;
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

// How often a stopping gate looks whether the last relay has finished.
constexpr auto kDrainPoll = std::chrono::milliseconds(20);
// After a failed accept (out of file descriptors, say) the gate waits this long before the next.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);

std::string addressText(const tcp::endpoint& e) {
  asio::ip::address a = e.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a.to_string();
}

}  // namespace

std::string endpointText(const tcp::endpoint& e) { return ed2k::endpointText(addressText(e), e.port()); }

namespace {

// Lets a socket bind to an address that is not this host's own, so that a connection can leave
// from the peer's address. Needs CAP_NET_ADMIN.
bool setTransparent(int fd, bool v6) {
  const int one = 1;
  return v6 ? ::setsockopt(fd, IPPROTO_IPV6, IPV6_TRANSPARENT, &one, sizeof one) == 0
            : ::setsockopt(fd, IPPROTO_IP, IP_TRANSPARENT, &one, sizeof one) == 0;
}

}  // namespace

std::string checkTransparentAllowed() {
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

struct Gate::Connection {
  Connection(asio::io_context& io, tcp::socket socket) : peer(std::move(socket)), client(io), watchdog(io) {}

  // Ends both sides: reads and writes in progress finish with an error.
  void shut() {
    std::error_code ignored;
    peer.close(ignored);
    client.close(ignored);
  }

  tcp::socket peer;
  tcp::socket client;
  asio::steady_timer watchdog;
  tcp::endpoint remote;
  std::string peerText;
  std::optional<std::string> hash;
  std::optional<std::u16string> name;
  // Behind the obfuscation layer: the peer's stream, decrypted for the gate's eyes, and the
  // stream the client decrypts, which goes on from the same place unless a message was dropped.
  std::optional<obfuscation::StreamCipher> fromPeer;
  std::optional<obfuscation::StreamCipher> toClient;
  bool timedOut = false;  // the watchdog shut the connection
  bool cut = false;       // the stopping gate shut the connection
};

// The client's side runs on its own from the moment the client is connected; the coroutine that
// started it waits for its end before the connection (and the sockets it uses) goes away.
struct Gate::PeerPump {
  explicit PeerPump(asio::io_context& io) : done(io, asio::steady_timer::time_point::max()) {}
  asio::steady_timer done;
  bool running = true;
};

Gate::Gate(asio::io_context& io, GateOptions options, DecisionLog& log, std::function<void(const std::string&)> out)
    : io_(io), options_(std::move(options)), log_(log), out_(std::move(out)), acceptor_(io) {}

Gate::~Gate() = default;

std::string Gate::start() {
  if (options_.transparent) {
    if (std::string why = checkTransparentAllowed(); !why.empty()) return why;
  }
  if (!options_.banFile.empty()) {
    std::string note;
    if (std::string why = bans_.load(options_.banFile, WallClock::now(), &note); !why.empty()) return why;
    if (!note.empty()) out_(note);
  }
  std::error_code ec;
  acceptor_.open(options_.listen.protocol(), ec);
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(options_.listen, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return "cannot listen on " + endpointText(options_.listen) + ": " + ec.message();
  if (!options_.banFile.empty()) bans_.keep(options_.banFile, options_.banSaveDelay, out_);
  asio::co_spawn(io_, acceptLoop(), asio::detached);
  return {};
}

tcp::endpoint Gate::localEndpoint() const {
  std::error_code ec;
  return acceptor_.local_endpoint(ec);
}

asio::awaitable<void> Gate::acceptLoop() {
  asio::steady_timer pause(io_);
  while (!stopping_) {
    tcp::endpoint remote;
    auto [ec, socket] = co_await acceptor_.async_accept(remote, kNoThrow);
    if (stopping_ || ec == asio::error::operation_aborted) break;
    if (ec) {
      // Out of descriptors or memory: the peers waiting in the backlog get their turn later.
      pause.expires_after(kAcceptPause);
      co_await pause.async_wait(kNoThrow);
      continue;
    }
    asio::co_spawn(io_, serve(std::move(socket), remote), [this](std::exception_ptr failure) {
      if (!failure) return;
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        out_(std::string("a connection failed: ") + e.what());
      }
    });
  }
}

void Gate::decide(const Connection& c, const PeerRecord* record, std::vector<ExportAnswer> verdicts, Action action,
                  std::string_view reason) {
  Decision d;
  d.time = std::chrono::system_clock::now();
  d.peer = c.peerText;
  if (record != nullptr) {
    d.hash = record->hash;
    d.name = record->name;
  }
  d.verdicts = std::move(verdicts);
  d.action = action;
  d.reason = reason;
  log_.write(d);
}

void Gate::armWatchdog(const std::shared_ptr<Connection>& c) {
  c->watchdog.expires_after(options_.helloDeadline);
  // The handler owns the connection, so it may still run after the session has ended.
  c->watchdog.async_wait([c](std::error_code ec) {
    if (ec) return;
    c->timedOut = true;
    c->shut();
  });
}

asio::awaitable<void> Gate::serve(tcp::socket socket, tcp::endpoint remote) {
  auto c = std::make_shared<Connection>(io_, std::move(socket));
  c->remote = remote;
  c->peerText = endpointText(c->remote);

  if (open_ >= options_.maxConnections) {
    decide(*c, nullptr, {}, Action::Refused, reasons::kConnectionLimit);
    co_return;
  }
  // Counted open from here until the coroutine ends, whichever way it ends.
  struct Tracked {
    Gate& gate;
    Connection* c;
    Tracked(Gate& g, Connection* conn) : gate(g), c(conn) {
      ++gate.open_;
      gate.connections_.insert(c);
    }
    ~Tracked() {
      --gate.open_;
      gate.connections_.erase(c);
    }
  } tracked(*this, c.get());

  const std::string address = addressText(c->remote);
  if (bans_.addressBanned(address, WallClock::now())) {
    decide(*c, nullptr, {}, Action::RefusedBanned, reasons::kBannedAddress);
    co_return;
  }

  armWatchdog(c);
  Opening opening = co_await readOpening(c->peer, options_.maxHello);
  c->watchdog.cancel();

  if (opening.kind == Opening::Kind::Obfuscated) {
    if (options_.clientHash) {
      co_await serveObfuscated(c, std::move(opening), address);
      co_return;
    }
    if (options_.obfuscated == ObfuscatedStreams::Refuse) {
      decide(*c, nullptr, {}, Action::Refused, reasons::kObfuscated);
      co_return;
    }
    co_await admit(c, std::move(opening), nullptr, {}, Action::NotJudged, reasons::kObfuscated);
    co_return;
  }
  PeerRecord record;
  Judgement judgement;
  if (!letIn(*c, opening, address, record, judgement)) co_return;
  co_await admit(c, std::move(opening), &record, std::move(judgement.answers), Action::Forwarded, {});
}

bool Gate::letIn(Connection& c, const Opening& opening, const std::string& address, PeerRecord& record,
                 Judgement& judgement) {
  switch (opening.kind) {
    case Opening::Kind::Closed:
      decide(c, nullptr, {}, Action::Refused,
             c.timedOut ? reasons::kDeadline
             : c.cut    ? reasons::kShuttingDown
                        : reasons::kClosed);
      return false;
    case Opening::Kind::TooLarge:
      decide(c, nullptr, {}, Action::Refused, reasons::kTooLarge);
      return false;
    case Opening::Kind::Malformed:
    case Opening::Kind::Obfuscated:
      decide(c, nullptr, {}, Action::Refused, reasons::kMalformed);
      return false;
    case Opening::Kind::Packet:
      break;
  }
  if (!opening.packet.is(Protocol::Ed2k, Opcode::Hello) || decodeHello(opening.packet, record) != DecodeStatus::Ok) {
    decide(c, nullptr, {}, Action::Refused, reasons::kMalformed);
    return false;
  }
  c.hash = record.hash;
  c.name = record.name;
  if (bans_.hashBanned(record.hash, WallClock::now())) {
    decide(c, &record, {}, Action::RefusedBanned, reasons::kBannedHash);
    return false;
  }
  judgement = judgeHello(record, options_.check, options_.policy);
  if (judgement.banned != nullptr) {
    bans_.ban(address, record.hash, WallClock::now() + options_.banTime);
    decide(c, &record, std::move(judgement.answers), Action::Refused, {});
    return false;
  }
  return true;
}

// The peer that asked for the layer sends its half of the handshake and waits for the client's
// before it says hello, so the gate connects to the client first and passes both halves through;
// it reads the hello through a copy of the peer's stream and judges it as a clear one. What the
// client gets are the peer's own bytes.
asio::awaitable<void> Gate::serveObfuscated(std::shared_ptr<Connection> c, Opening opening, std::string address) {
  obfuscation::PeerHalf half(*options_.clientHash);
  armWatchdog(c);
  const obfuscation::Status status = co_await readPeerHalf(c->peer, opening.wire, half);
  c->watchdog.cancel();
  if (status == obfuscation::Status::NeedMore) {
    decide(*c, nullptr, {}, Action::Refused,
           c->timedOut ? reasons::kDeadline
           : c->cut    ? reasons::kShuttingDown
                       : reasons::kClosed);
    co_return;
  }
  if (status != obfuscation::Status::Ok) {  // keyed with another client's hash: not readable here
    if (options_.obfuscated == ObfuscatedStreams::Refuse) {
      decide(*c, nullptr, {}, Action::Refused, reasons::kObfuscated);
      co_return;
    }
    co_await admit(c, std::move(opening), nullptr, {}, Action::NotJudged, reasons::kObfuscated);
    co_return;
  }

  // A peer that did not wait for the client's answer may have sent more behind its half.
  const std::size_t halfSize = half.length();
  const std::vector<std::uint8_t> early(opening.wire.begin() + static_cast<std::ptrdiff_t>(halfSize),
                                        opening.wire.end());
  std::error_code ec = co_await connectClient(c);
  if (!ec) {
    std::tie(ec, std::ignore) =
        co_await asio::async_write(c->client, asio::buffer(opening.wire.data(), halfSize), kNoThrow);
  }
  if (ec) {
    decide(*c, nullptr, {}, Action::Refused, c->cut ? reasons::kShuttingDown : reasons::kClientUnreachable);
    c->shut();
    co_return;
  }
  // The client's half, and everything after it, goes back to the peer as it comes.
  const std::shared_ptr<PeerPump> toPeer = startPumpToPeer(c);
  // Two copies of the peer's stream where the hello begins: one reads on, the other stays where
  // the client's stream stands.
  c->fromPeer.emplace(half.peerStream());
  c->toClient.emplace(half.peerStream());
  armWatchdog(c);
  Opening hello = co_await readOpening(c->peer, options_.maxHello, &*c->fromPeer, early);
  c->watchdog.cancel();

  PeerRecord record;
  Judgement judgement;
  if (letIn(*c, hello, address, record, judgement)) {
    decide(*c, &record, std::move(judgement.answers), Action::Forwarded, {});
    auto [error, written] =
        co_await asio::async_write(c->client, asio::buffer(hello.wire.data(), hello.packetSize), kNoThrow);
    c->toClient->skip(hello.packetSize);
    std::vector<std::uint8_t> behind(hello.clear.begin() + static_cast<std::ptrdiff_t>(hello.packetSize),
                                     hello.clear.end());
    hello = Opening();
    if (!error) {
      co_await relay(c, toPeer, false, std::move(behind));
      co_return;
    }
  }
  // Refused after the handshake: the client has seen the peer's half and no more.
  c->shut();
  if (toPeer->running) co_await toPeer->done.async_wait(kNoThrow);
}

asio::awaitable<std::error_code> Gate::connectClient(std::shared_ptr<Connection> c) {
  std::error_code ec;
  c->client.open(options_.forward.protocol(), ec);
  if (!ec && options_.transparent) {
    if (!setTransparent(c->client.native_handle(), options_.forward.protocol() == tcp::v6())) {
      ec = std::error_code(errno, std::system_category());
    }
    if (!ec) c->client.set_option(tcp::socket::reuse_address(true), ec);
    if (!ec) c->client.bind(tcp::endpoint(c->remote.address(), 0), ec);
  }
  if (!ec) {
    armWatchdog(c);  // a client that does not answer gets as long as a peer's hello
    std::tie(ec) = co_await c->client.async_connect(options_.forward, kNoThrow);
    c->watchdog.cancel();
  }
  co_return ec;
}

asio::awaitable<void> Gate::admit(std::shared_ptr<Connection> c, Opening opening, const PeerRecord* record,
                                  std::vector<ExportAnswer> verdicts, Action action, std::string_view reason) {
  if (const std::error_code ec = co_await connectClient(c)) {
    decide(*c, record, std::move(verdicts), Action::Refused,
           c->cut ? reasons::kShuttingDown : reasons::kClientUnreachable);
    co_return;
  }
  decide(*c, record, std::move(verdicts), action, reason);

  // The first packet goes as it came; what the peer sent behind it goes through the relay's
  // filter like everything after it.
  const bool opaque = opening.kind != Opening::Kind::Packet;
  const std::size_t first = opaque ? opening.wire.size() : opening.packetSize;
  auto [error, written] = co_await asio::async_write(c->client, asio::buffer(opening.wire.data(), first), kNoThrow);
  std::vector<std::uint8_t> behind(opening.wire.begin() + static_cast<std::ptrdiff_t>(first), opening.wire.end());
  opening = Opening();  // the relay's buffers take the place of the first packet's
  if (error) {
    c->shut();
    co_return;
  }
  co_await relay(c, startPumpToPeer(c), opaque, std::move(behind));
}

std::shared_ptr<Gate::PeerPump> Gate::startPumpToPeer(std::shared_ptr<Connection> c) {
  auto pump = std::make_shared<PeerPump>(io_);
  asio::co_spawn(io_, pumpToPeer(std::move(c)), [pump](std::exception_ptr) {
    pump->running = false;
    pump->done.cancel();
  });
  return pump;
}

asio::awaitable<void> Gate::relay(std::shared_ptr<Connection> c, std::shared_ptr<PeerPump> toPeer, bool opaque,
                                  std::vector<std::uint8_t> behind) {
  try {
    co_await pumpToClient(c, opaque, std::move(behind));
  } catch (...) {
    c->shut();
  }
  if (toPeer->running) co_await toPeer->done.async_wait(kNoThrow);
}

asio::awaitable<void> Gate::pumpToClient(std::shared_ptr<Connection> c, bool opaque, std::vector<std::uint8_t> behind) {
  ChatFilter filter(
      [this, &c](const Packet& message) {
        PeerRecord chat;
        if (decodeChat(message, chat) != DecodeStatus::Ok || chat.messages.empty()) return false;
        const ExportAnswer answer = judgeMessage(chat.messages.back());
        if (answer.label == nullptr) return false;
        Decision d;
        d.time = std::chrono::system_clock::now();
        d.peer = c->peerText;
        d.hash = c->hash;
        d.name = c->name;
        d.verdicts = {answer};
        d.action = Action::MessageDropped;
        log_.write(d);
        return true;
      },
      opaque);
  std::vector<std::uint8_t> in(options_.relayBuffer);
  std::vector<std::uint8_t> out;
  out.reserve(ChatFilter::maxOutput(std::max(in.size(), behind.size())));
  if (!behind.empty()) {
    filter.feed(behind, out);  // behind the layer: plaintext already
    if (c->toClient) c->toClient->apply(out);
    behind = {};
    if (!out.empty()) {
      auto [e, n] = co_await asio::async_write(c->client, asio::buffer(out), kNoThrow);
      if (e) {
        c->shut();
        co_return;
      }
    }
  }
  for (;;) {
    auto [error, got] = co_await c->peer.async_read_some(asio::buffer(in), kNoThrow);
    if (got > 0) {
      const std::span<std::uint8_t> bytes(in.data(), got);
      // Behind the layer the filter reads the plaintext, and what it passes is encrypted again
      // where the client's stream stands: the very bytes that came, until a message is dropped.
      if (c->fromPeer) c->fromPeer->apply(bytes);
      out.clear();
      filter.feed(bytes, out);
      if (c->toClient) c->toClient->apply(out);
      if (!out.empty()) {
        auto [e, n] = co_await asio::async_write(c->client, asio::buffer(out), kNoThrow);
        if (e) break;
      }
    }
    if (error) break;
  }
  c->shut();
}

asio::awaitable<void> Gate::pumpToPeer(std::shared_ptr<Connection> c) {
  std::vector<std::uint8_t> buffer(options_.relayBuffer);
  for (;;) {
    auto [error, got] = co_await c->client.async_read_some(asio::buffer(buffer), kNoThrow);
    if (got > 0) {
      auto [e, n] = co_await asio::async_write(c->peer, asio::buffer(buffer.data(), got), kNoThrow);
      if (e) break;
    }
    if (error) break;
  }
  c->shut();
}

void Gate::stop(std::function<void()> done) {
  if (stopping_) return;
  stopping_ = true;
  std::error_code ignored;
  acceptor_.close(ignored);
  asio::co_spawn(io_, drainAndStop(std::move(done)), asio::detached);
}

asio::awaitable<void> Gate::drainAndStop(std::function<void()> done) {
  asio::steady_timer poll(io_);
  const auto giveUp = std::chrono::steady_clock::now() + options_.drainTime;
  while (open_ > 0 && std::chrono::steady_clock::now() < giveUp) {
    poll.expires_after(kDrainPoll);
    co_await poll.async_wait(kNoThrow);
  }
  for (Connection* c : connections_) {
    c->cut = true;
    c->shut();
  }
  while (open_ > 0) {
    poll.expires_after(kDrainPoll);
    co_await poll.async_wait(kNoThrow);
  }
  banSaveError_ = bans_.close();
  if (!banSaveError_.empty()) out_("the bans could not be saved: " + banSaveError_);
  done();
}

}  // namespace quorvex::ed2k::gate
