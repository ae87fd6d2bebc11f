// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The floor the decoder is measured against: libpcap's own read of a capture, a pcap_next_ex
// loop that touches every byte of every packet (a sum, so the reads cannot be left out).
#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  char error[PCAP_ERRBUF_SIZE];
  pcap_t* handle = pcap_open_offline(argv[1], error);
  if (handle == nullptr) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error);
    return 2;
  }
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  std::uint64_t packets = 0, bytes = 0, sum = 0;
  while (pcap_next_ex(handle, &header, &data) == 1) {
    ++packets;
    bytes += header->caplen;
    for (bpf_u_int32 i = 0; i < header->caplen; ++i) sum += data[i];
  }
  pcap_close(handle);
  std::printf("%llu packets, %llu bytes (sum %llu)\n", static_cast<unsigned long long>(packets),
              static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(sum));
  return 0;
}
