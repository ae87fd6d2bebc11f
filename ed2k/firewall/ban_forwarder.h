// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Bans handed to an nftables set without holding anyone up: add() and remove() only queue the
// change, and a thread of the forwarder's own makes it through libnftables, each address with
// the time its ban has left when its turn comes, many changes in one transaction. The queue of
// new changes is bounded: a change that finds it full is dropped and counted, said once when
// changes start going missing and once with the count when they go through again (the kernel then
// lacks a ban that the gate still enforces). The bans already in force at start are handed over
// all of them, in batches, each batch once the kernel has taken the one before, ahead of the
// changes that came after them.
//
// An address of this host (loopback, an interface's) never goes into the set, nor one that
// `keepOut` names (the gate's allow list): a ban of them is the gate's own alone.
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
#include <utility>
#include <vector>

#include "firewall/local_addresses.h"
#include "firewall/nft_set.h"

namespace quorvex::ed2k::firewall {

class BanForwarder {
 public:
  using Say = std::function<void(const std::string&)>;
  using KeepOut = std::function<bool(std::string_view address)>;
  using WallClock = std::chrono::system_clock;
  static constexpr std::size_t kDefaultCapacity = 65536;
  // Changes made in one transaction at most.
  static constexpr std::size_t kBatch = 1024;

  BanForwarder(NftSet set, Say say, std::size_t capacity = kDefaultCapacity, KeepOut keepOut = {});
  // Finishes the change in progress and stops; those still queued are not made (a gate that
  // stops has its firewall removed, and hands the set its bans again when it starts).
  ~BanForwarder();
  BanForwarder(const BanForwarder&) = delete;
  BanForwarder& operator=(const BanForwarder&) = delete;

  // The address banned until `until`; a ban already over by its turn is passed over.
  void add(std::string_view address, WallClock::time_point until);
  void remove(std::string_view address);
  // The bans in force at start, however many: none is dropped. Said once they are all in the set.
  void addInForce(std::vector<std::pair<std::string, WallClock::time_point>> bans);

  // Waits until every change queued so far is made, or `wait` has passed. True when none waits.
  bool flush(std::chrono::milliseconds wait);

  struct Counts {
    std::uint64_t made = 0;     // the kernel took them
    std::uint64_t refused = 0;  // the kernel refused them (said)
    std::uint64_t dropped = 0;  // the queue was full
    std::uint64_t keptOut = 0;  // addresses of this host or of `keepOut`
    std::uint64_t batches = 0;  // transactions
  };
  Counts counts() const;

 private:
  struct Change {
    std::string address;
    WallClock::time_point until;  // the epoch: a removal
  };
  void queue(Change change);
  void run();
  // Takes the next changes of one kind, each address once, off the queue (under the lock).
  std::vector<Change> takeBatch(bool& removal);
  // Makes them, one transaction for all (or one each, to find the one the kernel refuses).
  void make(std::vector<Change>& batch, bool removal, std::string& refusedWhy, std::string& refusedAddress,
            Counts& counted);

  NftSet set_;
  const Say say_;
  const std::size_t capacity_;
  const KeepOut keepOut_;
  LocalAddresses local_;  // the forwarder's thread only
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Change> queue_;
  std::size_t inForceLeft_ = 0;  // of the bans in force, still at the front of the queue
  std::uint64_t inForceTotal_ = 0;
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
