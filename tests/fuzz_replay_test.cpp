// The fuzz target's seed corpus and every regression case it found, replayed through
// the same driver in a fresh host each: no violation, no breach of manners.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "../fuzz/Driver.h"
#include "Fixture.h"

namespace {

namespace fs = std::filesystem;

using FuzzReplayTest = PluginTest;

std::vector<fs::path> Inputs(const char* folder) {
  const fs::path dir = fs::path(NOTCHCRAFT_FIXTURES).parent_path().parent_path() / "fuzz" / folder;
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.is_regular_file() && entry.path().extension() != ".md") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

void Replay(std::unique_ptr<standin::Host>& host, const fs::path& file) {
  SCOPED_TRACE(file.filename().string());
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  host.reset();
  host = std::make_unique<standin::Host>(standin::DefaultPluginPath());
  fuzzdriver::Driver driver;
  driver.check_script = true;
  driver.violation = [](const std::string& what) { ADD_FAILURE() << what; };
  driver.Run(*host, bytes.data(), bytes.size());
}

TEST_F(FuzzReplayTest, SeedCorpusPlaysWithoutViolation) {
  const std::vector<fs::path> seeds = Inputs("corpus");
  EXPECT_FALSE(seeds.empty());
  for (const fs::path& file : seeds) Replay(host, file);
}

TEST_F(FuzzReplayTest, EveryRegressionCasePlaysWithoutViolation) {
  for (const fs::path& file : Inputs("regressions")) Replay(host, file);
}

}  // namespace
