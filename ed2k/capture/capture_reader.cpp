// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "capture/capture_reader.h"

#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "capture/frame_headers.h"
#include "capture/tcp_follower.h"
#include "protocol/endpoint_text.h"
#include "protocol/obfuscated_stream.h"
#include "protocol/stream_decoder.h"

namespace quorvex::ed2k {

namespace {

std::string endpointText(bool v6, const TcpEndpoint& end) {
  if (v6) {
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET6, end.address.data(), text, sizeof text) == nullptr)
      return ed2k::endpointText("::", end.port);
    return ed2k::endpointText(std::string_view(text), end.port);
  }
  std::uint32_t address = 0;  // in network order, as it lies in the packet
  // An IPv4 address lies in the first four of the sixteen bytes.
  std::memcpy(&address, end.address.data(), sizeof address);
  return ed2k::endpointText(address, end.port);
}

// The link layer of a libpcap data link type, if the frames' headers can be read.
std::optional<Link> linkOf(int datalink) noexcept {
  switch (datalink) {
    case DLT_EN10MB:
      return Link::Ethernet;
    case DLT_LINUX_SLL:
      return Link::LinuxCooked;
    // The two differ in the byte order of the address family, which readFrame skips: it goes by
    // the IP version behind it.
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
      // readCapture then turns the whole file down before it reads a packet.
      return std::nullopt;
  }
}

// The two classes use each other, so OpenStream's callbacks are defined only after Reader is
// complete.
class Reader;

// One followed connection and what its decoder has seen.
class OpenStream final : public TcpFollower::Stream {
 public:
  OpenStream(Reader& owner, std::string client, std::string server, std::size_t maxPacket, std::uint64_t streamNumber,
             std::string streamId, const std::optional<obfuscation::UserHash>& clientHash)
      : reader(owner),
        decoder(std::move(client), std::move(server), maxPacket),
        number(streamNumber),
        id(std::move(streamId)),
        layer(clientHash) {}

  void data(Side side, std::span<const std::uint8_t> bytes) override;
  void differs(Side side, std::uint64_t at) override;
  void end(TcpFollower::End how) override;

  Reader& reader;
  StreamDecoder decoder;
  std::uint64_t number;
  std::string id;
  obfuscation::StreamDeobfuscator layer;
  // Set once any bytes are delivered; a connection with a handshake alone is not counted among the
  // streams.
  bool payload = false;
  // By Side: the segments whose bytes differed from another copy, and where the first found did.
  std::uint64_t differing[2] = {0, 0};
  // The first in order of discovery, not the lowest: if byte 500 is found to differ and byte 100
  // later, 500 stays. It means something only where `differing` is not 0.
  std::uint64_t firstDiffering[2] = {0, 0};
};

std::string packets(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " packet" : " packets"); }
std::string segments(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " segment" : " segments"); }

// The state of one file. The follower's opener and the open streams point back at this object, so
// it must stay where it was built until they are gone.
class Reader {
 public:
  Reader(std::string_view name, const CaptureSinks& sinks, CaptureCounts& counts, std::size_t maxPacket,
         const std::optional<obfuscation::UserHash>& clientHash)
      : name_(name),
        sinks_(sinks),
        counts_(counts),
        maxPacket_(maxPacket),
        clientHash_(clientHash),
        follower_([this](bool v6, const TcpEndpoint& client, const TcpEndpoint& server) {
          return open(v6, client, server);
        }) {}

  void packet(Link link, const pcap_pkthdr& header, const std::uint8_t* data) {
    ++counts_.packets;
    ++filePackets_;
    if (header.caplen < header.len) ++shortPackets_;
    // Within some hundred thousand years of 1970, so that no sum of times can overflow.
    const std::int64_t seconds =
        std::clamp<std::int64_t>(header.ts.tv_sec, -(std::int64_t{1} << 42), std::int64_t{1} << 42);
    // Microseconds. At the clamp's limit, 2^42 seconds come to about 4.4e18, under half of what
    // the type holds, which leaves room to add the follower's idle time.
    now_ = seconds * 1'000'000 + header.ts.tv_usec;
    // The payload points into libpcap's buffer, good only until the next read; the follower copies
    // what it holds back. After any kind but Tcp, segment_ may be half written and must not be
    // used.
    switch (readFrame(link, std::span<const std::uint8_t>(data, header.caplen), segment_)) {
      case FrameKind::Tcp:
        follower_.segment(segment_, now_);
        break;
      case FrameKind::Other:
        break;
      case FrameKind::Malformed:
        // Frames cut inside a header carry no stream bytes.
        ++malformed_;
        break;
    }
  }

  // Ends every stream still open, when the file ends.
  void finishAll() {
    // First, so that the faults of single streams come before the totals for the file.
    follower_.finishAll();
    if (shortPackets_ != 0) {
      fault(packets(shortPackets_) +
            " captured shorter than sent (the snapshot length); their streams may be incomplete");
    }
    if (malformed_ != 0) fault(packets(malformed_) + " not parsed as IP and TCP, skipped");
  }

  void fault(std::string_view text) {
    // Counted even without a sink, because faulted() rests on this number.
    ++counts_.problems;
    std::string line(name_);
    line += ": ";
    line += text;
    if (sinks_.problem) sinks_.problem(line);
  }

  // The counts may already carry the problems of earlier files: with 3 at the start, 3 at the end
  // is a clean read and 4 is not.
  bool faulted() const noexcept { return counts_.problems != problemsAtStart_; }
  std::uint64_t filePackets() const noexcept { return filePackets_; }

  void deliver(OpenStream& state, Side side, std::span<const std::uint8_t> bytes) {
    state.payload = true;
    // Bytes that waited behind a gap carry the time of the packet that filled it, not of the one
    // that brought them.
    state.decoder.data(side, state.layer.data(side, bytes), now_);
  }

  // Runs once per stream, from the follower's end(), which has already taken the connection out of
  // its table and destroys the stream afterwards.
  void finish(OpenStream& state, TcpFollower::End how) {
    if (how == TcpFollower::End::Held) {
      // The follower gave up waiting for a missing segment: the rest of the stream is lost.
      fault(state.decoder.endpoint(Side::Client) + " \u2192 " + state.decoder.endpoint(Side::Server) +
            ": too much data after a missing segment, stream dropped");
    }
    // One fault per stream, however many segments differed. With two from the client and one from
    // the server it reads "3 segments ... (client: 2, from byte 100; server: 1, from byte 40)".
    if (const std::uint64_t differing = state.differing[0] + state.differing[1]; differing != 0) {
      // Copies of one stretch that differ: a damaged frame, a middlebox, or bytes meant to be read
      // otherwise by the receiver than by whoever watches. The copy kept was decoded.
      counts_.differing += differing;
      std::string text = state.decoder.endpoint(Side::Client) + " \u2192 " + state.decoder.endpoint(Side::Server) +
                         ": " + segments(differing) +
                         " with other bytes than another copy of the same stretch, dropped (";
      for (const Side side : {Side::Client, Side::Server}) {
        const auto s = static_cast<std::size_t>(side);
        if (state.differing[s] == 0) continue;
        if (side == Side::Server && state.differing[0] != 0) text += "; ";
        text += side == Side::Client ? "client: " : "server: ";
        text += std::to_string(state.differing[s]) + ", from byte " + std::to_string(state.firstDiffering[s]);
      }
      fault(text + ")");
    }
    // Idle, Held and Finished all count as cut off; only a connection seen to close is Closed.
    const StreamDecoder::End end =
        how == TcpFollower::End::Closed ? StreamDecoder::End::Closed : StreamDecoder::End::CutOff;
    // Both buffers serve every stream of the file in turn, so what the last one left has to go.
    lines_.clear();
    problems_.clear();
    // What the layer returns at its end must reach the decoder before the decoder's own finish,
    // which writes the records.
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
      // A note is no fault and leaves the result of the file as it is.
      if (sinks_.note) sinks_.note(text);
    }
    for (const std::string& problem : problems_) fault(problem);
    if (!lines_.empty()) {
      std::size_t begin = 0;
      while (begin < lines_.size()) {
        // Relies on a line feed closing every record. For "a\nbc\n" `next` is 2 and then 5, which
        // gives two records, each with its line feed.
        const std::size_t next = lines_.find('\n', begin) + 1;
        ++counts_.records;
        // The view points into lines_, which the next stream overwrites; a sink that keeps the
        // line must copy it.
        if (sinks_.record) sinks_.record(std::string_view(lines_).substr(begin, next - begin));
        begin = next;
      }
    }
  }

 private:
  std::unique_ptr<TcpFollower::Stream> open(bool v6, const TcpEndpoint& client, const TcpEndpoint& server) {
    // Numbers start at 1 and count connections without payload too, so the ids that appear in
    // records may have gaps.
    ++streamCount_;
    return std::make_unique<OpenStream>(*this, endpointText(v6, client), endpointText(v6, server), maxPacket_,
                                        streamCount_, std::string(name_) + "#" + std::to_string(streamCount_),
                                        clientHash_);
  }

  // A view, as the sinks and counts are references: the caller's objects must outlive the reader.
  std::string_view name_;
  const CaptureSinks& sinks_;
  CaptureCounts& counts_;
  // Takes its value from counts_, so it must stay declared after it.
  std::uint64_t problemsAtStart_ = counts_.problems;
  std::size_t maxPacket_;
  std::optional<obfuscation::UserHash> clientHash_;
  TcpFollower follower_;
  TcpSegment segment_;
  std::int64_t now_ = 0;
  std::uint64_t streamCount_ = 0;
  std::uint64_t filePackets_ = 0;
  std::uint64_t shortPackets_ = 0;
  std::uint64_t malformed_ = 0;
  std::string lines_;
  std::vector<std::string> problems_;
};

void OpenStream::data(Side side, std::span<const std::uint8_t> bytes) { reader.deliver(*this, side, bytes); }
void OpenStream::differs(Side side, std::uint64_t at) {
  const auto s = static_cast<std::size_t>(side);
  if (differing[s]++ == 0) firstDiffering[s] = at;
}
void OpenStream::end(TcpFollower::End how) { reader.finish(*this, how); }

struct PcapCloser {
  void operator()(pcap_t* handle) const noexcept { pcap_close(handle); }
};

}  // namespace

CaptureResult readCapture(const std::string& path, std::string_view name, const CaptureSinks& sinks,
                          CaptureCounts& counts, std::size_t maxPacket,
                          const std::optional<obfuscation::UserHash>& clientHash) {
  char error[PCAP_ERRBUF_SIZE] = {};
  std::unique_ptr<pcap_t, PcapCloser> handle(pcap_open_offline(path.c_str(), error));
  // For failures before there is a Reader: counts and reports the problem as Reader::fault does.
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
    // Gives 1 for a packet and PCAP_ERROR for a failed read; the end of the file is another value
    // and leaves the loop without a fault.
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
  // Before faulted() is asked, since ending the streams can add faults.
  reader.finishAll();
  return reader.faulted() ? CaptureResult::Faults : CaptureResult::Ok;
}

}  // namespace quorvex::ed2k
