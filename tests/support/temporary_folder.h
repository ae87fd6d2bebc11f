// SPDX-FileCopyrightText: 2027 The Quorvex developers
// SPDX-License-Identifier: MIT
// A folder of a test's own under the system's temporary folder, made with a name nobody else can
// have (so that runs of the same tests at once never meet) and removed with everything in it when
// the test is done. Every test program of the project that needs files makes them here.
#ifndef QUORVEX_TESTS_SUPPORT_TEMPORARY_FOLDER_H
#define QUORVEX_TESTS_SUPPORT_TEMPORARY_FOLDER_H

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quorvex::test {

class TemporaryFolder {
 public:
  // `purpose` starts the folder's name, so that one left behind by a killed run says whose it is.
  explicit TemporaryFolder(std::string_view purpose = "quorvex-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / purpose).string() + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot make a folder like " + pattern);
    path_ = name.data();
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace quorvex::test

#endif  // QUORVEX_TESTS_SUPPORT_TEMPORARY_FOLDER_H
