// Renders on many host threads at once, on several instances, while the main thread
// sends panel and user-changed commands to another instance. Built under the thread
// sanitizer this shows that nothing the render paths touch is shared unguarded.
#include <atomic>
#include <thread>

#include "Fixture.h"
#include "Notchcraft.h"
#include "Reliability.h"

namespace {

using ConcurrencyTest = PluginTest;

TEST_F(ConcurrencyTest, RendersOnTwiceAsManyThreadsAsCoresWhilePanelCommandsRun) {
  host->Load();
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned threads = 2 * cores;
  const int kFrames = 200;
  // One instance per render thread: the host gives each instance one output world.
  std::vector<standin::Instance*> rendered;
  for (unsigned t = 0; t < threads; ++t)
    rendered.push_back(&host->NewInstance(24, 12, 8 << (t % 3)));
  standin::Instance& panel = host->NewInstance();
  reliability::SetValue(panel, NOTCHCRAFT_POINTER_ENABLE, 1);
  reliability::SetValue(panel, NOTCHCRAFT_SECONDARY_ENABLE, 1);

  std::atomic<int> failed_renders{0};
  std::atomic<unsigned> running{threads};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      standin::Instance& instance = *rendered[t];
      for (int frame = 0; frame < kFrames; ++frame) {
        PF_Err err;
        if ((frame + int(t)) % 2 == 0) {
          err = host->Render(instance);
        } else {
          err = host->SmartPreRender(instance);
          if (!err) err = host->SmartRender(instance);
        }
        if (err) failed_renders++;
      }
      running--;
    });
  }

  const PF_ParamIndex changes[] = {NOTCHCRAFT_AUTO_GAP,
                                   NOTCHCRAFT_POINTER_SHAPE,
                                   NOTCHCRAFT_RESET_COLORS,
                                   NOTCHCRAFT_RANDOMIZE_COLORS,
                                   NOTCHCRAFT_RESET_TRIGGERED,
                                   NOTCHCRAFT_DEFAULT_TEXT_DISTANCE,
                                   NOTCHCRAFT_TEXT_ROTATION_FOLLOW};
  int sent = 0, failed_commands = 0;
  do {
    reliability::SetValue(panel, NOTCHCRAFT_POINTER_SHAPE, 1 + sent % 4);
    reliability::SetValue(panel, NOTCHCRAFT_AUTO_GAP, sent % 2);
    if (host->UpdateParamsUI(panel)) failed_commands++;
    if (host->UserChangedParam(panel, changes[sent % 7])) failed_commands++;
    sent++;
  } while (running > 0 || sent < 20);
  for (std::thread& thread : pool) thread.join();

  EXPECT_EQ(failed_renders, 0);
  EXPECT_EQ(failed_commands, 0);
  for (standin::Instance* instance : rendered)
    EXPECT_TRUE(instance->output.SameAs(instance->input));
  std::printf("concurrency: %u render threads, %d frames each, %d panel and user-changed pairs\n",
              threads, kFrames, sent);
}

}  // namespace
