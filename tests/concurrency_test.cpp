// Renders on many host threads at once while the main thread sends panel and user-changed
// commands, as the host does with an effect that declares threaded rendering: one instance
// rendered on every thread, frames interleaving, and several instances side by side. Built
// under the thread sanitizer this shows that nothing the render paths touch is shared
// unguarded.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "Fixture.h"
#include "Misbehaviour.h"
#include "Notchcraft.h"
#include "Reliability.h"

namespace {

using ConcurrencyTest = PluginTest;

constexpr int kFrames = 200;

unsigned RenderThreads() { return 2 * std::max(1u, std::thread::hardware_concurrency()); }

// One render thread's frames, by turns: a classic render; a smart frame it holds itself;
// two smart frames of its own in flight at once; a smart frame the host keeps for the
// thread.
int RenderFrames(standin::Host& host, standin::Instance& instance, unsigned thread) {
  int failed = 0;
  standin::Frame first, second;
  for (int n = 0; n < kFrames; ++n) {
    PF_Err err = PF_Err_NONE;
    switch ((n + int(thread)) % 4) {
      case 0:
        err = host.Render(instance);
        break;
      case 1:
        err = host.SmartPreRender(instance, first);
        if (!err) err = host.SmartRender(instance, first);
        break;
      case 2:
        err = host.SmartPreRender(instance, first);
        if (!err) err = host.SmartPreRender(instance, second);
        if (!err) err = host.SmartRender(instance, first);
        if (!err) err = host.SmartRender(instance, second);
        break;
      default:
        err = host.SmartPreRender(instance);
        if (!err) err = host.SmartRender(instance);
        break;
    }
    if (err) failed++;
  }
  return failed;
}

// Renders on twice as many threads as cores, thread t on rendered[t % size], while panel
// and user-changed commands go to the first of them until every thread is done.
void RenderBesidePanelCommands(standin::Host& host,
                               const std::vector<standin::Instance*>& rendered) {
  const unsigned threads = RenderThreads();
  standin::Instance& panel = *rendered.front();
  auto set = [&](PF_ParamIndex index, double value) {
    std::lock_guard<std::mutex> lock(panel.mutex);  // a classic render reads the records
    reliability::SetValue(panel, index, value);
  };
  set(NOTCHCRAFT_POINTER_ENABLE, 1);
  set(NOTCHCRAFT_SECONDARY_ENABLE, 1);

  std::atomic<int> failed_renders{0};
  std::atomic<unsigned> running{threads};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      failed_renders += RenderFrames(host, *rendered[t % rendered.size()], t);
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
    set(NOTCHCRAFT_POINTER_SHAPE, 1 + sent % 4);
    set(NOTCHCRAFT_AUTO_GAP, sent % 2);
    if (host.UpdateParamsUI(panel)) failed_commands++;
    if (host.UserChangedParam(panel, changes[sent % 7])) failed_commands++;
    sent++;
  } while (running > 0 || sent < 20);
  for (std::thread& thread : pool) thread.join();

  EXPECT_EQ(failed_renders, 0);
  EXPECT_EQ(failed_commands, 0);
  EXPECT_EQ(host.renders_writing_out_data, 0);
  for (standin::Instance* instance : rendered)
    EXPECT_TRUE(instance->output.SameAs(instance->input));
  std::printf(
      "concurrency: %u render threads on %zu instance%s, %d frames each, %d panel and "
      "user-changed pairs\n",
      threads, rendered.size(), rendered.size() == 1 ? "" : "s", kFrames, sent);
}

TEST_F(ConcurrencyTest, OneInstanceRendersOnTwiceAsManyThreadsAsCoresWhilePanelCommandsRun) {
  host->Load();
  RenderBesidePanelCommands(*host, {&host->NewInstance(24, 12, 8)});
}

TEST_F(ConcurrencyTest, InstancesOfEveryDepthRenderSideBySideWhilePanelCommandsRun) {
  host->Load();
  std::vector<standin::Instance*> rendered;
  for (int bits : {8, 16, 32}) rendered.push_back(&host->NewInstance(24, 12, bits));
  RenderBesidePanelCommands(*host, rendered);
}

// Two render threads of one instance: pre-render, pre-render, smart render, smart render.
// Each thread's smart render takes the frame that thread pre-rendered.
TEST_F(ConcurrencyTest, TwoThreadsInterleavingTheirFramesOfOneInstanceBreakNoRule) {
  standin::Instance& instance = LoadWithInstance(20, 10);
  std::mutex mutex;
  std::condition_variable next;
  int turn = 0;
  // Runs step at its turn in the order across both threads.
  auto at = [&](int own_turn, const std::function<PF_Err()>& step) {
    std::unique_lock<std::mutex> lock(mutex);
    next.wait(lock, [&] { return turn == own_turn; });
    lock.unlock();
    const PF_Err err = step();
    lock.lock();
    turn++;
    next.notify_all();
    return err;
  };
  PF_Err results[2][2] = {};
  auto thread = [&](int t) {
    results[t][0] = at(t, [&] { return host->SmartPreRender(instance); });
    results[t][1] = at(2 + t, [&] { return host->SmartRender(instance); });
  };
  std::thread first(thread, 0), second(thread, 1);
  first.join();
  second.join();
  for (const auto& result : results) {
    EXPECT_EQ(result[0], PF_Err_NONE);
    EXPECT_EQ(result[1], PF_Err_NONE);
  }
  EXPECT_TRUE(instance.output.SameAs(instance.input));
}

// Renders of the misbehaving plug-in on twice as many threads as cores, each thread by turns
// a classic render, a smart frame it holds and one the host keeps for it, while the main
// thread makes instances and sends panel commands to the rendered one. What each render
// did, as the host saw it, goes to on_breach.
struct MisbehavingRenders {
  int renders = 0;          // render commands sent, smart pre-renders included
  int classic_renders = 0;  // of them
  std::vector<std::string> breaches;
};

MisbehavingRenders RenderBesideNewInstances(const std::string& breach) {
  MisbehavingRenders made;
  standin::Host host(MisbehavingPath());
  std::mutex breaches_mutex;
  host.on_breach = [&](const std::string& what) {
    std::lock_guard<std::mutex> lock(breaches_mutex);
    made.breaches.push_back(what);
  };
  host.Load();
  standin::Instance& rendered = host.NewInstance(16, 8);
  const unsigned threads = RenderThreads();
  std::atomic<int> renders{0}, classic{0};
  std::atomic<unsigned> running{threads};
  Misbehaviour chosen(breach);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      standin::Frame frame;
      for (int n = 0; n < kFrames / 4; ++n) {
        switch ((n + int(t)) % 3) {
          case 0:
            host.Render(rendered);
            classic++;
            renders++;
            break;
          case 1:
            host.SmartPreRender(rendered, frame);
            host.SmartRender(rendered, frame);
            renders += 2;
            break;
          default:
            host.SmartPreRender(rendered);
            host.SmartRender(rendered);
            renders += 2;
            break;
        }
      }
      running--;
    });
  int made_instances = 0;
  do {
    host.NewInstance(16, 8);
    host.UpdateParamsUI(rendered);
    made_instances++;
  } while (running > 0 || made_instances < 20);
  for (std::thread& thread : pool) thread.join();
  made.renders = renders;
  made.classic_renders = classic;
  EXPECT_EQ(host.renders_writing_out_data, breach == "render-write-out-data" ? made.renders : 0);
  EXPECT_TRUE(rendered.output.SameAs(rendered.input));
  return made;
}

// Each render's PF_OutData is its own: every render on many threads that writes it is
// counted.
TEST(ConcurrencyMisbehavingTest, RendersThatWriteTheirOutDataRaceNothing) {
  const MisbehavingRenders made = RenderBesideNewInstances("render-write-out-data");
  EXPECT_GT(made.renders, 0);
  EXPECT_EQ(made.breaches, std::vector<std::string>());
}

// Naming what a render was not handed reads the host's instances, which the main thread
// adds to meanwhile.
TEST(ConcurrencyMisbehavingTest, RendersNamingForeignReferencesAndWorldsRaceNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {"copy-unknown-ref",
       "PF_Cmd_RENDER I1: foreign effect_ref: copy given the effect_ref ?, not the command's"},
      {"copy-from-own-world",
       "PF_Cmd_RENDER I1: foreign world: copy read pixels the host did not hand to the command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const MisbehavingRenders made = RenderBesideNewInstances(c.first);
    EXPECT_EQ(made.breaches, std::vector<std::string>(size_t(made.classic_renders), c.second));
  }
}

// A panel command that copies into the output it is handed writes a world no render takes.
TEST(ConcurrencyMisbehavingTest, PanelCommandsCopyingIntoTheirOutputRaceNoRender) {
  const MisbehavingRenders made = RenderBesideNewInstances("update-ui-copy-output");
  EXPECT_EQ(made.breaches, std::vector<std::string>());
}

}  // namespace
