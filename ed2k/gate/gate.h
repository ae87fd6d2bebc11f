// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The gatekeeper: stands in front of an ed2k client's TCP port, judges every peer that connects
// from its hello, forwards the peers it lets in to the client byte for byte and refuses the
// others. A refused peer never reaches the client: behind the obfuscation layer the gate answers
// the handshake itself, in the client's place, and reads the hello before it connects.
//
// Each connection is a coroutine, never a thread of its own. With `threads` above 1 the gate runs
// that many event loops, the first on the io_context it is given, the others on threads of its
// own, each accepting on the same listening socket.
#ifndef QUORVEX_ED2K_GATE_GATE_H
#define QUORVEX_ED2K_GATE_GATE_H

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gate/allow_list.h"
#include "gate/ban_store.h"
#include "gate/decision_log.h"
#include "gate/judging.h"
#include "metrics/gate_metrics.h"
#include "protocol/failure.h"
#include "protocol/framing.h"
#include "protocol/obfuscation.h"

namespace quorvex::ed2k::gate {

enum class ObfuscatedStreams { Forward, Refuse };

struct GateOptions {
  asio::ip::tcp::endpoint listen;
  asio::ip::tcp::endpoint forward;
  // Connect to the client from the peer's own address (IP_TRANSPARENT).
  bool transparent = false;
  Check check = Check::Soft;
  BanPolicy policy;
  std::chrono::seconds banTime{3600};
  std::filesystem::path banFile;  // empty: bans last until the gate stops
  // Bans held at most: when full, the ban closest to its end makes room.
  std::size_t maxBans = BanStore::kDefaultMaxBans;
  // Peers let in whatever their verdicts and bans, logged `allowed` with their verdicts.
  AllowList allow;
  // The protected client's user hash: streams obfuscated to it are judged behind the layer.
  // Without it, and for streams keyed with another hash, `obfuscated` decides.
  std::optional<obfuscation::UserHash> clientHash;
  ObfuscatedStreams obfuscated = ObfuscatedStreams::Forward;
  std::size_t maxConnections = 1024;
  // Open connections from one address at most: an ordinary client opens one or two to a peer.
  std::size_t maxPerAddress = 8;
  // A relay, or a stream passed unjudged, that carries nothing either way this long is closed.
  std::chrono::seconds idleTime{600};
  // Ban the user hash of a refused peer too. A peer says whatever hash it likes, so this lets
  // anyone have another peer's hash banned.
  bool banHash = false;
  // A hostile peer gets this long, and this much room, for its first packet; a client that
  // does not accept or does not answer the handshake gets as long.
  std::chrono::steady_clock::duration helloDeadline = std::chrono::seconds(10);
  std::size_t maxHello = FrameReader::kDefaultMaxPacket;
  // On stop, open relays get this long to finish.
  std::chrono::steady_clock::duration drainTime = std::chrono::seconds(5);
  // Each direction of a relay reads into a buffer of this size and waits for it to be written
  // before reading again, so a slow reader on either side holds the other back. It holds several
  // upload blocks (10,270 bytes each as a packet), so what the peer sent in one go reaches the
  // client in one write too: aMule's Asio socket can take a second arrival a few microseconds
  // behind the first for the peer's close, and then never reads that connection again.
  std::size_t relayBuffer = 65536;
  // New bans are appended to the ban file this long after they were given, together.
  std::chrono::steady_clock::duration banSaveDelay = std::chrono::seconds(1);
  // Event loops: 1 runs everything on the io_context given.
  unsigned threads = 1;
  // Counted for monitoring when given (it must outlive the gate); the gauges are the caller's.
  metrics::GateMetrics* metrics = nullptr;
  // Told of the address bans: those read from the ban file at start, then each new one.
  BanStore::Observer banObserver;
};

// Counters for the gate's decisions, by its actions and reasons.
std::unique_ptr<metrics::GateMetrics> makeGateMetrics();

// Why --transparent cannot work here, or "" when it can.
Failure checkTransparentAllowed();

// "IP:port", an IPv6 address in brackets, an IPv4-mapped one as IPv4.
std::string endpointText(const asio::ip::tcp::endpoint& e);

class Gate {
 public:
  // `out` gets the gate's own messages (start-up, a ban file's cut last line, failures to save);
  // it may be called from any of the gate's threads, never from two at once.
  Gate(asio::io_context& io, GateOptions options, DecisionLog& log, std::function<void(const std::string&)> out);
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Reads the ban file, checks --transparent and starts listening. Returns "" or why not.
  Failure start();

  // Stops accepting, lets open relays finish for up to drainTime, closes what is left, saves the
  // bans, then calls `done` on the io_context given. Call it on that io_context; destroy the gate
  // only after `done`.
  void stop(std::function<void()> done);

  asio::ip::tcp::endpoint localEndpoint() const;
  std::size_t openConnections() const;
  const BanStore& bans() const;
  // After the stop: "" when the bans were saved, or why not.
  const Failure& banSaveError() const;

  // Reopens the decision log (after it was rotated away) between two lines. Returns "" or what
  // failed.
  Failure reopenLog();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorvex::ed2k::gate

#endif  // QUORVEX_ED2K_GATE_GATE_H
