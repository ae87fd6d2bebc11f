// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "firewall/ban_forwarder.h"

#include <unordered_set>
#include <utility>

namespace quorvex::ed2k::firewall {

// Queues ban changes from callers and makes them in an nftables set from one thread of its own.
// add(), remove() and addInForce() put changes into queue_ under mutex_ and wake run(), which
// takes a batch, releases the lock while make() talks to the firewall, then takes it again to
// merge the counts. Bans in force at start stand at the front of the queue and inForceLeft_ tells
// how many are left there. The thread starts in the constructor, so thread_ must stay the last
// member: run() uses the ones before it.
BanForwarder::BanForwarder(NftSet set, Say say, std::size_t capacity, KeepOut keepOut)
    : set_(std::move(set)), say_(std::move(say)), capacity_(capacity), keepOut_(std::move(keepOut)), thread_([this] {
        run();
      }) {}

BanForwarder::~BanForwarder() {
  {
    // Set under the mutex, so that run() cannot test its wait condition, miss the change and then
    // sleep through the notification. The join must end before the members that the thread uses
    // are destroyed.
    const std::lock_guard hold(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void BanForwarder::add(std::string_view address, WallClock::time_point until) { queue({std::string(address), until}); }

// The epoch as `until` marks a removal, so it cannot also serve as the end of a ban.
void BanForwarder::remove(std::string_view address) { queue({std::string(address), WallClock::time_point()}); }

void BanForwarder::addInForce(std::vector<std::pair<std::string, WallClock::time_point>> bans) {
  if (bans.empty()) return;
  {
    const std::lock_guard hold(mutex_);
    // Ahead of every change that comes after them, none of which can be older.
    inForceLeft_ += bans.size();
    inForceTotal_ += bans.size();
    // Pushed to the front in reverse to keep their order: for A, B, first B goes in front, then A,
    // giving A, B and then the older queue.
    for (auto it = bans.rbegin(); it != bans.rend(); ++it) queue_.push_front({std::move(it->first), it->second});
  }
  wake_.notify_one();
}

void BanForwarder::queue(Change change) {
  {
    const std::lock_guard hold(mutex_);
    // Only new changes count against the capacity: with 100000 bans in force and 10 new changes
    // queued, 10 is compared. The subtraction cannot wrap, because inForceLeft_ and the queue
    // change together under the mutex.
    if (queue_.size() - inForceLeft_ >= capacity_) {
      ++counts_.dropped;
      ++lostSince_;
      if (!losing_) {
        losing_ = true;
        // Called with mutex_ held, so `say_` must not call back into this object.
        if (say_) say_("--nft-set: the firewall is behind, bans are not all handed to it");
      }
      return;
    }
    queue_.push_back(std::move(change));
  }
  wake_.notify_one();
}

bool BanForwarder::flush(std::chrono::milliseconds wait) {
  std::unique_lock hold(mutex_);
  // A batch being made has already left the queue, hence the test of busy_ too. Changes queued
  // during the wait are waited for as well.
  return idle_.wait_for(hold, wait, [this] { return queue_.empty() && !busy_; });
}

BanForwarder::Counts BanForwarder::counts() const {
  const std::lock_guard hold(mutex_);
  return counts_;
}

// Needs a queue that is not empty, as front() is read at once. Queued as ban A, ban B, remove A,
// ban C, the changes come out as three batches: A and B, then the removal of A, then C.
std::vector<BanForwarder::Change> BanForwarder::takeBatch(bool& removal) {
  std::vector<Change> batch;
  std::unordered_set<std::string> seen;
  removal = queue_.front().until == WallClock::time_point();
  while (!queue_.empty() && batch.size() < kBatch) {
    Change& next = queue_.front();
    // A change of the other kind, or of an address already in the batch, waits for the next one:
    // within one transaction the order of the changes would be lost.
    if ((next.until == WallClock::time_point()) != removal || seen.contains(next.address)) break;
    seen.insert(next.address);
    batch.push_back(std::move(next));
    queue_.pop_front();
    // Bans in force are at the front, so the first inForceLeft_ changes taken are those.
    if (inForceLeft_ > 0) --inForceLeft_;
  }
  return batch;
}

// Runs without the lock: it touches only set_, local_ and keepOut_, and leaves its results in
// `counted` for run() to merge.
void BanForwarder::make(std::vector<Change>& batch, bool removal, std::string& refusedWhy, std::string& refusedAddress,
                        Counts& counted) {
  std::vector<NftSet::Element> elements;
  elements.reserve(batch.size());
  const auto now = WallClock::now();
  for (Change& change : batch) {
    if (removal) {
      elements.push_back({std::move(change.address), {}});
      continue;
    }
    if (local_.contains(change.address) || (keepOut_ && keepOut_(change.address))) {
      ++counted.keptOut;
      continue;
    }
    // Rounded up, so the kernel does not lift a ban before the gate does: 1.5 seconds left become
    // 2. Zero or less means the ban has ended.
    const auto left = std::chrono::ceil<std::chrono::seconds>(change.until - now);
    if (left.count() > 0) elements.push_back({std::move(change.address), left});  // else over already
  }
  if (elements.empty()) return;
  const auto apply = [&](const std::vector<NftSet::Element>& some) {
    ++counted.batches;
    return removal ? set_.remove(some) : set_.add(some);
  };
  if (apply(elements).empty()) {
    counted.made += elements.size();
    return;
  }
  // One of them is refused, and with it the whole transaction: each on its own.
  for (NftSet::Element& element : elements) {
    // If the second of three is refused, this makes four transactions in all, with two made and
    // one refused. Only the first refusal's reason is kept.
    std::string why = apply({element});
    if (why.empty()) {
      ++counted.made;
      continue;
    }
    ++counted.refused;
    if (refusedWhy.empty()) {
      refusedWhy = std::move(why);
      refusedAddress = element.address;
    }
  }
}

void BanForwarder::run() {
  std::unique_lock hold(mutex_);
  for (;;) {
    wake_.wait(hold, [this] { return ending_ || !queue_.empty(); });
    if (ending_) {
      queue_.clear();
      idle_.notify_all();
      return;
    }
    // Read before takeBatch() lowers the count, so that the message below comes after the batch
    // that held the last of these bans, and not after later ones.
    const bool inForce = inForceLeft_ > 0;
    bool removal = false;
    std::vector<Change> batch = takeBatch(removal);
    busy_ = true;
    std::string said;
    // True when no new change is left behind this batch, only bans in force.
    if (losing_ && queue_.size() == inForceLeft_) {
      said =
          "--nft-set: the firewall has caught up; " + std::to_string(lostSince_) + " ban changes were not handed to it";
      losing_ = false;
      lostSince_ = 0;
    }
    hold.unlock();
    if (!said.empty() && say_) say_(said);
    std::string why;
    std::string address;
    Counts counted;
    make(batch, removal, why, address, counted);
    hold.lock();
    busy_ = false;
    counts_.made += counted.made;
    counts_.refused += counted.refused;
    counts_.keptOut += counted.keptOut;
    counts_.batches += counted.batches;
    std::vector<std::string> tell;
    if (!why.empty()) {
      if (!failing_) {
        failing_ = true;
        tell.push_back("--nft-set: the firewall refused " + address + ": " + why);
      }
    } else if (counted.made > 0) {
      // A batch in which nothing was made, such as one of kept-out addresses, proves nothing about
      // the kernel and leaves failing_ as it was.
      failing_ = false;
    }
    if (inForce && inForceLeft_ == 0) {
      tell.push_back("--nft-set: the " + std::to_string(inForceTotal_) +
                     " bans in force at start are handed to the firewall");
    }
    if (!tell.empty() && say_) {
      hold.unlock();
      for (const std::string& line : tell) say_(line);
      hold.lock();
    }
    if (queue_.empty()) idle_.notify_all();
  }
}

}  // namespace quorvex::ed2k::firewall
