// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "gate/slots.h"

namespace quorvex::ed2k::gate {

// Counts open connections in total and by address under one mutex. take() raises both counts and
// hands out a Ticket, whose release or destruction lowers them again through give(), so the Slots
// must outlive its tickets.
void Slots::Ticket::release() {
  if (slots_ == nullptr) return;
  slots_->give(address_);
  slots_ = nullptr;
}

Slots::Ticket Slots::take(const PeerKey& address, Answer& answer) {
  const std::lock_guard lock(mutex_);
  // The total is tested first, so a refusal here adds no entry to byAddress_.
  if (open_ >= total_) {
    answer = Answer::Full;
    return {};
  }
  auto [it, added] = byAddress_.try_emplace(address, 0);
  if (it->second >= perAddress_) {
    answer = Answer::AddressFull;
    return {};
  }
  ++it->second;
  ++open_;
  answer = Answer::Taken;
  return Ticket(this, address);
}

void Slots::give(const PeerKey& address) {
  const std::lock_guard lock(mutex_);
  --open_;
  const auto it = byAddress_.find(address);
  // The entry goes with the address's last slot, so departed addresses take no memory.
  if (it != byAddress_.end() && --it->second == 0) byAddress_.erase(it);
}

std::size_t Slots::open() const {
  const std::lock_guard lock(mutex_);
  return open_;
}

std::size_t Slots::openFrom(const PeerKey& address) const {
  const std::lock_guard lock(mutex_);
  const auto it = byAddress_.find(address);
  return it == byAddress_.end() ? 0 : it->second;
}

}  // namespace quorvex::ed2k::gate
