// SPDX-FileCopyrightText: 2027 The Quorvex developers
// SPDX-License-Identifier: GPL-2.0-or-later
//
// This file is part of the Quorvex host for aMule.
//
// This program is free software; you can redistribute it and/or modify it under the terms of the
// GNU General Public License as published by the Free Software Foundation; either version 2 of
// the License, or (at your option) any later version.
//
// This program is distributed in the hope that it will be useful, but WITHOUT ANY WARRANTY;
// without even the implied warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE. See
// the GNU General Public License for more details.
//
// You should have received a copy of the GNU General Public License along with this program; if
// not, write to the Free Software Foundation, Inc., 51 Franklin Street, Fifth Floor, Boston, MA
// 02110-1301, USA.
// The journal side of QuorvexBans.h: the gate's ban store, one per process, and the queue
// between its thread and aMule's main thread.
#include "QuorvexBans.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "gate/ban_store.h"

namespace QuorvexBans {

namespace {

using quorvex::ed2k::gate::addressKey;
using quorvex::ed2k::gate::addressText;
using quorvex::ed2k::gate::BanObserver;
using quorvex::ed2k::gate::BanStore;
using quorvex::ed2k::gate::hashKey;
using quorvex::ed2k::gate::PeerKey;
using quorvex::ed2k::gate::WallClock;

struct Queue {
  std::mutex mutex;
  std::vector<Change> changes;
  std::vector<std::string> messages;
};

Queue& queue() {
  static Queue q;
  return q;
}

// Made once by Open() and kept until the process ends, when its destructor writes what waits.
std::unique_ptr<BanStore>& store() {
  static std::unique_ptr<BanStore> s;
  return s;
}

void say(const std::string& message) {
  Queue& q = queue();
  const std::lock_guard lock(q.mutex);
  q.messages.push_back(message);
}

}  // namespace

std::string Open(const std::string& path, std::string& note) {
  // The queue is made first, so that it outlives the store at exit: the store's last write may
  // still tell it something.
  queue();
  if (store()) return "the ban file is open already";
  auto s = std::make_unique<BanStore>();
  s->limit(BanStore::kDefaultMaxBans, say);
  if (std::string why = s->load(path, WallClock::now(), &note); !why.empty()) return why;
  BanObserver observer;
  observer.banned = [](const PeerKey& address, WallClock::time_point until) {
    Queue& q = queue();
    const std::lock_guard lock(q.mutex);
    q.changes.push_back(Change{false, addressText(address),
                               std::chrono::duration_cast<std::chrono::seconds>(until.time_since_epoch()).count()});
  };
  observer.lifted = [](const PeerKey& address) {
    Queue& q = queue();
    const std::lock_guard lock(q.mutex);
    q.changes.push_back(Change{true, addressText(address), 0});
  };
  s->observe(std::move(observer));
  // A ban is in the file as soon as the store's thread gets to it.
  s->keep(path, std::chrono::steady_clock::duration::zero(), say);
  store() = std::move(s);
  return {};
}

bool IsOpen() { return store() != nullptr; }

void Ban(const std::string& address, std::int64_t seconds, const std::string& label) {
  const std::optional<PeerKey> key = addressKey(address);
  if (!store() || !key) return;
  store()->ban(key, std::nullopt, WallClock::now() + std::chrono::seconds(seconds), label);
}

bool HashBanned(const std::string& hash) {
  const std::optional<PeerKey> key = hashKey(hash);
  return store() && key && store()->hashBanned(*key, WallClock::now());
}

bool AddressBanned(const std::string& address) {
  const std::optional<PeerKey> key = addressKey(address);
  return store() && key && store()->addressBanned(*key, WallClock::now());
}

void Take(std::vector<Change>& changes, std::vector<std::string>& messages) {
  Queue& q = queue();
  const std::lock_guard lock(q.mutex);
  changes.swap(q.changes);
  q.changes.clear();
  messages.swap(q.messages);
  q.messages.clear();
}

}  // namespace QuorvexBans
