// SPDX-FileCopyrightText: 2027 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "gate/ban_table.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <tuple>

namespace quorvex::ed2k::gate {

namespace {

// Buckets of each table looked through for ended bans on each new ban: the table is swept
// whole before it has grown by half, so ended bans never make up more than about that.
constexpr std::size_t kSweepBuckets = 4;
// The ends of the limit are built anew once this many more than the bans are kept.
constexpr std::size_t kEndsSlack = 1024;
// Bans the limit dropped are said at most this often, with their count.
constexpr auto kDroppedEvery = std::chrono::seconds(60);

// Reversed on purpose: the standard heap functions keep the greatest element in front, so
// comparing by later end puts the ban that ends first there. Each heap call on the ends has to use
// this same order.
bool laterEnd(const std::pair<std::int64_t, PeerKey>& a, const std::pair<std::int64_t, PeerKey>& b) {
  return a.first > b.first;
}

// The cursor carries on from call to call and wraps by the bucket count, so repeated calls get
// round the whole table. At most 16 keys are taken in one call; ended bans beyond that wait for
// the next round.
void sweep(Bans::Map& map, std::size_t& cursor, std::size_t buckets, std::int64_t now) {
  const std::size_t count = map.bucket_count();
  if (map.empty() || count == 0) return;
  PeerKey ended[16];
  std::size_t n = 0;
  for (std::size_t i = 0; i < buckets; ++i) {
    const std::size_t bucket = cursor++ % count;
    for (auto it = map.begin(bucket); it != map.end(bucket) && n < std::size(ended); ++it) {
      if (it->second.until <= now) ended[n++] = it->first;
    }
  }
  // Erased only after the scan, since erasing an entry while its bucket is being walked would
  // invalidate the iterator.
  for (std::size_t i = 0; i < n; ++i) map.erase(ended[i]);
}

}  // namespace

std::int64_t unixSeconds(WallClock::time_point t) {
  // Fractions of a second are cut off, so 100.9 becomes 100. Ends and the current time both pass
  // through here before they are compared.
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

WallClock::time_point fromUnixSeconds(std::int64_t seconds) {
  return WallClock::time_point(std::chrono::seconds(seconds));
}

void Bans::reserve(std::size_t each) {
  addresses_.reserve(each);
  hashes_.reserve(each);
}

// Index 0 is the empty text the vector starts with, so the first real label gets 1. Texts are
// never removed, which keeps the indexes stored in bans valid. The last index given is 2^23 - 1,
// the largest a signed 24-bit field holds.
std::uint32_t Bans::labelIndex(std::string_view text) {
  if (text.empty()) return 0;
  if (labels_.size() >= kMostLabels) {  // as many as a ban can name: the next are known as none
    const auto known = labelIndexes_.find(std::string(text));
    return known == labelIndexes_.end() ? 0 : known->second;
  }
  // The index is the vector's size before the text is appended, so the map entry and the append
  // have to stay together.
  const auto [it, inserted] = labelIndexes_.try_emplace(std::string(text), static_cast<std::uint32_t>(labels_.size()));
  if (inserted) labels_.emplace_back(text);
  return it->second;
}

// `until` has to lie within 0 to kLatestEnd to fit its 40 bits. An equal end counts as no change:
// with a ban until 100, another until 100 returns false and leaves the label alone, and its text
// is not added to the labels.
bool Bans::extend(bool address, const PeerKey& key, std::int64_t until, std::string_view text) {
  auto [it, inserted] = of(address).try_emplace(key, Ban{until, 0});
  if (!inserted && it->second.until >= until) return false;
  it->second.until = until;
  // An extension without a label keeps the earlier one: a ban until 100 for "Bad USERNAME",
  // extended to 200 with no text, still names "Bad USERNAME".
  if (const std::uint32_t l = labelIndex(text); l != 0 || inserted) it->second.label = l;
  return true;
}

// A lift removes the ban whatever its end, so changes must be applied in file order: ban, lift,
// ban leaves the key banned. A ban ending exactly at `now` is already over and is ignored.
void Bans::apply(const BanChange& change, std::int64_t now) {
  if (change.lift) {
    of(change.address).erase(change.key);
  } else if (change.until > now) {
    extend(change.address, change.key, change.until, change.label);
  }
}

void Bans::dropEnded(std::int64_t now) {
  std::erase_if(addresses_, [now](const auto& entry) { return entry.second.until <= now; });
  std::erase_if(hashes_, [now](const auto& entry) { return entry.second.until <= now; });
}

void Bans::trim(std::size_t most) {
  const std::size_t count = size();
  if (count <= most) return;
  std::vector<std::tuple<std::int64_t, bool, PeerKey>> rows;
  rows.reserve(count);
  for (const bool address : {true, false}) {
    for (const auto& [key, ban] : of(address)) rows.emplace_back(ban.until, address, key);
  }
  // Only a partition is needed, not a full sort. With 5 bans and `most` 3, `cut` stands at the
  // third row, and the two rows before it are those with the smallest ends. On equal ends hashes
  // go before addresses, because the flag is compared next and false sorts first.
  const auto cut = rows.begin() + static_cast<std::ptrdiff_t>(count - most);
  std::nth_element(rows.begin(), cut, rows.end());
  for (auto it = rows.begin(); it != cut; ++it) of(std::get<1>(*it)).erase(std::get<2>(*it));
}

std::string BanTable::keyText(bool address, const PeerKey& key) const {
  return address ? addressText(key) : hexText(key);
}

void BanTable::limit(std::size_t maxBans, Say say) {
  const std::unique_lock lock(mutex_);
  // A limit of 0 is taken as 1, so a table that counts as full holds at least one ban.
  maxBans_ = std::max<std::size_t>(maxBans, 1);
  limitSay_ = std::move(say);
}

std::size_t BanTable::maxBans() const {
  const std::shared_lock lock(mutex_);
  return maxBans_;
}

void BanTable::observe(BanObserver observer) {
  // The running bans are copied under the lock and handed over after it is released, because the
  // mutex is not recursive and a callback that looked a peer up would otherwise block on it.
  std::vector<std::pair<PeerKey, WallClock::time_point>> inForce;
  {
    const std::unique_lock lock(mutex_);
    observer_ = std::move(observer);
    if (!observer_.banned && !observer_.inForce) return;
    const std::int64_t now = unixSeconds(WallClock::now());
    for (const auto& [key, ban] : bans_.of(true)) {
      if (ban.until > now) inForce.emplace_back(key, fromUnixSeconds(ban.until));
    }
  }
  if (observer_.inForce) {
    observer_.inForce(std::move(inForce));
    return;
  }
  for (const auto& [address, until] : inForce) observer_.banned(address, until);
}

// Under the lock: an address ban given (`until`) or taken away (0), for the observer.
void BanTable::noteChange(bool address, const PeerKey& key, std::int64_t until) {
  if (address && (observer_.banned || observer_.lifted)) untold_.emplace_back(key, until);
}

// Outside the lock: what noteChange() gathered, in the order it happened.
void BanTable::tell(const Changes& changes) const {
  for (const auto& [address, until] : changes) {
    if (until == 0 && observer_.lifted) observer_.lifted(address);
    if (until != 0 && observer_.banned) observer_.banned(address, fromUnixSeconds(until));
  }
}

void BanTable::pushEnd(bool address, const PeerKey& key, std::int64_t until) {
  // Nothing is lost by skipping this while the ends are not kept: rebuildEnds() fills them from
  // the table itself.
  if (!endsKept_) return;
  Ends& ends = address ? addressEnds_ : hashEnds_;
  ends.emplace_back(until, key);
  std::push_heap(ends.begin(), ends.end(), laterEnd);
  // Extending a ban pushes a second entry and leaves the old one behind, so the heap can outgrow
  // the table. With 10 bans of this kind it is rebuilt once it passes 1044 entries.
  if (ends.size() > 2 * bans_.of(address).size() + kEndsSlack) rebuildEnds(false);
}

// The ends are kept only while the table is near its limit (from half of it up): below that
// they cost memory for nothing. `full`: the table is full now and needs them.
void BanTable::rebuildEnds(bool full) {
  // With the default limit of 100000, the ends are kept from 50000 bans up, both kinds counted
  // together.
  endsKept_ = full || bans_.size() >= maxBans_ / 2;
  for (const bool address : {true, false}) {
    Ends& ends = address ? addressEnds_ : hashEnds_;
    ends.clear();
    if (!endsKept_) {
      ends.shrink_to_fit();
      continue;
    }
    ends.reserve(bans_.of(address).size() + kEndsSlack);
    for (const auto& [key, ban] : bans_.of(address)) ends.emplace_back(ban.until, key);
    std::make_heap(ends.begin(), ends.end(), laterEnd);
  }
}

// With the table full: drops the ban closest to its end to make room for one until `until`, or
// answers false when the new one would end first.
bool BanTable::makeRoom(bool address, const PeerKey& key, std::int64_t until) {
  if (bans_.size() < maxBans_) return true;
  if (!endsKept_) rebuildEnds(true);
  // The smallest end still true of its ban, of either kind.
  const auto top = [this](bool a) -> const std::pair<std::int64_t, PeerKey>* {
    Ends& ends = a ? addressEnds_ : hashEnds_;
    const Bans::Map& map = bans_.of(a);
    while (!ends.empty()) {
      const auto it = map.find(ends.front().second);
      // An entry counts only while it matches the table. A ban extended from 100 to 200 has two
      // entries: the one for 100 no longer matches and is popped, the one for 200 stands.
      if (it != map.end() && it->second.until == ends.front().first) return &ends.front();
      std::pop_heap(ends.begin(), ends.end(), laterEnd);
      ends.pop_back();
    }
    return nullptr;
  };
  const auto* a = top(true);
  const auto* h = top(false);
  if (a == nullptr && h == nullptr) return true;
  // On equal ends the address ban is the one to go.
  const bool fromAddresses = h == nullptr || (a != nullptr && a->first <= h->first);
  const auto& closest = fromAddresses ? *a : *h;
  ++dropped_;
  // A tie goes against the newcomer: if the closest end is 500, a new ban until 500 is left out
  // and one until 501 takes the place. Either way one ban is counted as dropped.
  if (until <= closest.first) {
    lastDropped_ = keyText(address, key);
    return false;
  }
  lastDropped_ = keyText(fromAddresses, closest.second);
  noteChange(fromAddresses, closest.second, 0);
  // `closest` refers to the front of the heap, so its last use has to come before pop_heap() moves
  // that element.
  bans_.of(fromAddresses).erase(closest.second);
  Ends& ends = fromAddresses ? addressEnds_ : hashEnds_;
  std::pop_heap(ends.begin(), ends.end(), laterEnd);
  ends.pop_back();
  return true;
}

// Under the lock: adds or extends one ban within the limit. Returns whether the table changed.
bool BanTable::addLocked(bool address, const PeerKey& key, std::int64_t until, std::string_view label) {
  // Room is made only for a key not yet in the table; extending a ban adds no entry and must not
  // push another one out.
  if (!bans_.of(address).contains(key) && !makeRoom(address, key, until)) return false;
  if (!bans_.extend(address, key, until, label)) return false;
  pushEnd(address, key, until);
  noteChange(address, key, until);
  return true;
}

// Under the lock: the line that says what the limit dropped, when it is time for one.
std::string BanTable::droppedMessage() {
  if (dropped_ == 0) return {};
  const auto now = std::chrono::steady_clock::now();
  // Within the minute the count is left standing, so it goes into the next message. Drops made
  // during apply() are counted too, and are said by a later ban() call.
  if (droppedEver_ && now - droppedSaid_ < kDroppedEvery) return {};
  std::string text = "the ban table is full (--max-bans " + std::to_string(maxBans_) + "): ";
  if (!droppedEver_) {
    text += "the ban closest to its end (" + lastDropped_ + ") was dropped to make room; more such are counted " +
            "once a minute";
  } else {
    text +=
        std::to_string(dropped_) + " bans closest to their end dropped in the last minute, the last " + lastDropped_;
  }
  droppedEver_ = true;
  droppedSaid_ = now;
  dropped_ = 0;
  return text;
}

BanTable::Taken BanTable::ban(const std::optional<PeerKey>& address, const std::optional<PeerKey>& hash,
                              WallClock::time_point until, std::string_view label) {
  Taken taken;
  // The end is brought into the range its 40-bit field can hold: a time before 1970 becomes 0, one
  // too far ahead becomes kLatestEnd.
  taken.until = std::clamp<std::int64_t>(unixSeconds(until), 0, Bans::kLatestEnd);
  const std::int64_t now = unixSeconds(WallClock::now());
  std::string dropped;
  Say say;
  Changes changes;
  {
    const std::unique_lock lock(mutex_);
    taken.address = address && addLocked(true, *address, taken.until, label);
    taken.hash = hash && addLocked(false, *hash, taken.until, label);
    // Bans dropped here are not noted for the observer, which was given their end when they were
    // made and hears `lifted` only for those taken away early.
    sweep(bans_.of(true), addressCursor_, kSweepBuckets, now);
    sweep(bans_.of(false), hashCursor_, kSweepBuckets, now);
    dropped = droppedMessage();
    // The callback is copied under the lock and called after it, so slow output holds up no
    // lookups.
    if (!dropped.empty()) say = limitSay_;
    // Taking the gathered changes before the lock is released leaves the list empty for the next
    // caller, so no change is told twice.
    changes.swap(untold_);
  }
  if (say) say(dropped);
  tell(changes);
  return taken;
}

void BanTable::apply(std::span<const BanChange> changes, std::vector<std::pair<bool, PeerKey>>& lifted) {
  Changes told;
  {
    const std::unique_lock lock(mutex_);
    const std::int64_t t = unixSeconds(WallClock::now());
    for (const BanChange& c : changes) {
      if (c.lift) {
        // The observer hears of a lift only if the ban was in the table, while `lifted` gets the
        // key in either case. `lifted` is appended to, not cleared first.
        if (bans_.of(c.address).erase(c.key) > 0) noteChange(c.address, c.key, 0);
        lifted.emplace_back(c.address, c.key);
      } else if (c.until > t) {
        // Goes through addLocked() rather than Bans::apply(), so that the limit holds for these
        // bans and the observer hears of them.
        addLocked(c.address, c.key, c.until, c.label);
      }
    }
    told.swap(untold_);
  }
  tell(told);
}

std::string BanTable::adopt(Bans read, std::int64_t now, std::string_view file) {
  const std::unique_lock lock(mutex_);
  if (bans_.size() == 0) {
    std::swap(bans_, read);
  } else {
    for (const bool address : {true, false}) {
      // Label indexes mean something only within their own Bans, so the label is passed as text
      // and looked up again here.
      for (const auto& [key, ban] : read.of(address)) bans_.extend(address, key, ban.until, read.label(ban));
    }
  }
  // Ended bans go first, so that they neither count against the limit nor appear in the message.
  bans_.dropEnded(now);
  std::string said;
  const std::size_t count = bans_.size();
  if (count > maxBans_) {
    bans_.trim(maxBans_);
    said = std::string(file) + " holds " + std::to_string(count) + " running bans, more than --max-bans " +
           std::to_string(maxBans_) + ": the " + std::to_string(count - maxBans_) +
           " closest to their end are left out";
  }
  // The bans above came in without pushEnd(), so the ends have to be built from the table once it
  // has its final content. Nothing is noted for the observer either; it gets these bans when
  // observe() is called afterwards.
  rebuildEnds(false);
  return said;
}

bool BanTable::addressBanned(const PeerKey& address, WallClock::time_point now) const {
  const std::shared_lock lock(mutex_);
  const auto it = bans_.of(true).find(address);
  // An ended ban may stay in the table until a sweep reaches it, so finding the key is not enough.
  // A ban until 100 holds at 99 and no longer at 100.
  return it != bans_.of(true).end() && it->second.until > unixSeconds(now);
}

bool BanTable::hashBanned(const PeerKey& hash, WallClock::time_point now) const {
  const std::shared_lock lock(mutex_);
  const auto it = bans_.of(false).find(hash);
  return it != bans_.of(false).end() && it->second.until > unixSeconds(now);
}

void BanTable::expire(WallClock::time_point now) {
  const std::unique_lock lock(mutex_);
  // The ends are left as they are: makeRoom() skips entries whose ban is gone.
  bans_.dropEnded(unixSeconds(now));
}

std::size_t BanTable::size() const {
  const std::shared_lock lock(mutex_);
  return bans_.size();
}

std::vector<BanEntry> BanTable::entries(WallClock::time_point now) const {
  const std::int64_t t = unixSeconds(now);
  std::vector<BanEntry> out;
  // Held until the return, because label() refers to text inside the table.
  const std::shared_lock lock(mutex_);
  for (const bool address : {true, false}) {
    std::vector<std::pair<PeerKey, Bans::Ban>> rows;
    for (const auto& row : bans_.of(address)) {
      if (row.second.until > t) rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [key, ban] : rows) out.push_back({address, keyText(address, key), ban.until, bans_.label(ban)});
  }
  return out;
}

}  // namespace quorvex::ed2k::gate
