// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "gate/ban_store.h"

#include <algorithm>

#include "gate/ban_journal.h"

namespace quorvex::ed2k::gate {

void BanStore::ban(const std::optional<PeerKey>& address, const std::optional<PeerKey>& hash,
                   WallClock::time_point until, std::string_view label) {
  const BanTable::Taken taken = table_.ban(address, hash, until, label);
  std::string lines;
  if (taken.address) appendBanLine(lines, true, *address, taken.until, label);
  if (taken.hash) appendBanLine(lines, false, *hash, taken.until, label);
  if (!lines.empty()) keeper_.append(lines);
}

Failure BanStore::load(const std::filesystem::path& file, WallClock::time_point now, std::string* note) {
  std::string text;
  bool missing = false;
  struct stat st {};
  if (Failure why = readWhole(file, text, missing, st); !why.empty()) return why;
  if (missing) return {};
  // The bans a close could not write, for another process held the file's lock, wait beside it:
  // they count as lines appended to it, and are written to it as the keeper's own.
  const std::filesystem::path asidePath = file.string() + std::string(kAsideSuffix);
  std::string aside;
  bool noAside = true;
  struct stat asideStat {};
  if (Failure why = readWhole(asidePath, aside, noAside, asideStat); !why.empty()) return why;
  if (!noAside) {
    if (!aside.starts_with(std::string(kJournalHeader) + "\n")) {
      return asidePath.string() + " is not a ban file (its first line is not \"" + std::string(kJournalHeader) +
             "\"): move it away";
    }
    aside.erase(0, kJournalHeader.size() + 1);
    aside.resize(aside.rfind('\n') == std::string::npos ? 0 : aside.rfind('\n') + 1);  // a last line cut short
  }
  Bans read;
  std::uint64_t lines = 0;
  bool cut = false;
  int version = 2;
  const std::int64_t t = unixSeconds(now);
  if (Failure why = readJournal(text, file, t, read, lines, cut, &version, aside); !why.empty()) {
    return why + "; the gate does not start, so as not to write over the bans it could not read: mend the line " +
           "or move the file away";
  }
  const JournalPlace place{st.st_dev, st.st_ino, text.size()};
  text = {};
  std::string said;
  if (cut) said = file.string() + ": its last line was cut short (a save that was interrupted) and is left out";
  if (std::string over = table_.adopt(std::move(read), t, file.string()); !over.empty()) {
    said += std::string(said.empty() ? "" : "; ") + over;
  }
  if (note != nullptr) *note = said;
  const auto asideLines = static_cast<std::uint64_t>(std::count(aside.begin(), aside.end(), '\n'));
  keeper_.loaded(place, lines - asideLines, version, noAside ? std::nullopt : std::optional(std::move(aside)), cut);
  return {};
}

Failure BanStore::save(const std::filesystem::path& file, WallClock::time_point now) const {
  std::string text;
  table_.read([&](const Bans& bans) { text = journalText(bans, unixSeconds(now), true); });
  return writeAtomically(file, text);
}

}  // namespace quorvex::ed2k::gate
