// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "firewall/ban_forwarder.h"

#include <utility>

namespace quorvex::ed2k::firewall {

BanForwarder::BanForwarder(NftSet set, Say say, std::size_t capacity)
    : set_(std::move(set)), say_(std::move(say)), capacity_(capacity), thread_([this] { run(); }) {}

BanForwarder::~BanForwarder() {
  {
    const std::lock_guard hold(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void BanForwarder::add(std::string_view address, WallClock::time_point until) { queue({std::string(address), until}); }

void BanForwarder::remove(std::string_view address) { queue({std::string(address), WallClock::time_point()}); }

void BanForwarder::queue(Change change) {
  {
    const std::lock_guard hold(mutex_);
    if (queue_.size() >= capacity_) {
      ++counts_.dropped;
      ++lostSince_;
      if (!losing_) {
        losing_ = true;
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
  return idle_.wait_for(hold, wait, [this] { return queue_.empty() && !busy_; });
}

BanForwarder::Counts BanForwarder::counts() const {
  const std::lock_guard hold(mutex_);
  return counts_;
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
    Change change = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    std::string said;
    if (losing_ && queue_.empty()) {
      said =
          "--nft-set: the firewall has caught up; " + std::to_string(lostSince_) + " ban changes were not handed to it";
      losing_ = false;
      lostSince_ = 0;
    }
    hold.unlock();
    if (!said.empty() && say_) say_(said);
    std::string why;
    bool made = true;
    if (change.until == WallClock::time_point()) {
      why = set_.remove(change.address);
    } else {
      const auto left = std::chrono::ceil<std::chrono::seconds>(change.until - WallClock::now());
      if (left.count() > 0) {
        why = set_.add(change.address, left);
      } else {
        made = false;  // over already
      }
    }
    hold.lock();
    busy_ = false;
    if (!why.empty()) {
      ++counts_.refused;
      if (!failing_) {
        failing_ = true;
        hold.unlock();
        if (say_) say_("--nft-set: the firewall refused " + change.address + ": " + why);
        hold.lock();
      }
    } else if (made) {
      ++counts_.made;
      failing_ = false;
    }
    if (queue_.empty()) idle_.notify_all();
  }
}

}  // namespace quorvex::ed2k::firewall
