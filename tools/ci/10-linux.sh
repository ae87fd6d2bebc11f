# The normal build: every target, every test.
# shellcheck shell=bash
need_packages cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev python3 unicode-data libicu-dev \
  binutils pkg-config libsimdjson-dev libcli11-dev libutfcpp-dev nlohmann-json3-dev || exit 1
# quorvex-ed2k: captures (libpcap), TCP streams (libtins), tshark as an independent reader of the
# fixture, GNU time for the benchmark's peak RSS.
need_packages libpcap-dev libtins-dev tshark time || exit 1
# The real-client test bed (ed2k/testbed): aMule daemons and their control command, network
# namespaces, the bridge capture, and the MD4 of OpenSSL's legacy provider for ed2k file hashes.
need_packages amule-daemon amule-utils iproute2 tcpdump openssl || exit 1
# The gate (ed2k/gate): standalone Asio; its end-to-end test marks the client's replies with nftables.
need_packages libasio-dev nftables || exit 1
# The ed2k obfuscation layer: MD5 and RC4 from nettle.
need_packages nettle-dev || exit 1
cmake --preset release >/dev/null && cmake --build --preset release -j "$(jobs_for_build)" &&
  ctest --preset release -j "$(jobs_for_build)"
