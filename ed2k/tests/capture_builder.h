// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Writes small pcap files of TCP connections for the capture tests (libtins builds and
// serialises the frames, libpcap writes the file).
#ifndef QUORVEX_ED2K_TESTS_CAPTURE_BUILDER_H
#define QUORVEX_ED2K_TESTS_CAPTURE_BUILDER_H

#include <sys/time.h>
#include <tins/ethernetII.h>
#include <tins/ip.h>
#include <tins/ipv6.h>
#include <tins/packet.h>
#include <tins/packet_writer.h>
#include <tins/rawpdu.h>
#include <tins/tcp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "packet_builder.h"
#include "protocol/stream_decoder.h"

namespace quorvex::ed2k::test {

class CaptureWriter {
 public:
  explicit CaptureWriter(const std::string& path) : writer_(path, Tins::DataLinkType<Tins::EthernetII>()) {}

  // One TCP connection; segments are written when asked, in any order.
  class Connection {
   public:
    Connection(CaptureWriter& out, std::string client, std::uint16_t clientPort, std::string server,
               std::uint16_t serverPort)
        : out_(out), client_(std::move(client)), server_(std::move(server)), ports_{clientPort, serverPort} {}

    void handshake() {
      send(Side::Client, Tins::TCP::SYN, 0, {});
      send(Side::Server, Tins::TCP::SYN | Tins::TCP::ACK, 0, {});
      send(Side::Client, Tins::TCP::ACK, 1, {});
    }
    // A whole connection in which only the client sends, in one segment.
    void clientSends(const Bytes& bytes) {
      handshake();
      segment(Side::Client, 0, bytes);
      close(static_cast<std::uint32_t>(bytes.size()), 0);
    }
    // `offset` counts payload bytes from the start of that side's stream.
    void segment(Side side, std::uint32_t offset, const Bytes& bytes) {
      send(side, Tins::TCP::ACK | Tins::TCP::PSH, offset + 1, bytes);
    }
    // An acknowledgement without data, as a keep-alive sends it.
    void ack(Side side, std::uint32_t offset) { send(side, Tins::TCP::ACK, offset + 1, {}); }
    void close(std::uint32_t clientLength, std::uint32_t serverLength) {
      send(Side::Client, Tins::TCP::FIN | Tins::TCP::ACK, clientLength + 1, {});
      send(Side::Server, Tins::TCP::FIN | Tins::TCP::ACK, serverLength + 1, {});
      send(Side::Client, Tins::TCP::ACK, clientLength + 2, {});
    }

   private:
    static constexpr std::uint32_t kIsn[2] = {1000, 500000};
    void send(Side side, std::uint16_t flags, std::uint32_t offset, const Bytes& payload) {
      const bool fromClient = side == Side::Client;
      Tins::TCP tcp(fromClient ? ports_[1] : ports_[0], fromClient ? ports_[0] : ports_[1]);
      tcp.flags(static_cast<Tins::small_uint<12>>(flags));
      tcp.seq(kIsn[fromClient ? 0 : 1] + offset);
      if ((flags & Tins::TCP::ACK) != 0) tcp.ack_seq(kIsn[fromClient ? 1 : 0] + 1);
      const std::string& from = fromClient ? client_ : server_;
      const std::string& to = fromClient ? server_ : client_;
      if (from.find(':') != std::string::npos) {
        Tins::EthernetII frame = Tins::EthernetII() / Tins::IPv6(to, from) / tcp;
        if (!payload.empty()) frame /= Tins::RawPDU(payload.data(), static_cast<std::uint32_t>(payload.size()));
        out_.write(frame);
      } else {
        Tins::EthernetII frame = Tins::EthernetII() / Tins::IP(to, from) / tcp;
        if (!payload.empty()) frame /= Tins::RawPDU(payload.data(), static_cast<std::uint32_t>(payload.size()));
        out_.write(frame);
      }
    }

    CaptureWriter& out_;
    std::string client_;
    std::string server_;
    std::uint16_t ports_[2];
  };

  void write(Tins::PDU& pdu) {
    timeval tv{};
    tv.tv_sec = 1'766'595'600 + paused_;  // 2025-12-24T17:00:00Z
    tv.tv_usec = static_cast<suseconds_t>(++frames_ * 1000);
    Tins::Packet packet(pdu, Tins::Timestamp(tv));
    writer_.write(packet);
  }

  // The next frames come that many seconds later.
  void pause(long seconds) { paused_ += seconds; }

 private:
  Tins::PacketWriter writer_;
  long frames_ = 0;
  long paused_ = 0;
};

}  // namespace quorvex::ed2k::test

#endif  // QUORVEX_ED2K_TESTS_CAPTURE_BUILDER_H
