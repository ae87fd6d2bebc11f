// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The gate's room for connections: so many open at most, and so many from any one address, so
// that one address cannot take the room of every other peer. Shared by every event loop.
#ifndef QUORVEX_ED2K_GATE_SLOTS_H
#define QUORVEX_ED2K_GATE_SLOTS_H

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorvex::ed2k::gate {

class Slots {
 public:
  enum class Outcome { Taken, Full, AddressFull };

  // Holds one slot until it is released or goes away.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept : slots_(other.slots_), address_(std::move(other.address_)) {
      other.slots_ = nullptr;
    }
    Ticket& operator=(Ticket&& other) noexcept {
      if (this != &other) {
        release();
        slots_ = other.slots_;
        address_ = std::move(other.address_);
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
    Ticket(Slots* slots, std::string address) : slots_(slots), address_(std::move(address)) {}
    Slots* slots_ = nullptr;
    std::string address_;
  };

  Slots(std::size_t total, std::size_t perAddress) : total_(total), perAddress_(perAddress) {}

  // A slot for a connection from `address`, or why there is none (the ticket then holds none).
  Ticket take(std::string_view address, Outcome& outcome);

  std::size_t open() const;
  std::size_t openFrom(std::string_view address) const;

 private:
  void give(const std::string& address);

  const std::size_t total_;
  const std::size_t perAddress_;
  mutable std::mutex mutex_;
  std::size_t open_ = 0;
  std::unordered_map<std::string, std::size_t> byAddress_;  // addresses with a slot only
};

}  // namespace quorvex::ed2k::gate

#endif  // QUORVEX_ED2K_GATE_SLOTS_H
