// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Writes the benchmark capture: STREAMS TCP connections over Ethernet and IPv4, each a
// handshake, one hello of about 580 bytes from the client (name, version, extended version, mod
// string and a blob that pads it), and the closing FINs. OPEN connections are under way at once,
// their packets interleaved, so the decoder holds that many streams at a time.
//
//   quorvex_ed2k_make_bench_capture FILE STREAMS [OPEN]
#include <pcap/pcap.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void put(Bytes& out, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
// Byte by byte: GCC 12 misreads vector::insert into a small vector at -O3 as an overflow.
void add(Bytes& out, std::initializer_list<std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) out.push_back(b);
}
template <typename Range>
void addAll(Bytes& out, const Range& bytes) {
  for (const auto b : bytes) out.push_back(static_cast<std::uint8_t>(b));
}
void putBig(Bytes& out, std::uint64_t value, int size) {
  for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

Bytes hello(std::uint64_t n) {
  static const char* const kNames[] = {"plain",     "Ærøskøbing",       "Алиса",
                                       "東京 peer", "x[ePlus]y[ePlus]", "DONKEY2007 fan"};
  const std::string name = std::string(kNames[n % 6]) + " " + std::to_string(n);
  Bytes tags;
  put(tags, 5, 4);
  add(tags, {0x02, 1, 0, 0x01});
  put(tags, name.size(), 2);
  addAll(tags, name);
  add(tags, {0x03, 1, 0, 0x11, 0x3C, 0, 0, 0});
  add(tags, {0x83, 0xFB});
  put(tags, (3u << 24) | (2u << 17) | (3u << 10) | (3u << 7), 4);
  const std::string mod = n % 3 == 0 ? "Tweaks v1." + std::to_string(n % 10) : "";
  add(tags, {0x02, 1, 0, 0x55});
  put(tags, mod.size(), 2);
  addAll(tags, mod);
  const std::size_t pad = 520 - name.size() - mod.size();
  add(tags, {0x87, 0x30});
  put(tags, pad, 4);
  for (std::size_t i = 0; i < pad; ++i) tags.push_back(0xAB);

  Bytes body{16};
  for (int i = 0; i < 16; ++i) body.push_back(static_cast<std::uint8_t>(n * 31 + static_cast<std::uint64_t>(i) * 7));
  put(body, 0x0100000A, 4);
  put(body, 4662, 2);
  addAll(body, tags);
  put(body, 0, 6);
  Bytes packet{0xE3};
  put(packet, body.size() + 1, 4);
  packet.push_back(0x01);
  addAll(packet, body);
  return packet;
}

class Writer {
 public:
  explicit Writer(const char* path) : pcap_(pcap_open_dead(DLT_EN10MB, 65535)), dump_(pcap_dump_open(pcap_, path)) {
    if (dump_ == nullptr) {
      std::fprintf(stderr, "%s: %s\n", path, pcap_geterr(pcap_));
      std::exit(2);
    }
  }
  ~Writer() {
    pcap_dump_close(dump_);
    pcap_close(pcap_);
  }

  void tcp(std::uint32_t from, std::uint16_t fromPort, std::uint32_t to, std::uint16_t toPort, std::uint32_t seq,
           std::uint32_t ack, std::uint8_t flags, const Bytes& payload) {
    frame_.clear();
    add(frame_, {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1, 0x08, 0x00});
    const std::size_t ipStart = frame_.size();
    add(frame_, {0x45, 0});
    putBig(frame_, 20 + 20 + payload.size(), 2);
    add(frame_, {0, 0, 0x40, 0, 64, 6, 0, 0});
    putBig(frame_, from, 4);
    putBig(frame_, to, 4);
    std::uint32_t sum = 0;
    for (std::size_t i = ipStart; i < ipStart + 20; i += 2)
      sum += static_cast<std::uint32_t>(frame_[i] << 8 | frame_[i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    frame_[ipStart + 10] = static_cast<std::uint8_t>(~sum >> 8);
    frame_[ipStart + 11] = static_cast<std::uint8_t>(~sum);
    putBig(frame_, fromPort, 2);
    putBig(frame_, toPort, 2);
    putBig(frame_, seq, 4);
    putBig(frame_, ack, 4);
    add(frame_, {0x50, flags, 0xFF, 0xFF, 0, 0, 0, 0});
    addAll(frame_, payload);
    pcap_pkthdr header{};
    header.ts.tv_sec = 1'766'595'600 + static_cast<long>(count_ / 100000);
    header.ts.tv_usec = static_cast<suseconds_t>(count_ % 100000 * 10);
    header.caplen = header.len = static_cast<bpf_u_int32>(frame_.size());
    pcap_dump(reinterpret_cast<u_char*>(dump_), &header, frame_.data());
    ++count_;
  }

 private:
  pcap_t* pcap_;
  pcap_dumper_t* dump_;
  Bytes frame_;
  std::uint64_t count_ = 0;
};

constexpr std::uint8_t kFin = 0x01, kSyn = 0x02, kPsh = 0x08, kAck = 0x10;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE STREAMS [OPEN]\n", argv[0]);
    return 2;
  }
  const std::uint64_t streams = std::strtoull(argv[2], nullptr, 10);
  const std::uint64_t open = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 64;
  Writer out(argv[1]);
  const Bytes empty;
  // Each round starts `open` connections and takes them through all seven steps, one step of
  // every connection after the other.
  for (std::uint64_t first = 0; first < streams; first += open) {
    const std::uint64_t last = std::min(streams, first + open);
    std::vector<Bytes> hellos;
    for (std::uint64_t n = first; n < last; ++n) hellos.push_back(hello(n));
    for (int step = 0; step < 7; ++step) {
      for (std::uint64_t n = first; n < last; ++n) {
        const auto client = static_cast<std::uint32_t>(0x0A000000 | (1 + n % 250) << 8 | (1 + n / 250 % 250));
        const std::uint32_t server = 0x0A0000FE;
        const auto port = static_cast<std::uint16_t>(1024 + n / 62500 % 60000);
        const std::uint32_t c = 1000, s = 900000;
        const auto h = static_cast<std::uint32_t>(hellos[n - first].size());
        switch (step) {
          case 0:
            out.tcp(client, port, server, 4662, c, 0, kSyn, empty);
            break;
          case 1:
            out.tcp(server, 4662, client, port, s, c + 1, kSyn | kAck, empty);
            break;
          case 2:
            out.tcp(client, port, server, 4662, c + 1, s + 1, kAck, empty);
            break;
          case 3:
            out.tcp(client, port, server, 4662, c + 1, s + 1, kAck | kPsh, hellos[n - first]);
            break;
          case 4:
            out.tcp(client, port, server, 4662, c + 1 + h, s + 1, kFin | kAck, empty);
            break;
          case 5:
            out.tcp(server, 4662, client, port, s + 1, c + 2 + h, kFin | kAck, empty);
            break;
          case 6:
            out.tcp(client, port, server, 4662, c + 2 + h, s + 2, kAck, empty);
            break;
        }
      }
    }
  }
  return 0;
}
