// SPDX-FileCopyrightText: 2027 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "gate/connection.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <memory>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "gate/tcp_state.h"
#include "gate/transparent.h"

namespace quorvex::ed2k::gate {

namespace {

using namespace asio::experimental::awaitable_operators;
using net::tcp;
using Clock = Connection::Clock;

// How often a relay looks whether it has been idle too long, or its peer has finished.
constexpr auto kWatchTick = std::chrono::seconds(1);
// A connection that goes on dropping messages says so at most this often; at its end in any case.
constexpr auto kDroppedLineEvery = std::chrono::seconds(60);
// The gate's answer to an obfuscated peer carries up to this much padding, as a client's does.
constexpr std::size_t kMostAnswerPadding = 15;

// Returns when `until` has come: the other side of a race with the work it bounds, which the race
// cancels then.
asio::awaitable<void> deadline(Clock::time_point until) {
  net::Timer timer(co_await asio::this_coro::executor, until);
  co_await timer.async_wait();
}

// Connects the open `socket` to `to`: the connect started at once and its end awaited as the
// socket becoming writable, then read from SO_ERROR. (Asio's own connect makes a poll() of its own
// after the wait as well.)
asio::awaitable<std::error_code> connect(net::Socket& socket, const tcp::endpoint& to) {
  std::error_code ec;
  socket.native_non_blocking(true, ec);  // what Asio's first asynchronous operation would do
  if (ec) co_return ec;
  if (::connect(socket.native_handle(), to.data(), static_cast<socklen_t>(to.size())) == 0) co_return ec;
  if (errno != EINPROGRESS) co_return std::error_code(errno, asio::error::get_system_category());
  auto [waited] = co_await socket.async_wait(tcp::socket::wait_write);
  if (waited) co_return waited;
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
  co_return std::error_code(error, asio::error::get_system_category());
}

// Random padding for the gate's answer: its length and its bytes, as a client picks them.
std::vector<std::uint8_t> answerPadding() {
  thread_local std::minstd_rand random(std::random_device{}());
  std::vector<std::uint8_t> padding(random() % (kMostAnswerPadding + 1));
  for (std::uint8_t& byte : padding) byte = static_cast<std::uint8_t>(random());
  return padding;
}

// The address a connection came from as the bans, the allow list and the slots know it.
PeerKey keyOf(const asio::ip::address& from) {
  const asio::ip::address address = net::unmapped(from);
  if (address.is_v4()) return mappedAddressKey(address.to_v4().to_bytes());
  return address.to_v6().to_bytes();
}

// One read of what the socket has, without waiting: `got` bytes, or the end of the stream, an
// error, or would_block when nothing is there. The socket is non-blocking since its first
// asynchronous operation.
std::error_code receive(net::Socket& from, std::uint8_t* into, std::size_t room, std::size_t& got) {
  got = 0;
  if (!from.is_open()) return asio::error::bad_descriptor;
  if (!from.native_non_blocking()) {
    std::error_code ec;
    from.native_non_blocking(true, ec);
    if (ec) return ec;
  }
  for (;;) {
    const ssize_t n = ::recv(from.native_handle(), into, room, 0);
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      return {};
    }
    if (n == 0) return asio::error::eof;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return asio::error::would_block;
    return {errno, asio::error::get_system_category()};
  }
}

Ruling refusal(std::string_view reason, Action action = Action::Refused) {
  return {action, reason, {}, {}, false, 1, nullptr};
}

}  // namespace

asio::awaitable<void> LoopConnections::allEnded() {
  while (!open_.empty()) {
    emptied_.expires_at(Clock::time_point::max());
    co_await emptied_.async_wait();
    // Awaited in a statement of its own: GCC 12 resumes this coroutine at no suspension point
    // when it is awaited inside the condition of the `if`.
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return;
  }
}

void LoopConnections::remove(Connection* c) {
  open_.erase(c);
  if (open_.empty()) emptied_.cancel();
}

asio::awaitable<void> serveConnection(const ConnectionContext& gate, LoopConnections& loop, net::Socket peer,
                                      tcp::endpoint from) {
  Connection connection(gate, loop, std::move(peer), from);
  co_await connection.serve();
}

Connection::Connection(const ConnectionContext& gate, LoopConnections& loop, net::Socket peer,
                       const tcp::endpoint& from)
    : gate_(gate),
      loop_(loop),
      peer_(std::move(peer)),
      client_(peer_.get_executor()),
      from_(from),
      address_(keyOf(from.address())),
      peerText_(net::endpointText(from)) {
  loop_.add(this);
}

Connection::~Connection() { loop_.remove(this); }

// The whole life of the connection: the opening read and judged before the client hears of the
// peer, what the gate rules recorded once, then the relay.
asio::awaitable<void> Connection::serve() {
  if (admit()) co_await openWithinDeadline();
  if (ruling_.admits()) {
    if (const std::string_view failed = co_await reachClient(); !failed.empty()) {
      ruling_ = std::move(ruling_).refused(cutForStop_ ? reasons::kShuttingDown : failed);
    }
  }
  const bool admitted = ruling_.admits();
  record(std::exchange(ruling_, Ruling()));
  if (admitted) {
    relaying_ = true;
    co_await relay();
  }
  shut();
  if (dropped_ > 0) recordDropped();
}

// Counted open, in all and from its address, until both sides are closed; a banned address goes
// no further. Answers whether the peer may go on (else the refusal is the ruling).
bool Connection::admit() {
  Slots::Answer room{};
  slot_ = gate_.slots.take(address_, room);
  if (room != Slots::Answer::Taken) {
    ruling_ = refusal(room == Slots::Answer::Full ? reasons::kConnectionLimit : reasons::kAddressLimit);
    return false;
  }
  if (gate_.bans.addressBanned(address_, WallClock::now()) && !gate_.options.allow.allowsAddress(address_)) {
    ruling_ = refusal(reasons::kBannedAddress, Action::RefusedBanned);
    return false;
  }
  return true;
}

// The whole opening within the hello deadline: when it comes first, whatever step the opening is
// at is cancelled and the peer refused.
asio::awaitable<void> Connection::openWithinDeadline() {
  const auto raced = co_await (open() || deadline(Clock::now() + gate_.options.helloDeadline));
  if (raced.index() == 1) ruling_ = refusal(reasons::kDeadline);
}

// Reads the first packet and judges it. One that is not in the clear is read behind the layer
// when the gate has the client's hash; otherwise `--obfuscated` decides.
asio::awaitable<void> Connection::open() {
  opening_ = co_await readOpening(peer_, gate_.options.maxHello);
  if (opening_.kind != Opening::Kind::Obfuscated) {
    ruling_ = judgeOpening();
  } else if (gate_.options.clientHash) {
    co_await openBehindTheLayer();
  } else {
    ruling_ = unreadable();
  }
}

// The peer that asked for the layer sends its half and waits for the client's: the gate answers
// in the client's place, then reads the hello through the peer's stream and judges it as a clear
// one. The peer's half waits in the layer for the client.
asio::awaitable<void> Connection::openBehindTheLayer() {
  layer_ = std::make_unique<Layer>(*gate_.options.clientHash);
  Layer& layer = *layer_;
  std::vector<std::uint8_t> wire = std::move(opening_.wire);
  opening_ = Opening();
  const obfuscation::Status status = co_await readPeerHalf(peer_, wire, layer.half);
  if (status == obfuscation::Status::NeedMore) {
    ruling_ = refusal(closedReason());
    co_return;
  }
  if (status != obfuscation::Status::Ok) {  // keyed with another client's hash: not readable here
    layer_.reset();
    opening_.kind = Opening::Kind::Obfuscated;
    opening_.wire = std::move(wire);
    ruling_ = unreadable();
    co_return;
  }
  // A peer that did not wait for the answer may have sent more behind its half.
  const auto halfEnd = wire.begin() + static_cast<std::ptrdiff_t>(layer.half.length());
  const std::vector<std::uint8_t> early(halfEnd, wire.end());
  wire.erase(halfEnd, wire.end());
  layer.handshake = std::move(wire);

  layer.answer.emplace(layer.half, answerPadding());
  const std::span<const std::uint8_t> answer = layer.answer->bytes();
  auto [error, written] = co_await asio::async_write(peer_, asio::buffer(answer.data(), answer.size()));
  if (error) {
    ruling_ = refusal(closedReason());
    co_return;
  }

  // Two copies of the peer's stream where the hello begins: one reads on, the other stays where
  // the client's stream stands.
  layer.fromPeer.emplace(layer.half.peerStream());
  layer.toClient.emplace(layer.half.peerStream());
  opening_ = co_await readOpening(peer_, gate_.options.maxHello, &*layer.fromPeer, early);
  ruling_ = judgeOpening();
}

// A stream the gate cannot read: passed unjudged, or refused with --obfuscated refuse.
Ruling Connection::unreadable() const {
  if (gate_.options.obfuscated == ObfuscatedStreams::Refuse) return refusal(reasons::kObfuscated);
  return refusal(reasons::kObfuscated, Action::NotJudged);
}

// The one judgement of a connection's first packet.
Ruling Connection::judgeOpening() {
  switch (opening_.kind) {
    case Opening::Kind::Closed:
      return refusal(closedReason());
    case Opening::Kind::TooLarge:
      return refusal(reasons::kTooLarge);
    case Opening::Kind::Malformed:
    case Opening::Kind::Obfuscated:
      return refusal(reasons::kMalformed);
    case Opening::Kind::Packet:
      break;
  }
  if (!opening_.packet.is(Protocol::Ed2k, Opcode::Hello)) return refusal(reasons::kMalformed);
  return judgeHello(opening_.packet);
}

// A hello, the first or one on a relayed stream: decoded and judged, the same each time.
Ruling Connection::judgeHello(const Packet& packet) {
  Ruling ruling;
  PeerRecord& record = ruling.record.emplace();
  if (decodeHello(packet, record) != DecodeStatus::Ok || !record.hash) return refusal(reasons::kMalformed);
  const AllowList& allow = gate_.options.allow;
  const bool allowed = allow.allowsAddress(address_) || allow.allowsHash(*record.hash);
  // A peer chooses its hash: one it says is banned only where hashes are banned at all.
  if (!allowed && gate_.options.banHash && gate_.bans.hashBanned(*record.hash, WallClock::now())) {
    ruling.action = Action::RefusedBanned;
    ruling.reason = reasons::kBannedHash;
    return ruling;
  }
  const Clock::time_point judging = Clock::now();
  Judgement judgement = gate::judgeHello(record, gate_.options.check, gate_.options.policy);
  if (gate_.options.metrics != nullptr) gate_.options.metrics->judged(Clock::now() - judging);
  ruling.answers = std::move(judgement.answers);
  ruling.ban = judgement.banned != nullptr && !allowed;
  ruling.banLabel = judgement.banned;
  ruling.action = allowed ? Action::Allowed : ruling.ban ? Action::Refused : Action::Forwarded;
  return ruling;
}

// Connects to the client and, behind the layer, passes the peer's half on and takes the client's
// answer, all within one deadline. Returns "" or why the client could not be reached.
asio::awaitable<std::string_view> Connection::reachClient() {
  std::error_code ec;
  const tcp::endpoint& forward = gate_.options.forward;
  client_.open(forward.protocol(), ec);
  if (!ec && gate_.options.transparent) {
    if (!setTransparent(client_.native_handle(), forward.protocol() == tcp::v6())) {
      ec = std::error_code(errno, std::system_category());
    }
    if (!ec) client_.set_option(tcp::socket::reuse_address(true), ec);
    if (!ec) client_.bind(tcp::endpoint(from_.address(), 0), ec);
  }
  if (ec) co_return reasons::kClientUnreachable;
  // The step the deadline would find the connection at says why it failed.
  std::string_view failed = reasons::kClientUnreachable;
  co_await (connectToClient(failed) || deadline(Clock::now() + gate_.options.helloDeadline));
  co_return failed;
}

// The steps of reachClient(): `failed` is why the client is not reached if the connection ends
// at the present step, and "" once it is.
asio::awaitable<void> Connection::connectToClient(std::string_view& failed) {
  if (co_await connect(client_, gate_.options.forward)) co_return;
  if (!layer_) {
    failed = {};
    co_return;
  }
  Layer& layer = *layer_;
  auto [error, written] = co_await asio::async_write(client_, asio::buffer(layer.handshake));
  if (error) co_return;
  failed = reasons::kClientHandshake;
  obfuscation::ClientHalf answer(layer.half.clientStream());
  if (co_await readClientHalf(client_, answer) != obfuscation::Status::Ok) co_return;
  layer.fromClient.emplace(answer.stream());
  layer.handshake = {};
  failed = {};
}

// Both directions at once; the watch beside them is a timer of the connection's own, which costs
// an idle relay no coroutine of its own, and ends the relay by closing both sides.
asio::awaitable<void> Connection::relay() {
  watchTimer_.emplace(peer_.get_executor());
  watchAlive_ = std::make_shared<bool>(true);
  watch();
  co_await (toClient() && toPeer());
  watchTimer_->cancel();
  watchAlive_.reset();  // a tick the timer had already queued finds the relay gone
}

// The peer's side to the client: the opening as it came, then everything after it through the
// chat filter. Behind the layer the filter reads the plaintext, and what it passes is encrypted
// again where the client's stream stands: the very bytes that came, until a message is dropped.
asio::awaitable<void> Connection::toClient() {
  const bool opaque = opening_.kind != Opening::Kind::Packet;
  const std::size_t head = opaque ? opening_.wire.size() : opening_.packetSize;
  writingToClient_ = true;
  auto [error, written] = co_await asio::async_write(client_, asio::buffer(opening_.wire.data(), head));
  writingToClient_ = false;
  if (error) {
    shut();
    co_return;
  }
  relayed(metrics::Direction::ToClient, head);
  Layer* layer = layer_.get();
  if (layer != nullptr) layer->toClient->skip(head);
  // What the peer sent behind its first packet: plaintext behind the layer.
  const std::vector<std::uint8_t>& read = layer != nullptr ? opening_.clear : opening_.wire;
  std::vector<std::uint8_t> behind(read.begin() + static_cast<std::ptrdiff_t>(std::min(head, read.size())), read.end());
  opening_ = Opening();  // the relay's buffers take the place of the opening's

  PacketFilter filter([this](const Packet& packet) { return judgeOnTheWay(packet); }, opaque);
  const std::size_t room = gate_.options.relayBuffer;
  RelayBuffers& buffers = loop_.buffers_;
  // What passes is the loop's, lent while bytes wait in it. A long hello held for a moment grows
  // it; the usual room is a block and a chat message.
  Inflow in;
  RelayBuffers::Block passed;
  const std::size_t output = std::max(room, behind.size()) + kHeaderSize + PacketFilter::kMaxHeldChat;
  std::span<std::uint8_t> bytes(behind);
  for (;;) {
    if (passed.capacity() == 0) passed = buffers.takeOutput(output);
    passed.clear();
    filter.feed(bytes, passed);
    if (layer != nullptr) layer->toClient->apply(passed);
    bool unwritten = false;  // the client did not take what passed
    if (!passed.empty()) {
      writingToClient_ = true;
      std::tie(error, written) = co_await asio::async_write(client_, asio::buffer(passed));
      writingToClient_ = false;
      unwritten = static_cast<bool>(error);
      if (!unwritten) relayed(metrics::Direction::ToClient, written);
    }
    // A hello that refuses the peer after all, or one too long to judge: what came before it has
    // gone on (or the client is gone), and the ruling is recorded either way.
    if (filter.ended()) {
      buffers.giveRoom(in.block);
      buffers.giveOutput(passed);
      toClientDone_ = true;
      endRelay(filter.endedTooLong() ? refusal(reasons::kTooLarge) : std::exchange(ruling_, Ruling()));
      co_return;
    }
    if (unwritten) break;
    if (!behind.empty()) behind = {};
    error = co_await readSome(peer_, in, room, passed);
    if (error) break;
    lastActivity_ = Clock::now();
    bytes = in.bytes;
    if (layer != nullptr) layer->fromPeer->apply(bytes);
  }
  buffers.giveRoom(in.block);
  buffers.giveOutput(passed);
  toClientDone_ = true;
  ended(client_, error);
}

// What the relay does with a packet it held: a chat message that the library calls spam is
// dropped and counted; a hello is judged as the first one was, and one that refuses the peer
// ends the relay once what came before it has gone on, banned as at the start.
PacketFilter::Verdict Connection::judgeOnTheWay(const Packet& packet) {
  if (packet.is(Protocol::Ed2k, Opcode::ChatMessage)) {
    PeerRecord chat;
    if (decodeChat(packet, chat) != DecodeStatus::Ok || chat.messages.empty()) return PacketFilter::Verdict::Pass;
    const ExportAnswer answer = judgeMessage(chat.messages.back());
    if (answer.label == nullptr) return PacketFilter::Verdict::Pass;
    if (dropped_++ == 0) droppedAnswer_ = answer;
    if (Clock::now() - droppedSince_ >= kDroppedLineEvery) recordDropped();
    return PacketFilter::Verdict::Drop;
  }
  Ruling ruling = judgeHello(packet);
  if (ruling.admits()) return PacketFilter::Verdict::Pass;
  ruling_ = std::move(ruling);
  return PacketFilter::Verdict::End;
}

// The client's side to the peer, as it comes; behind the layer decrypted with the client's stream
// and encrypted with the one the peer expects after the gate's answer.
asio::awaitable<void> Connection::toPeer() {
  const std::size_t room = gate_.options.relayBuffer;
  Inflow in;
  RelayBuffers::Block none;
  std::error_code error;
  for (;;) {
    error = co_await readSome(client_, in, room, none);
    if (error) break;
    lastActivity_ = Clock::now();
    if (layer_) {
      layer_->fromClient->apply(in.bytes);
      layer_->answer->stream().apply(in.bytes);
    }
    auto [failed, n] = co_await asio::async_write(peer_, asio::buffer(in.bytes.data(), in.bytes.size()));
    relayed(metrics::Direction::ToPeer, n);
    if (failed) {
      error = failed;
      break;
    }
  }
  loop_.buffers_.giveRoom(in.block);
  toPeerDone_ = true;
  ended(peer_, error);
}

// Reads what `from` has next into `in.bytes`, or answers the end of the stream or an error. The
// relay waits for bytes with a read into its own few bytes, as Asio reads (at once when bytes are
// there, else when the socket is readable), holding none of the loop's room; only when that fills
// does it take a block of the loop's and read the rest into it without waiting. A block that a read
// filled is kept for the next read, which tries it first: a stream in full flow goes from block to
// block. Before the wait, the relay gives back its blocks (and `alsoHeld`).
asio::awaitable<std::error_code> Connection::readSome(net::Socket& from, Inflow& in, std::size_t room,
                                                      RelayBuffers::Block& alsoHeld) {
  RelayBuffers& buffers = loop_.buffers_;
  in.bytes = {};
  if (in.pending) co_return std::exchange(in.pending, {});
  if (in.streaming) {
    in.streaming = false;
    std::size_t got = 0;
    const std::error_code error = receive(from, in.block.data(), room, got);
    if (got > 0) {
      in.streaming = got == room;
      in.bytes = std::span<std::uint8_t>(in.block.data(), got);
      co_return std::error_code();
    }
    if (error != asio::error::would_block) co_return error;
  }
  buffers.giveRoom(in.block);
  buffers.giveOutput(alsoHeld);
  auto [error, got] = co_await from.async_read_some(asio::buffer(in.first));
  if (got == 0) co_return error ? error : asio::error::eof;
  if (got < in.first.size()) {
    in.bytes = std::span<std::uint8_t>(in.first.data(), got);
    co_return std::error_code();
  }
  // More may be waiting: the rest goes into a block, behind the bytes read so far.
  in.block = buffers.takeRoom(room);
  std::copy(in.first.begin(), in.first.end(), in.block.begin());
  std::size_t more = 0;
  const std::error_code after = receive(from, in.block.data() + got, room - got, more);
  if (after && after != asio::error::would_block) in.pending = after;  // told on the next read
  got += more;
  in.streaming = got == room;
  in.bytes = std::span<std::uint8_t>(in.block.data(), got);
  co_return std::error_code();
}

// Beside a relay, once a second: ends it when nothing went either way for the idle time, and once
// the peer has finished sending (its end has come, whether or not the gate has read up to it)
// gives the peer's last bytes the drain time to reach a client that does not read them. Ending
// closes both sides, which ends the relay.
void Connection::watch() {
  const GateOptions& options = gate_.options;
  const Clock::time_point now = Clock::now();
  if (now - lastActivity_ >= options.idleTime) {
    shut();
    return;
  }
  // While the peer's side is read, its end shows there as the end of the stream; the kernel is
  // asked only while that side waits for the client to take what came.
  if (!drainUntil_ && (toClientDone_ || (writingToClient_ && otherEndFinishedSending(peer_.native_handle())))) {
    drainUntil_ = now + options.drainTime;
  }
  if (drainUntil_ && !delivered_ && now >= *drainUntil_) {
    // Bytes still on the gate's side, in its buffer or the kernel's, that the client does not take.
    if (!toClientDone_ || unsentBytes(client_.native_handle()) > 0) {
      // Closed as it is, not after the bytes it holds, which the client would never take.
      std::error_code ignored;
      client_.set_option(asio::socket_base::linger(true, 0), ignored);
      shut();
      return;
    }
    delivered_ = true;
  }
  Clock::time_point next = std::min(lastActivity_ + options.idleTime, now + kWatchTick);
  if (drainUntil_ && !delivered_) next = std::min(next, *drainUntil_);
  watchTimer_->expires_at(next);
  watchTimer_->async_wait([this, alive = std::weak_ptr<bool>(watchAlive_)](std::error_code ec) {
    if (!ec && !alive.expired()) watch();
  });
}

// The relay ends on a ruling of its own (a flagged hello on the stream, one too long to judge, a
// ban of the peer's address): said and banned as at the start, and both sides closed.
void Connection::endRelay(Ruling ruling) {
  relaying_ = false;
  record(std::move(ruling));
  shut();
}

void Connection::endIfFrom(const PeerKey& address) {
  if (relaying_ && address_ == address) endRelay(refusal(reasons::kBannedAddress, Action::RefusedBanned));
}

void Connection::cutForStop() {
  cutForStop_ = true;
  shut();
}

// One line for the messages the connection has dropped since the last such line.
void Connection::recordDropped() {
  record({Action::MessageDropped, {}, {}, {droppedAnswer_}, false, dropped_, nullptr});
  dropped_ = 0;
  droppedSince_ = Clock::now();
}

// The one place a decision is logged, counted and a ban made.
void Connection::record(Ruling ruling) {
  if (ruling.record) {
    hash_ = ruling.record->hash;
    name_ = ruling.record->name;
  }
  const GateOptions& options = gate_.options;
  if (ruling.ban) {
    gate_.bans.ban(address_, options.banHash ? hash_ : std::nullopt, WallClock::now() + options.banTime,
                   ruling.banLabel ? labelText(ruling.banLabel) : std::string());
  }
  Decision d;
  d.time = std::chrono::system_clock::now();
  d.peer = peerText_;
  d.hash = hash_;
  d.name = name_;
  d.verdicts = std::move(ruling.answers);
  d.action = ruling.action;
  d.reason = ruling.reason;
  d.count = ruling.count;
  counted(d);
  // A refusal before any hello was judged says nothing new when the same address had it a
  // moment ago: it is counted into a later line.
  const bool unjudged = !ruling.record && (ruling.action == Action::Refused || ruling.action == Action::RefusedBanned);
  if (unjudged && !gate_.refusals.first(d, address_, Clock::now())) return;
  gate_.log.write(d);
}

// For --metrics: every decision once, also those the log coalesces.
void Connection::counted(const Decision& d) const {
  if (gate_.options.metrics == nullptr) return;
  std::array<const char16_t*, 8> labels{};
  std::size_t n = 0;
  for (const ExportAnswer& answer : d.verdicts) {
    if (answer.label != nullptr && n < labels.size()) labels[n++] = answer.label;
  }
  gate_.options.metrics->decision(describe(d.action), d.reason, std::span(labels.data(), n), d.count);
}

void Connection::relayed(metrics::Direction direction, std::size_t bytes) const {
  if (gate_.options.metrics != nullptr) gate_.options.metrics->relayed(direction, bytes);
}

void Connection::shut() {
  std::error_code ignored;
  peer_.close(ignored);
  client_.close(ignored);
}

// The end of one side's stream is passed on to the other as an end of stream, after the bytes
// still on their way, and the other direction goes on; anything else ends both. (Closing a socket
// that still has bytes to read resets it, and the kernel drops what it has not sent yet.)
void Connection::ended(net::Socket& to, const std::error_code& why) {
  std::error_code ignored;
  if (why == asio::error::eof) {
    // When the other direction has ended too, both sides are closed next, which ends the stream
    // all the same.
    const bool otherOver = &to == &client_ ? toPeerDone_ : toClientDone_;
    if (!otherOver) to.shutdown(tcp::socket::shutdown_send, ignored);
  } else {
    shut();
  }
}

// A peer that left, or a connection the stopping gate cut, before its opening was whole.
std::string_view Connection::closedReason() const { return cutForStop_ ? reasons::kShuttingDown : reasons::kClosed; }

}  // namespace quorvex::ed2k::gate
