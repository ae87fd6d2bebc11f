// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "command/client_hash.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "temporary_folder.h"

namespace quorvex::ed2k {
namespace {

namespace fs = std::filesystem;

// Checks how two command line options, a folder holding preferences.dat or 32 hex digits, become a
// user hash, an error text or a warning. The fixture gives a test its own temporary folder; a test
// writes preferences.dat there if it needs one and then calls parse, which runs the option parser
// and resolveClientHash one after the other. The file must be in place before parse is called,
// because resolving reads it.
class ClientHashTest : public testing::Test {
 protected:
  void writePreferences(const std::vector<std::uint8_t>& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a later parse opens the file.
    std::ofstream(dir_ / "preferences.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // What a command has once it resolved the options: the hash, the failure ("" for none) and the
  // warning.
  struct Resolved {
    std::optional<obfuscation::UserHash> hash;
    std::string error;
    std::string warning;
  };

  // Parses a command line with the two options, as a command does.
  Resolved parse(std::vector<std::string> args, bool* parsed = nullptr) {
    CLI::App app;
    ClientHashOptions options;
    addClientHashOptions(app, options);
    // CLI11 takes a vector of arguments last one first, so "--client-hash", hex has to be handed
    // over as hex, "--client-hash".
    std::reverse(args.begin(), args.end());
    try {
      app.parse(args);
    } catch (const CLI::ParseError&) {
      // A refused command line returns the same empty Resolved as one without options, so a test
      // that must tell them apart passes parsed.
      if (parsed != nullptr) *parsed = false;
      return {};
    }
    if (parsed != nullptr) *parsed = true;
    ClientHash client;
    const Failure failed = resolveClientHash(options, client);
    return {client.hash, failed, client.warning};
  }

  // Must stay declared before dir_, which is bound from it: members are initialised in declaration
  // order.
  const quorvex::test::TemporaryFolder folder_{"quorvex-client-hash"};
  const fs::path& dir_ = folder_.path();
};

// What a real client wrote on its first run: version 0x14 and its hash without the marks.
const std::vector<std::uint8_t> kWritten = {0x14, 0xfd, 0xfc, 0x71, 0xc6, 0x3b, 0xc7, 0x74, 0x3f,
                                            0xc0, 0x78, 0x24, 0xff, 0xb9, 0x9d, 0xff, 0xc7};
// kWritten without its version byte, with the two marks set: counted from 0, hash byte 5 changes
// from c7 to 0E and byte 14 from ff to 6F.
const obfuscation::UserHash kSent = *obfuscation::parseUserHash("FDFC71C63B0E743FC07824FFB99D6FC7");

TEST_F(ClientHashTest, ConfigFolderAndHexGiveTheHashTheClientSends) {
  writePreferences(kWritten);
  const Resolved fromConfig = parse({"--client-config", dir_.string()});
  EXPECT_EQ(fromConfig.error, "");
  ASSERT_TRUE(fromConfig.hash.has_value());
  EXPECT_EQ(*fromConfig.hash, kSent);

  const Resolved fromHex = parse({"--client-hash", "fdfc71c63b0e743fc07824ffb99d6fc7"});
  ASSERT_TRUE(fromHex.hash.has_value());
  EXPECT_EQ(*fromHex.hash, kSent);
  EXPECT_EQ(fromHex.warning, "");

  // Leaving out both options is no failure: there is no hash, and the error stays empty.
  EXPECT_FALSE(parse({}).hash.has_value());
  EXPECT_EQ(parse({}).error, "");
}

TEST_F(ClientHashTest, Errors) {
  const std::string file = (dir_ / "preferences.dat").string();
  struct Row {
    const char* why;
    std::vector<std::uint8_t> contents;  // empty: no file
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"no preferences.dat",
       {},
       {"--client-config", dir_.string()},
       file + ": cannot be read (No such file or directory)"},
      {"one byte short",
       {kWritten.begin(), kWritten.end() - 1},
       {"--client-config", dir_.string()},
       file + ": too short for a user hash (16 bytes)"},
      {"31 hex digits",
       {},
       {"--client-hash", "FDFC71C63B0E743FC07824FFB99D6FC"},
       "--client-hash: \"FDFC71C63B0E743FC07824FFB99D6FC\" is not 32 hex digits"},
  };
  for (const Row& row : rows) {
    // Removes what an earlier row wrote, so that a row with empty contents really meets a missing
    // file.
    fs::remove(dir_ / "preferences.dat");
    if (!row.contents.empty()) writePreferences(row.contents);
    const Resolved got = parse(row.args);
    EXPECT_FALSE(got.hash.has_value()) << row.why;
    EXPECT_EQ(got.error, row.error) << row.why;
  }
  bool parsed = true;
  // Both values are well formed, so the refusal comes from the pair, and it comes while parsing,
  // before resolveClientHash runs.
  parse({"--client-config", dir_.string(), "--client-hash", "FDFC71C63B0E743FC07824FFB99D6FC7"}, &parsed);
  EXPECT_FALSE(parsed) << "the two options exclude each other";
}

// A later version may keep more behind the hash; the hash is still the 16 bytes after the version.
TEST_F(ClientHashTest, LongerFilesAndUnmarkedHexHashes) {
  std::vector<std::uint8_t> longer = kWritten;
  longer.insert(longer.end(), {1, 2, 3});
  writePreferences(longer);
  EXPECT_EQ(parse({"--client-config", dir_.string()}).hash, kSent);

  // These are the digits of kWritten's hash, with C7 and FF where the marks belong. Such a hash is
  // accepted with a warning, not refused.
  const Resolved unmarked = parse({"--client-hash", "FDFC71C63BC7743FC07824FFB99DFFC7"});
  ASSERT_TRUE(unmarked.hash.has_value());
  EXPECT_NE(unmarked.warning, "") << "the hash as preferences.dat keeps it is not the one the keys are made of";
}

}  // namespace
}  // namespace quorvex::ed2k
