// SPDX-FileCopyrightText: 2027 The Quorvex developers
// SPDX-License-Identifier: MIT
// One peer's connection, from its accept to its end. Its stages read top to bottom in
// connection.cpp:
//
//   admit   a slot among the open connections, in all and from the peer's address; a banned
//           address is refused here
//   open    the first packet read before the client hears of the peer (behind the obfuscation
//           layer the gate answers the handshake in the client's place), all of it within one
//           deadline
//   judge   the hello through the library's exports, as a host calls them
//   reach   the client connected (behind the layer, the peer's half passed on and its answer read)
//   relay   both directions at once, the peer's through the chat filter, until both have ended
//   record  what the gate ruled logged once, and the ban made with it
//
// A connection reaches the rest of the gate only through its ConnectionContext; the event loop it
// runs on knows it through LoopConnections.
#ifndef QUORVEX_ED2K_GATE_CONNECTION_H
#define QUORVEX_ED2K_GATE_CONNECTION_H

#include <array>
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "gate/ban_store.h"
#include "gate/decision_log.h"
#include "gate/opening.h"
#include "gate/options.h"
#include "gate/packet_filter.h"
#include "gate/peer_key.h"
#include "gate/refusals.h"
#include "gate/relay_buffers.h"
#include "gate/slots.h"
#include "net/sockets.h"

namespace quorvex::ed2k::gate {

// What a connection reaches of the gate: its options (the allow list and the counters among
// them), its bans, its room for connections, the counts of repeated refusals and the decision
// log. Every part may be used from any of the gate's threads.
struct ConnectionContext {
  const GateOptions& options;
  BanStore& bans;
  Slots& slots;
  Refusals& refusals;
  DecisionLog& log;
};

class Connection;

// The connections one event loop serves, each from its accept to its end. Touched only from that
// loop's thread.
class LoopConnections {
 public:
  explicit LoopConnections(asio::io_context& io) : emptied_(io) {}

  bool empty() const noexcept { return open_.empty(); }
  // Returns once no connection is left, or when cancelled.
  asio::awaitable<void> allEnded();
  // Calls `f(Connection&)` on each; `f` may end them, but not wait.
  template <typename F>
  void forEach(F f) const {
    for (Connection* c : open_) f(*c);
  }

 private:
  friend class Connection;
  void add(Connection* c) { open_.insert(c); }
  void remove(Connection* c);

  std::unordered_set<Connection*> open_;
  net::Timer emptied_;  // cancelled when the last connection ends
  RelayBuffers buffers_;
};

// Serves the peer that connected from `from` on `peer`, its whole life long.
asio::awaitable<void> serveConnection(const ConnectionContext& gate, LoopConnections& loop, net::Socket peer,
                                      net::tcp::endpoint from);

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

// What the gate rules for a connection, and why: recorded once.
struct Ruling {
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
  Ruling refused(std::string_view why) && {
    action = Action::Refused;
    reason = why;
    return std::move(*this);
  }
};

class Connection {
 public:
  using Clock = std::chrono::steady_clock;

  Connection(const ConnectionContext& gate, LoopConnections& loop, net::Socket peer, const net::tcp::endpoint& from);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The stages, top to bottom.
  asio::awaitable<void> serve();

  // The stopping gate ends the connection: both sides closed, an opening not yet read refused as
  // "shutting down".
  void cutForStop();
  // Ends the relay when it is from `address`, which was banned just now: recorded as refused for
  // the banned address.
  void endIfFrom(const PeerKey& address);

 private:
  bool admit();
  asio::awaitable<void> openWithinDeadline();
  asio::awaitable<void> open();
  asio::awaitable<void> openBehindTheLayer();
  Ruling unreadable() const;
  Ruling judgeOpening();
  Ruling judgeHello(const Packet& packet);
  asio::awaitable<std::string_view> reachClient();
  asio::awaitable<void> connectToClient(std::string_view& failed);
  asio::awaitable<void> relay();
  asio::awaitable<void> toClient();
  asio::awaitable<void> toPeer();
  // One direction's reading side of the relay: see readSome().
  struct Inflow {
    std::array<std::uint8_t, 256> first;  // the relay's own few bytes
    RelayBuffers::Block block;            // the loop's, while more than those wait
    bool streaming = false;               // the last read filled the block
    std::error_code pending;              // an error that came behind bytes, for the next read
    std::span<std::uint8_t> bytes;        // what the last read got
  };
  asio::awaitable<std::error_code> readSome(net::Socket& from, Inflow& in, std::size_t room,
                                            RelayBuffers::Block& alsoHeld);
  void watch();
  PacketFilter::Verdict judgeOnTheWay(const Packet& packet);
  void endRelay(Ruling ruling);
  void recordDropped();
  void record(Ruling ruling);
  void counted(const Decision& d) const;
  void relayed(metrics::Direction direction, std::size_t bytes) const;
  // Ends both sides: reads and writes in progress finish with an error.
  void shut();
  // One direction of the relay has ended with `why`.
  void ended(net::Socket& to, const std::error_code& why);
  std::string_view closedReason() const;

  const ConnectionContext& gate_;
  LoopConnections& loop_;
  // Its place among the open connections, held until both sides are closed: a peer that has gone
  // while the client keeps its side open still costs the gate two descriptors. Declared before the
  // sockets, so that they close before it is given back.
  Slots::Ticket slot_;
  net::Socket peer_;
  net::Socket client_;
  const net::tcp::endpoint from_;
  const PeerKey address_;
  const std::string peerText_;  // "IP:port", as the log names the peer
  // The hello's, once it is read: the lines of dropped messages carry them.
  std::optional<PeerKey> hash_;
  std::optional<std::u16string> name_;
  bool cutForStop_ = false;  // the stopping gate shut the connection
  bool relaying_ = false;    // let in and connected to the client
  // What goes to the client first if the peer is let in: the opening as it came (the peer's half
  // of the handshake, when the stream cannot be read here).
  Opening opening_;
  // When the gate reads behind the obfuscation layer; held apart, so that a clear connection
  // carries none of its room.
  std::unique_ptr<Layer> layer_;
  // The relay: when a byte last went either way, and whether the peer's side has ended.
  Clock::time_point lastActivity_ = Clock::now();
  bool toClientDone_ = false;
  bool toPeerDone_ = false;
  bool writingToClient_ = false;  // the peer's side waits for the client to take what came
  // The watch beside the relay: its timer, held weakly by each tick it queues; and once the peer
  // has finished sending, until when its last bytes may take to reach the client, and whether they
  // have.
  std::optional<asio::steady_timer> watchTimer_;
  std::shared_ptr<bool> watchAlive_;
  std::optional<Clock::time_point> drainUntil_;
  bool delivered_ = false;
  // What the gate rules, until it is recorded: on the opening, then on what ends the relay from
  // inside the chat filter (a flagged hello on the stream). Kept here rather than handed from one
  // stage to the next, so that no coroutine frame of a connection holds a copy.
  Ruling ruling_;
  // Messages dropped since the last line that said so, and the label of the first.
  std::uint64_t dropped_ = 0;
  ExportAnswer droppedAnswer_;
  Clock::time_point droppedSince_ = Clock::now();
};

}  // namespace quorvex::ed2k::gate

#endif  // QUORVEX_ED2K_GATE_CONNECTION_H
