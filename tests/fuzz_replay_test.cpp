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

// The inputs in one of the fuzz target's folders. A folder that cannot be read or holds no
// input fails the test: a replay of nothing must not pass.
std::vector<fs::path> Inputs(const char* folder) {
  const fs::path dir = fs::path(NOTCHCRAFT_FIXTURES).parent_path().parent_path() / "fuzz" / folder;
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file() && it->path().extension() != ".md") files.push_back(it->path());
  if (ec)
    ADD_FAILURE() << "cannot read " << dir.string() << ": " << ec.message();
  else if (files.empty())
    ADD_FAILURE() << "no input in " << dir.string();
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
  for (const fs::path& file : Inputs("corpus")) Replay(host, file);
}

TEST_F(FuzzReplayTest, EveryRegressionCasePlaysWithoutViolation) {
  for (const fs::path& file : Inputs("regressions")) Replay(host, file);
}

}  // namespace
