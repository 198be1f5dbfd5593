// The fuzz target's seed corpus and every regression case it found, replayed through
// the same driver in a fresh host each: no violation, no breach of manners.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>

#include "../fuzz/Driver.h"
#include "../fuzz/SharedScriptEngine.h"
#include "CommandCases.h"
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

// Plays every input in a folder as the fuzz target plays it: in one script engine for all
// of them, here checked against a fresh engine at every query; each in a fresh host with
// a fresh copy of the plug-in.
void ReplayAll(std::unique_ptr<standin::Host>& host, const char* folder) {
  fuzzdriver::SharedScriptEngine scripts;
  scripts.check_against_fresh = true;
  scripts.on_difference = [](const std::string& what) { ADD_FAILURE() << what; };
  for (const fs::path& file : Inputs(folder)) {
    SCOPED_TRACE(file.filename().string());
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    host.reset();
    const auto module = std::make_shared<standin::Module>(standin::DefaultPluginPath());
    host = std::make_unique<standin::Host>(module);
    scripts.Serve(*host);
    const fuzzdriver::ModuleData data(*module);
    fuzzdriver::Driver driver;
    driver.module_data = &data;
    driver.check_script = true;
    driver.violation = [](const std::string& what) { ADD_FAILURE() << what; };
    driver.Run(*host, bytes.data(), bytes.size());
    scripts.Unload();
  }
}

TEST_F(FuzzReplayTest, SeedCorpusPlaysWithoutViolation) { ReplayAll(host, "corpus"); }

TEST_F(FuzzReplayTest, EveryRegressionCasePlaysWithoutViolation) { ReplayAll(host, "regressions"); }

// The fuzz target's one engine runs every text as a fresh engine would, whatever the
// companion scripts before it declared: each companion in turn, forwards and backwards.
TEST(SharedScriptEngineTest, RunsEveryTextAsAFreshEngineAfterAnyOtherCompanionScript) {
  const std::vector<std::string> companions = {
      reliability::CompanionScript({"7", "\"12abc\"", "true"}),
      "",
      "function GETsides() { throw 3; }\nvar GETbaseline = 5;",
      reliability::CompanionScript({reliability::Mebibyte("\"9\"")}),
      "1 +",
      reliability::CompanionScript({"undefined", "-4"}),
  };
  const std::vector<std::string> texts = {"try { GETrulerType() } catch (err) { 0 }",
                                          "try { GETsides() } catch (err) { 0 }",
                                          "GETsides()",
                                          "typeof GETbaseline",
                                          "GETrulerType",
                                          "1 +"};
  fuzzdriver::SharedScriptEngine scripts;
  scripts.check_against_fresh = true;
  scripts.on_difference = [](const std::string& what) { ADD_FAILURE() << what; };
  const std::vector<std::string> backwards(companions.rbegin(), companions.rend());
  for (const std::vector<std::string>* pass : {&companions, &backwards}) {
    for (const std::string& companion : *pass) {
      SCOPED_TRACE(companion.substr(0, 80));
      for (const std::string& text : texts) {
        std::string answer, error;
        scripts.Evaluate(companion, text, &answer, &error);
      }
    }
    scripts.Unload();
  }
  // A run that overstays its time is stopped, as in a fresh engine, and the next companion
  // script runs as if none had been stopped.
  std::string answer, error;
  bool timed_out = false;
  EXPECT_FALSE(scripts.Evaluate("function GETsides() { for (;;) {} }",
                                "try { GETsides() } catch (err) { 0 }", &answer, &error, 0.05,
                                &timed_out));
  EXPECT_TRUE(timed_out);
  EXPECT_TRUE(scripts.Evaluate(companions[0], texts[0], &answer, &error));
  EXPECT_EQ(answer, "7");
}

// The fuzz target's host keeps no lines. Without them every command logs the same calls,
// with the same results and numbers, as with them: clean, and with calls made to fail.
TEST(HostWithoutLinesTest, LogsTheCallsOfAHostWithLinesButTheirLines) {
  typedef std::tuple<std::string, A_Err, int> Logged;
  for (const standin::CommandCase& c : standin::CommandCases()) {
    for (int failing : {0, 1, 2}) {
      SCOPED_TRACE(std::string(c.name) + ", call " + std::to_string(failing) + " failing");
      std::vector<Logged> logged[2];
      PF_Err results[2] = {};
      for (int lines = 0; lines < 2; ++lines) {
        standin::Host host(standin::DefaultPluginPath());
        host.keep_lines = lines == 1;
        host.Load();
        standin::Instance& instance = standin::ReadyInstance(host, c);
        c.Before(host, instance);
        if (failing) host.FailNth(failing, PF_Err_OUT_OF_MEMORY, failing == 2);
        results[lines] = c.command(host, instance);
        for (const standin::Call& call : host.last_calls()) {
          logged[lines].emplace_back(call.name, call.result, call.number);
          EXPECT_EQ(call.line.empty(), !host.keep_lines) << call.name;
        }
        EXPECT_EQ(host.trace().empty(), !host.keep_lines);
      }
      EXPECT_EQ(results[0], results[1]);
      EXPECT_EQ(logged[0], logged[1]);
    }
  }
}

}  // namespace
