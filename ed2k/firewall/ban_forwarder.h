// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Bans handed to an nftables set without holding anyone up: add() and remove() only queue the
// change, and a thread of the forwarder's own makes it through libnftables, each address with
// the time its ban has left when its turn comes. The queue is bounded: a change that finds it
// full is dropped and counted, said once when changes start going missing and once with the
// count when they go through again (the kernel then lacks a ban that the gate still enforces).
#ifndef QUORVEX_ED2K_FIREWALL_BAN_FORWARDER_H
#define QUORVEX_ED2K_FIREWALL_BAN_FORWARDER_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "firewall/nft_set.h"

namespace quorvex::ed2k::firewall {

class BanForwarder {
 public:
  using Say = std::function<void(const std::string&)>;
  using WallClock = std::chrono::system_clock;
  static constexpr std::size_t kDefaultCapacity = 65536;

  BanForwarder(NftSet set, Say say, std::size_t capacity = kDefaultCapacity);
  // Finishes the change in progress and stops; those still queued are not made (a gate that
  // stops has its firewall removed, and hands the set its bans again when it starts).
  ~BanForwarder();
  BanForwarder(const BanForwarder&) = delete;
  BanForwarder& operator=(const BanForwarder&) = delete;

  // The address banned until `until`; a ban already over by its turn is passed over.
  void add(std::string_view address, WallClock::time_point until);
  void remove(std::string_view address);

  // Waits until every change queued so far is made, or `wait` has passed. True when none waits.
  bool flush(std::chrono::milliseconds wait);

  struct Counts {
    std::uint64_t made = 0;     // the kernel took them
    std::uint64_t refused = 0;  // the kernel refused them (said)
    std::uint64_t dropped = 0;  // the queue was full
  };
  Counts counts() const;

 private:
  struct Change {
    std::string address;
    WallClock::time_point until;  // the epoch: a removal
  };
  void queue(Change change);
  void run();

  NftSet set_;
  const Say say_;
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Change> queue_;
  bool busy_ = false;
  bool ending_ = false;
  bool losing_ = false;          // changes are being dropped and that was said
  std::uint64_t lostSince_ = 0;  // dropped since that was said
  bool failing_ = false;         // the kernel refused the last change and that was said
  Counts counts_;
  std::thread thread_;
};

}  // namespace quorvex::ed2k::firewall

#endif  // QUORVEX_ED2K_FIREWALL_BAN_FORWARDER_H
