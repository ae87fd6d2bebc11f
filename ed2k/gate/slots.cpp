// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "gate/slots.h"

namespace quorvex::ed2k::gate {

void Slots::Ticket::release() {
  if (slots_ == nullptr) return;
  slots_->give(address_);
  slots_ = nullptr;
}

Slots::Ticket Slots::take(std::string_view address, Outcome& outcome) {
  const std::lock_guard lock(mutex_);
  if (open_ >= total_) {
    outcome = Outcome::Full;
    return {};
  }
  std::string key(address);
  auto [it, added] = byAddress_.try_emplace(key, 0);
  if (it->second >= perAddress_) {
    outcome = Outcome::AddressFull;
    return {};
  }
  ++it->second;
  ++open_;
  outcome = Outcome::Taken;
  return Ticket(this, std::move(key));
}

void Slots::give(const std::string& address) {
  const std::lock_guard lock(mutex_);
  --open_;
  const auto it = byAddress_.find(address);
  if (it != byAddress_.end() && --it->second == 0) byAddress_.erase(it);
}

std::size_t Slots::open() const {
  const std::lock_guard lock(mutex_);
  return open_;
}

std::size_t Slots::openFrom(std::string_view address) const {
  const std::lock_guard lock(mutex_);
  const auto it = byAddress_.find(std::string(address));
  return it == byAddress_.end() ? 0 : it->second;
}

}  // namespace quorvex::ed2k::gate
