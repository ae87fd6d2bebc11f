// The gatekeeper: stands in front of an ed2k client's TCP port, judges every peer that connects
// from its hello, forwards the peers it lets in to the client byte for byte and refuses the
// others.
//
// Everything runs on the io_context it is given, normally on one thread: each connection is a
// coroutine, never a thread of its own.
#ifndef QUORVEX_ED2K_GATE_GATE_H
#define QUORVEX_ED2K_GATE_GATE_H

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "ban_store.h"
#include "decision_log.h"
#include "judging.h"
#include "opening.h"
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
  // The protected client's user hash: streams obfuscated to it are judged behind the layer.
  // Without it, and for streams keyed with another hash, `obfuscated` decides.
  std::optional<obfuscation::UserHash> clientHash;
  ObfuscatedStreams obfuscated = ObfuscatedStreams::Forward;
  std::size_t maxConnections = 1024;
  // A hostile peer gets this long, and this much room, for its first packet.
  std::chrono::steady_clock::duration helloDeadline = std::chrono::seconds(10);
  std::size_t maxHello = FrameReader::kDefaultMaxPacket;
  // On stop, open relays get this long to finish.
  std::chrono::steady_clock::duration drainTime = std::chrono::seconds(5);
  // Each direction of a relay reads into a buffer of this size and waits for it to be written
  // before reading again, so a slow reader on either side holds the other back.
  std::size_t relayBuffer = 8192;
  // New bans are appended to the ban file this long after they were given, together.
  std::chrono::steady_clock::duration banSaveDelay = std::chrono::seconds(1);
};

// Why the gate could not start, or "" when it is listening.
std::string checkTransparentAllowed();

// "IP:port", an IPv6 address in brackets, an IPv4-mapped one as IPv4.
std::string endpointText(const asio::ip::tcp::endpoint& e);

class Gate {
 public:
  // `out` gets the gate's own messages (start-up, damaged ban file, failures to save).
  Gate(asio::io_context& io, GateOptions options, DecisionLog& log, std::function<void(const std::string&)> out);
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Reads the ban file, checks --transparent and starts listening. Returns "" or why not.
  std::string start();

  // Stops accepting, lets open relays finish for up to drainTime, closes what is left, saves the
  // bans, then calls `done`.
  void stop(std::function<void()> done);
  // After the stop: "" when the bans were saved, or why not.
  const std::string& banSaveError() const noexcept { return banSaveError_; }

  asio::ip::tcp::endpoint localEndpoint() const;
  std::size_t openConnections() const noexcept { return open_; }
  const BanStore& bans() const noexcept { return bans_; }

 private:
  struct Connection;
  struct PeerPump;

  asio::awaitable<void> acceptLoop();
  asio::awaitable<void> serve(asio::ip::tcp::socket peer, asio::ip::tcp::endpoint remote);
  asio::awaitable<void> admit(std::shared_ptr<Connection> c, Opening opening, const PeerRecord* record,
                              std::vector<ExportAnswer> verdicts, Action action, std::string_view reason);
  // Logs the refusals; true when the peer's first packet is a hello that lets it in.
  bool letIn(Connection& c, const Opening& opening, const std::string& address, PeerRecord& record,
             Judgement& judgement);
  asio::awaitable<void> serveObfuscated(std::shared_ptr<Connection> c, Opening opening, std::string address);
  asio::awaitable<std::error_code> connectClient(std::shared_ptr<Connection> c);
  std::shared_ptr<PeerPump> startPumpToPeer(std::shared_ptr<Connection> c);
  asio::awaitable<void> relay(std::shared_ptr<Connection> c, std::shared_ptr<PeerPump> toPeer, bool opaque,
                              std::vector<std::uint8_t> behind);
  asio::awaitable<void> pumpToClient(std::shared_ptr<Connection> c, bool opaque, std::vector<std::uint8_t> behind);
  asio::awaitable<void> pumpToPeer(std::shared_ptr<Connection> c);
  asio::awaitable<void> drainAndStop(std::function<void()> done);
  void armWatchdog(const std::shared_ptr<Connection>& c);
  void decide(const Connection& c, const PeerRecord* record, std::vector<ExportAnswer> verdicts, Action action,
              std::string_view reason);
  void addBan(const Connection& c, const std::string& hash);

  asio::io_context& io_;
  GateOptions options_;
  DecisionLog& log_;
  std::function<void(const std::string&)> out_;
  asio::ip::tcp::acceptor acceptor_;
  BanStore bans_;
  std::string banSaveError_;
  bool stopping_ = false;
  std::size_t open_ = 0;
  std::unordered_set<Connection*> connections_;  // every open connection, for the stop
};

}  // namespace quorvex::ed2k::gate

#endif  // QUORVEX_ED2K_GATE_GATE_H
