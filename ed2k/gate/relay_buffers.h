// SPDX-FileCopyrightText: 2027 The Quorvex developers
// SPDX-License-Identifier: MIT
// The room a relay moves bytes through, lent by its event loop while bytes wait in it and given
// back before the relay waits for more: a relay that carries nothing at the moment (nearly every
// one of a client's) holds none, and a busy one takes the same blocks again without allocating.
// A loop keeps a few blocks it was given back; the rest are freed. One loop's alone: no lock.
#ifndef QUORVEX_ED2K_GATE_RELAY_BUFFERS_H
#define QUORVEX_ED2K_GATE_RELAY_BUFFERS_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quorvex::ed2k::gate {

class RelayBuffers {
 public:
  using Block = std::vector<std::uint8_t>;
  // Blocks of each kind a loop keeps for the next relay that has bytes to move.
  static constexpr std::size_t kMostKept = 32;

  // A block of at least `size` bytes to read into (its bytes are whatever the last user left).
  Block takeRoom(std::size_t size) { return take(rooms_, size); }
  // An empty block with room reserved for `capacity` bytes, to append to.
  Block takeOutput(std::size_t capacity) {
    Block block = take(outputs_, 0);
    block.clear();
    block.reserve(capacity);
    return block;
  }
  void giveRoom(Block& block) { give(rooms_, block); }
  void giveOutput(Block& block) { give(outputs_, block); }

 private:
  static Block take(std::vector<Block>& kept, std::size_t size) {
    Block block;
    if (!kept.empty()) {
      block = std::move(kept.back());
      kept.pop_back();
    }
    if (block.size() < size) block.resize(size);
    return block;
  }
  // Leaves `block` empty, with no room.
  static void give(std::vector<Block>& kept, Block& block) {
    if (block.capacity() > 0 && kept.size() < kMostKept) {
      kept.push_back(std::move(block));
    }
    Block().swap(block);
  }

  std::vector<Block> rooms_;
  std::vector<Block> outputs_;
};

}  // namespace quorvex::ed2k::gate

#endif  // QUORVEX_ED2K_GATE_RELAY_BUFFERS_H
