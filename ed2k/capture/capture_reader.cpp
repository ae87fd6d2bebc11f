#include "capture/capture_reader.h"

#include <pcap/pcap.h>
#include <tins/ethernetII.h>
#include <tins/exceptions.h>
#include <tins/ip.h>
#include <tins/ipv6.h>
#include <tins/loopback.h>
#include <tins/packet.h>
#include <tins/sll.h>
#include <tins/tcp_ip/stream_follower.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "protocol/endpoint_text.h"
#include "protocol/obfuscated_stream.h"
#include "protocol/stream_decoder.h"

namespace quorvex::ed2k {

namespace {

using Tins::TCPIP::Stream;
using Tins::TCPIP::StreamFollower;

std::string endpointText(const Stream& stream, Side side) {
  const bool client = side == Side::Client;
  const std::uint16_t port = client ? stream.client_port() : stream.server_port();
  if (stream.is_v6())
    return ed2k::endpointText((client ? stream.client_addr_v6() : stream.server_addr_v6()).to_string(), port);
  // libtins formats an IPv4 address through a string stream; the address is held in network order.
  return ed2k::endpointText(client ? stream.client_addr_v4() : stream.server_addr_v4(), port);
}

// The link layer of a capture, as the PDU that libtins parses it into.
enum class Link { Ethernet, LinuxCooked, Loopback, RawIp };

std::optional<Link> linkOf(int datalink) {
  switch (datalink) {
    case DLT_EN10MB:
      return Link::Ethernet;
    case DLT_LINUX_SLL:
      return Link::LinuxCooked;
    case DLT_NULL:
    case DLT_LOOP:
      return Link::Loopback;
    case DLT_RAW:
#ifdef DLT_IPV4
    case DLT_IPV4:
    case DLT_IPV6:
#endif
      return Link::RawIp;
    default:
      return std::nullopt;
  }
}

std::unique_ptr<Tins::PDU> parse(Link link, const std::uint8_t* data, std::uint32_t size) {
  switch (link) {
    case Link::Ethernet:
      // Plain IPv4 and IPv6 frames start at their IP header, which saves libtins a layer per
      // packet; tagged and other frames go through its Ethernet parser.
      if (size > 14 && data[12] == 0x08 && data[13] == 0x00) return std::make_unique<Tins::IP>(data + 14, size - 14);
      if (size > 14 && data[12] == 0x86 && data[13] == 0xDD) return std::make_unique<Tins::IPv6>(data + 14, size - 14);
      return std::make_unique<Tins::EthernetII>(data, size);
    case Link::LinuxCooked:
      return std::make_unique<Tins::SLL>(data, size);
    case Link::Loopback:
      return std::make_unique<Tins::Loopback>(data, size);
    case Link::RawIp:
      if (size == 0) return nullptr;
      if ((data[0] >> 4) == 6) return std::make_unique<Tins::IPv6>(data, size);
      return std::make_unique<Tins::IP>(data, size);
  }
  return nullptr;
}

// One followed stream and what its decoder has seen.
struct OpenStream {
  OpenStream(std::string client, std::string server, std::size_t maxPacket, std::uint64_t streamNumber,
             std::string streamId, const std::optional<obfuscation::UserHash>& clientHash)
      : decoder(std::move(client), std::move(server), maxPacket),
        number(streamNumber),
        id(std::move(streamId)),
        layer(clientHash) {}
  StreamDecoder decoder;
  std::uint64_t number;
  std::string id;
  obfuscation::StreamDeobfuscator layer;
  bool payload = false;
  bool finished = false;
};

std::string packets(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " packet" : " packets"); }

class Reader {
 public:
  Reader(std::string_view name, const CaptureSinks& sinks, CaptureCounts& counts, std::size_t maxPacket,
         const std::optional<obfuscation::UserHash>& clientHash)
      : name_(name), sinks_(sinks), counts_(counts), maxPacket_(maxPacket), clientHash_(clientHash) {
    follower_.new_stream_callback([this](Stream& stream) { open(stream); });
    follower_.stream_termination_callback([this](Stream& stream, StreamFollower::TerminationReason reason) {
      if (reason == StreamFollower::BUFFERED_DATA || reason == StreamFollower::SACKED_SEGMENTS) {
        // The follower gave up waiting for a missing segment: the rest of the stream is lost.
        const auto found = open_.find(&stream);
        if (found != open_.end()) {
          fault(found->second->decoder.endpoint(Side::Client) + " \u2192 " +
                found->second->decoder.endpoint(Side::Server) +
                ": too much data after a missing segment, stream dropped");
        }
      }
      close(stream, StreamDecoder::End::CutOff);
    });
  }

  void packet(Link link, const pcap_pkthdr& header, const std::uint8_t* data) {
    ++counts_.packets;
    ++filePackets_;
    if (header.caplen < header.len) ++shortPackets_;
    now_ = static_cast<std::int64_t>(header.ts.tv_sec) * 1'000'000 + header.ts.tv_usec;
    try {
      std::unique_ptr<Tins::PDU> pdu = parse(link, data, header.caplen);
      if (!pdu) return;
      Tins::Packet packet(pdu.release(), Tins::Timestamp(header.ts), Tins::Packet::own_pdu());
      follower_.process_packet(packet);
    } catch (const Tins::malformed_packet&) {
      // Frames that are not IP or are cut inside a header carry no stream bytes.
      ++malformed_;
    } catch (const Tins::pdu_not_found&) {
    }
  }

  // Ends every stream still open, when the file ends.
  void finishAll() {
    // In the order the streams began, so that a file always reads the same.
    std::vector<OpenStream*> left;
    left.reserve(open_.size());
    for (auto& [key, stream] : open_) left.push_back(stream.get());
    std::sort(left.begin(), left.end(), [](const OpenStream* a, const OpenStream* b) { return a->number < b->number; });
    for (OpenStream* stream : left) finish(*stream, StreamDecoder::End::CutOff);
    open_.clear();
    if (shortPackets_ != 0) {
      fault(packets(shortPackets_) +
            " captured shorter than sent (the snapshot length); their streams may be incomplete");
    }
    if (malformed_ != 0) fault(packets(malformed_) + " not parsed as IP and TCP, skipped");
  }

  void fault(std::string_view text) {
    ++counts_.problems;
    std::string line(name_);
    line += ": ";
    line += text;
    if (sinks_.problem) sinks_.problem(line);
  }

  bool faulted() const noexcept { return counts_.problems != problemsAtStart_; }
  std::uint64_t filePackets() const noexcept { return filePackets_; }

 private:
  void open(Stream& stream) {
    ++streamCount_;
    auto owned = std::make_unique<OpenStream>(endpointText(stream, Side::Client), endpointText(stream, Side::Server),
                                              maxPacket_, streamCount_,
                                              std::string(name_) + "#" + std::to_string(streamCount_), clientHash_);
    // The follower calls a stream's callbacks only while it holds the stream, and every way it
    // lets one go (closed, dropped, timed out) passes through close() first: a plain pointer is
    // enough, and keeps each callback small enough for std::function to hold without allocating.
    OpenStream* state = owned.get();
    auto [entry, fresh] = open_.try_emplace(&stream);
    if (!fresh) finish(*entry->second, StreamDecoder::End::CutOff);
    entry->second = std::move(owned);
    stream.auto_cleanup_payloads(true);
    stream.client_data_callback([this, state](Stream& s) { deliver(*state, Side::Client, s.client_payload()); });
    stream.server_data_callback([this, state](Stream& s) { deliver(*state, Side::Server, s.server_payload()); });
    stream.stream_closed_callback([this](Stream& s) { close(s, StreamDecoder::End::Closed); });
  }

  void deliver(OpenStream& state, Side side, const Stream::payload_type& bytes) {
    state.payload = state.payload || !bytes.empty();
    state.decoder.data(side, state.layer.data(side, std::span<const std::uint8_t>(bytes.data(), bytes.size())), now_);
  }

  void close(Stream& stream, StreamDecoder::End end) {
    const auto found = open_.find(&stream);
    if (found == open_.end()) return;
    finish(*found->second, end);
    open_.erase(found);
  }

  void finish(OpenStream& state, StreamDecoder::End end) {
    if (state.finished) return;
    state.finished = true;
    lines_.clear();
    problems_.clear();
    state.decoder.data(Side::Client, state.layer.finish(Side::Client), now_);
    state.decoder.data(Side::Server, state.layer.finish(Side::Server), now_);
    const StreamKind kind = state.decoder.finish(lines_, problems_, state.id, end);
    if (state.payload) ++counts_.streams;
    switch (kind) {
      case StreamKind::Empty:
        break;
      case StreamKind::Ed2k:
        ++counts_.ed2k;
        if (state.layer.state() == obfuscation::StreamDeobfuscator::State::Deobfuscated) ++counts_.deobfuscated;
        break;
      case StreamKind::Server:
        ++counts_.servers;
        break;
      case StreamKind::Obfuscated:
        ++counts_.obfuscated;
        break;
      case StreamKind::Compressed:
        ++counts_.compressed;
        break;
      case StreamKind::Other:
        ++counts_.other;
        break;
    }
    if (kind == StreamKind::Obfuscated || kind == StreamKind::Compressed) {
      const std::string text = state.decoder.endpoint(Side::Client) + " \u2192 " +
                               state.decoder.endpoint(Side::Server) + ": " + std::string(describe(kind));
      if (sinks_.note) sinks_.note(text);
    }
    for (const std::string& problem : problems_) fault(problem);
    if (!lines_.empty()) {
      std::size_t begin = 0;
      while (begin < lines_.size()) {
        const std::size_t next = lines_.find('\n', begin) + 1;
        ++counts_.records;
        if (sinks_.record) sinks_.record(std::string_view(lines_).substr(begin, next - begin));
        begin = next;
      }
    }
  }

  std::string_view name_;
  const CaptureSinks& sinks_;
  CaptureCounts& counts_;
  std::uint64_t problemsAtStart_ = counts_.problems;
  std::size_t maxPacket_;
  std::optional<obfuscation::UserHash> clientHash_;
  StreamFollower follower_;
  std::unordered_map<const Stream*, std::unique_ptr<OpenStream>> open_;
  std::int64_t now_ = 0;
  std::uint64_t streamCount_ = 0;
  std::uint64_t filePackets_ = 0;
  std::uint64_t shortPackets_ = 0;
  std::uint64_t malformed_ = 0;
  std::string lines_;
  std::vector<std::string> problems_;
};

struct PcapCloser {
  void operator()(pcap_t* handle) const noexcept { pcap_close(handle); }
};

}  // namespace

CaptureResult readCapture(const std::string& path, std::string_view name, const CaptureSinks& sinks,
                          CaptureCounts& counts, std::size_t maxPacket,
                          const std::optional<obfuscation::UserHash>& clientHash) {
  char error[PCAP_ERRBUF_SIZE] = {};
  std::unique_ptr<pcap_t, PcapCloser> handle(pcap_open_offline(path.c_str(), error));
  auto unreadable = [&](std::string_view reason) {
    ++counts.problems;
    if (sinks.problem) sinks.problem(std::string(name) + ": " + std::string(reason));
    return CaptureResult::Unreadable;
  };
  if (!handle) return unreadable(error);
  const std::optional<Link> link = linkOf(pcap_datalink(handle.get()));
  if (!link) {
    const char* linkName = pcap_datalink_val_to_name(pcap_datalink(handle.get()));
    return unreadable(std::string("link type ") + (linkName != nullptr ? linkName : "unknown") + " is not supported");
  }

  Reader reader(name, sinks, counts, maxPacket, clientHash);
  pcap_pkthdr* header = nullptr;
  const std::uint8_t* data = nullptr;
  for (;;) {
    const int status = pcap_next_ex(handle.get(), &header, &data);
    if (status == 1) {
      reader.packet(*link, *header, data);
      continue;
    }
    if (status == PCAP_ERROR) {
      // A capture cut short or damaged: what was read so far still counts.
      reader.fault("after packet " + std::to_string(reader.filePackets()) + ": " + pcap_geterr(handle.get()));
    }
    break;
  }
  reader.finishAll();
  return reader.faulted() ? CaptureResult::Faults : CaptureResult::Ok;
}

}  // namespace quorvex::ed2k
