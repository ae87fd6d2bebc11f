// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The gate's room for connections: so many open at most, and so many from any one address, so
// that one address cannot take the room of every other peer. Shared by every event loop.
#ifndef QUORVEX_ED2K_GATE_SLOTS_H
#define QUORVEX_ED2K_GATE_SLOTS_H

#include <cstddef>
#include <mutex>
#include <unordered_map>

#include "gate/peer_key.h"

namespace quorvex::ed2k::gate {

class Slots {
 public:
  enum class Answer { Taken, Full, AddressFull };

  // Holds one slot until it is released or goes away.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept : slots_(other.slots_), address_(other.address_) { other.slots_ = nullptr; }
    Ticket& operator=(Ticket&& other) noexcept {
      if (this != &other) {
        release();
        slots_ = other.slots_;
        address_ = other.address_;
        other.slots_ = nullptr;
      }
      return *this;
    }
    ~Ticket() { release(); }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    // Gives the slot back now (once; later calls do nothing).
    void release();
    bool held() const noexcept { return slots_ != nullptr; }

   private:
    friend class Slots;
    Ticket(Slots* slots, const PeerKey& address) : slots_(slots), address_(address) {}
    Slots* slots_ = nullptr;
    PeerKey address_{};
  };

  Slots(std::size_t total, std::size_t perAddress) : total_(total), perAddress_(perAddress) {}

  // A slot for a connection from `address`, or why there is none (the ticket then holds none).
  Ticket take(const PeerKey& address, Answer& answer);

  std::size_t open() const;
  std::size_t openFrom(const PeerKey& address) const;

 private:
  void give(const PeerKey& address);

  const std::size_t total_;
  const std::size_t perAddress_;
  mutable std::mutex mutex_;
  std::size_t open_ = 0;
  std::unordered_map<PeerKey, std::size_t, PeerKeyHash> byAddress_;  // addresses with a slot only
};

}  // namespace quorvex::ed2k::gate

#endif  // QUORVEX_ED2K_GATE_SLOTS_H
