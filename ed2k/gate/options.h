// SPDX-FileCopyrightText: 2027 The Quorvex developers
// SPDX-License-Identifier: MIT
// What the gate is told to do: the options of `quorvex-ed2k gate`, each field's initial value its
// default. The gate and each of its connections read them; neither changes them.
#ifndef QUORVEX_ED2K_GATE_OPTIONS_H
#define QUORVEX_ED2K_GATE_OPTIONS_H

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>

#include "gate/allow_list.h"
#include "gate/ban_store.h"
#include "gate/judging.h"
#include "metrics/gate_metrics.h"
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
  std::size_t maxBans = BanTable::kDefaultMaxBans;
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
  // A hostile peer gets this long, and this much room, for its whole opening (the first packet,
  // and behind the obfuscation layer the handshake before it); a client that does not accept or
  // does not answer the handshake gets as long.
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
  BanObserver banObserver;
};

}  // namespace quorvex::ed2k::gate

#endif  // QUORVEX_ED2K_GATE_OPTIONS_H
