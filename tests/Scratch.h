// A directory of a test's own under the temp directory, removed with all it holds.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

// Owns one directory for its lifetime and can't be copied, since two owners would both remove it.
class ScratchDir {
 public:
  ScratchDir() {
    namespace fs = std::filesystem;
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const fs::path candidate =
          fs::temp_directory_path() / ("notchcraft-test-" + std::to_string(random()));
      std::error_code ec;
      // False also for a name that already exists, so an existing directory is not adopted and the
      // loop draws another number.
      if (fs::create_directory(candidate, ec)) path_ = candidate;
    }
    EXPECT_FALSE(path_.empty()) << "no scratch directory";
  }
  ~ScratchDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};
