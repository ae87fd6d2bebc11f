// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Writes what the fuzz targets start from, straight from the rule tables that the library runs:
//
//   make_fuzz_inputs dict TARGET
//       a libFuzzer dictionary on standard output: every pattern of every rule table of the
//       target's exports, the code units that decide labels (guillemets, brackets, the scheme's
//       separators, white space, NUL, U+FFFF, lone surrogates) and the targets' text separator,
//       all as UTF-16LE; for the tag target, every tag number of both tables.
//   make_fuzz_inputs adversarial TARGET UNITS DIR
//       inputs whose texts are UNITS code units long, made of near-misses (a pattern without
//       its last unit) of the target's patterns, repeated, plus long runs of the units that the
//       structural tests scan for. Each classifier must get through these in time linear in
//       their length.
//
// Tables are found through the rule catalog, so new tables are picked up when they are listed
// there; with no table listed the dictionary holds the units alone.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "rules/rules.h"
#include "tags/tags.h"

namespace {

using quorvex::catalog::Export;
using quorvex::rules::Field;

// The texts of a fuzz input, in the order in which the target reads them.
enum class Slot { UserName, UserHash, ModString, ClientVersion, Message };

struct Target {
  std::string_view name;
  std::vector<quorvex::catalog::Export> classifiers;  // exports whose rule tables feed the target
  std::vector<Slot> slots;
  bool tagNumbers = false;
};

const std::vector<Target>& targets() {
  static const std::vector<Target> all = {
      {"username", {Export::UsernameSoft, Export::UsernameHard}, {Slot::UserName}},
      {"message_spam", {Export::MessageSpam}, {Slot::Message}},
      {"modstring", {Export::ModstringSoft, Export::ModstringHard}, {Slot::ModString, Slot::ClientVersion}},
      {"name_hash_mod", {Export::NameHashMod}, {Slot::UserName, Slot::UserHash, Slot::ModString}},
      {"tags", {}, {}, true},
      {"string_ops", {}, {}},
  };
  return all;
}

// Must match the separator that the fuzz targets split their input at.
constexpr std::u16string_view kSeparator = u"\uFFFE\uFFFE";

bool searches(Slot slot, Field field) {
  switch (slot) {
    case Slot::UserName:
      return field == Field::UserName;
    case Slot::ModString:
      return field == Field::ModString;
    case Slot::ClientVersion:
      return field == Field::ClientVersion;
    case Slot::Message:
      return field == Field::Message;
    case Slot::UserHash:
      return false;
  }
  return false;
}

const char* slotName(Slot slot) {
  switch (slot) {
    case Slot::UserName:
      return "name";
    case Slot::UserHash:
      return "hash";
    case Slot::ModString:
      return "mod";
    case Slot::ClientVersion:
      return "version";
    case Slot::Message:
      return "message";
  }
  return "text";
}

// An ordinary value for a slot that an adversarial input leaves short.
std::u16string_view ordinary(Slot slot) {
  switch (slot) {
    case Slot::UserName:
      return u"peer";
    case Slot::UserHash:
      return u"0123456789ABCDEF0123456789ABCDEF";
    case Slot::ModString:
      return u"MyMod 1.0";
    case Slot::ClientVersion:
      return u"zKavo v0.48a";
    case Slot::Message:
      return u"hello";
  }
  return u"";
}

const Target* findTarget(std::string_view name) {
  for (const Target& t : targets()) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

bool feeds(const Target& target, const quorvex::catalog::NamedList& list) {
  return std::any_of(target.classifiers.begin(), target.classifiers.end(),
                     [&](Export e) { return quorvex::catalog::exportName(e) == list.classifier; });
}

// Every distinct pattern of the target's tables that tests a field the slot holds (any slot
// when `slot` is null), in table order.
std::vector<std::u16string> patterns(const Target& target, const Slot* slot) {
  std::vector<std::u16string> out;
  std::set<std::u16string> seen;
  for (const auto& list : quorvex::catalog::lists()) {
    if (!feeds(target, list)) continue;
    for (const auto& rule : list.rules) {
      for (const auto* group : {&rule.first, &rule.second}) {
        for (const auto& test : group->span()) {
          if (slot != nullptr && !searches(*slot, test.field)) continue;
          std::u16string p(test.pattern);
          if (!p.empty() && seen.insert(p).second) out.push_back(std::move(p));
        }
      }
    }
  }
  return out;
}

std::string littleEndian(std::u16string_view units) {
  std::string bytes;
  for (const char16_t u : units) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

std::string dictEntry(const std::string& bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out += static_cast<char>(b);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out + "\"";
}

int writeDictionary(const Target& target) {
  std::set<std::string> written;
  const auto emit = [&](const std::string& bytes) {
    if (!bytes.empty() && written.insert(bytes).second) std::cout << dictEntry(bytes) << '\n';
  };
  std::cout << "# Fuzz dictionary for " << target.name << ", made from the rule tables.\n";
  if (target.tagNumbers) {
    for (const auto table : {quorvex::tags::helloTable(), quorvex::tags::infoTable()}) {
      for (const auto& row : table) {
        const auto v = static_cast<std::uint32_t>(row.tag);
        std::string bytes;
        for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((v >> shift) & 0xFF);
        emit(bytes);
      }
    }
    return 0;
  }
  for (const auto& list : quorvex::catalog::lists()) {
    if (!feeds(target, list)) continue;
    std::cout << "# " << list.classifier << ": " << list.list << '\n';
    for (const auto& rule : list.rules) {
      for (const auto* group : {&rule.first, &rule.second}) {
        for (const auto& test : group->span()) emit(littleEndian(test.pattern));
      }
    }
  }
  std::cout << "# Units that decide labels, and the separator between texts\n";
  static constexpr char16_t kUnits[] = {
      u'\u00AB', u'\u00BB', u'[',      u']',      u' ',      u'.',      u'-',      u'/',      u'\0',  u'\t',
      u'\u00A0', u'\uFFFF', u'\u3000', u'\u2028', u'\u00B2', u'\u00D7', u'\u00F8', u'\u00D8', 0xD800, 0xDC00,
  };
  for (const char16_t u : kUnits) emit(littleEndian(std::u16string_view(&u, 1)));
  emit(littleEndian(kSeparator));
  return 0;
}

// `unit` texts of length `units` made by repeating `piece`.
std::u16string repeated(std::u16string_view piece, std::size_t units) {
  std::u16string out;
  out.reserve(units);
  while (out.size() < units) out.append(piece.substr(0, units - out.size()));
  return out;
}

int writeAdversarial(const Target& target, std::size_t units, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  int files = 0;
  const auto write = [&](const std::string& name, Slot slot, const std::u16string& text) {
    std::u16string input;
    for (std::size_t i = 0; i < target.slots.size(); ++i) {
      if (i > 0) input += kSeparator;
      input += target.slots[i] == slot ? std::u16string_view(text) : ordinary(target.slots[i]);
    }
    std::ofstream out(dir / (std::string(target.name) + "-" + slotName(slot) + "-" + name), std::ios::binary);
    const std::string bytes = littleEndian(input);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ++files;
  };
  for (const Slot slot : target.slots) {
    std::vector<std::u16string> misses;
    for (const std::u16string& p : patterns(target, &slot)) {
      if (p.size() >= 2) misses.push_back(p.substr(0, p.size() - 1));
    }
    if (!misses.empty()) {
      std::u16string all;
      for (const std::u16string& m : misses) all += m;
      write("near-misses", slot, repeated(all, units));
      std::sort(misses.begin(), misses.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
      for (std::size_t i = 0; i < std::min<std::size_t>(3, misses.size()); ++i) {
        write("longest-near-miss-" + std::to_string(i + 1), slot, repeated(misses[i], units));
      }
    }
    // What the structural tests scan: white space to trim, guillemet and bracket runs,
    // digits and separators for the scheme, one letter over and over.
    write("spaces", slot, repeated(u" ", units));
    write("guillemets-brackets", slot, repeated(u"\u00AB\u00BB[]", units) + u"]");
    write("scheme", slot, repeated(u"1a-. ", units));
    write("letters", slot, repeated(u"a", units));
  }
  std::cerr << files << " adversarial inputs of " << units << " code units in " << dir.string() << '\n';
  return 0;
}

int usage() {
  std::cerr << "usage: make_fuzz_inputs dict TARGET\n"
               "       make_fuzz_inputs adversarial TARGET UNITS DIR\n"
               "targets:";
  for (const Target& t : targets()) std::cerr << ' ' << t.name;
  std::cerr << '\n';
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string_view mode = argv[1];
  const Target* target = findTarget(argv[2]);
  if (target == nullptr) return usage();
  if (mode == "dict" && argc == 3) return writeDictionary(*target);
  if (mode == "adversarial" && argc == 5) {
    const std::size_t units = std::stoul(argv[3]);
    return writeAdversarial(*target, units, argv[4]);
  }
  return usage();
}
