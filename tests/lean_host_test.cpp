// The stand-in host's lean mode, which the benchmarks use, keeps less of its own
// bookkeeping but shows the plug-in the same commands.
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "CommandCases.h"
#include "Fixture.h"

namespace {

using LeanHostTest = PluginTest;

// What one command left behind. The strings are held by value, so a record outlives the host it
// was read from.
struct Seen {
  PF_Err result;
  long host_calls;
  std::vector<std::string> lines;
};

std::vector<Seen> RunEveryCase(standin::Host& host) {
  // Both runs draw the same random colours.
  std::srand(1);
  host.Load();
  std::vector<Seen> seen;
  for (const standin::CommandCase& c : standin::CommandCases()) {
    standin::Instance& instance = standin::ReadyInstance(host, c);
    // The second round runs on the same instance, so it meets whatever state the first one left.
    for (int round = 0; round < 2; ++round) {
      c.Before(host, instance);
      const PF_Err result = c.command(host, instance);
      // Read straight after the command, before the next round's Before or command can change what
      // the host reports.
      seen.push_back({result, host.last_host_calls(), host.LastLines()});
    }
  }
  return seen;
}

TEST_F(LeanHostTest, PluginMakesTheSameCallsAndTheHostKeepsNoTrace) {
  const std::vector<Seen> full = RunEveryCase(*host);
  // Destroys the first host before the second is built; assignment alone would construct the new
  // one while the old still lived.
  host.reset();
  host = std::make_unique<standin::Host>(standin::DefaultPluginPath());
  // The handler went with the old host, so it is set again, ahead of the load inside RunEveryCase.
  host->on_breach = [](const std::string& what) { ADD_FAILURE() << "manners: " << what; };
  host->lean = true;
  const std::vector<Seen> lean = RunEveryCase(*host);

  // The lean host logs none of the render paths' calls; it counts them.
  const std::set<std::string> unlogged = {"render", "smart pre-render", "smart render"};
  // Stops the test on a mismatch, because the loop indexes both vectors by the size of full.
  ASSERT_EQ(lean.size(), full.size());
  for (size_t i = 0; i < full.size(); ++i) {
    // Each case left two entries in a row: 4 and 5 both belong to case 2.
    const std::string name = standin::CommandCases()[i / 2].name;
    SCOPED_TRACE(name);
    EXPECT_EQ(lean[i].result, full[i].result);
    EXPECT_EQ(lean[i].host_calls, full[i].host_calls);
    if (unlogged.count(name)) {
      EXPECT_FALSE(full[i].lines.empty());
      EXPECT_TRUE(lean[i].lines.empty());
    } else {
      EXPECT_EQ(lean[i].lines, full[i].lines);
    }
  }
  EXPECT_TRUE(host->trace().empty());
}

TEST_F(LeanHostTest, RenderPathsStillCopyTheFrame) {
  host->lean = true;
  host->Load();
  standin::Instance& instance = host->NewInstance(40, 30, 32);
  EXPECT_EQ(host->Render(instance), PF_Err_NONE);
  EXPECT_TRUE(instance.output.SameAs(instance.input));
  // Spoils the earlier copy, so the comparison below passes only if the smart render writes the
  // frame again.
  instance.output.Fill(7);
  EXPECT_EQ(host->SmartPreRender(instance), PF_Err_NONE);
  EXPECT_EQ(host->SmartRender(instance), PF_Err_NONE);
  EXPECT_EQ(host->last_host_calls(), 3);
  EXPECT_TRUE(instance.output.SameAs(instance.input));
  instance.output.Fill(8);
  EXPECT_EQ(host->CopyFrame(instance), PF_Err_NONE);
  EXPECT_TRUE(instance.output.SameAs(instance.input));
}

}  // namespace
