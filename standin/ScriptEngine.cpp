#include "ScriptEngine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "Host.h"
#include "duktape.h"

// The engine's execution-timeout check, called at every executor interrupt. Once the
// time is up it stays up, so the engine keeps throwing until the run has left every
// try and finally of the script.
extern "C" int standin_script_time_is_up(void* udata) {
  standin::ScriptClock* clock = static_cast<standin::ScriptClock*>(udata);
  return clock && clock->Over();
}

namespace standin {

namespace {

// Beyond this the deadline would overflow the clock; no run lasts that long.
constexpr double kLongestScriptSeconds = 1e9;

using Clock = std::chrono::steady_clock;

// The ends of the runs being watched, and the thread that watches them. Never destroyed:
// its thread waits on it until the process ends.
struct Watchdog {
  std::mutex mutex;
  std::condition_variable changed;
  std::function<void()> end_process;
  std::multiset<Clock::time_point> ends;
  bool started = false;

  void Watch() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      if (ends.empty()) {
        changed.wait(lock);
      } else if (Clock::now() >= *ends.begin()) {
        end_process();
        return;
      } else {
        // A copy: the wait reads its deadline again after the run may have erased it.
        const Clock::time_point first = *ends.begin();
        changed.wait_until(lock, first);
      }
    }
  }
};

Watchdog& TheWatchdog() {
  static Watchdog* const watchdog = new Watchdog;
  return *watchdog;
}

struct HeapDeleter {
  void operator()(duk_context* ctx) const { duk_destroy_heap(ctx); }
};

std::string TopAsText(duk_context* ctx) {
  duk_size_t length = 0;
  const char* text = duk_safe_to_lstring(ctx, -1, &length);
  return std::string(text, length);
}

// One run in a fresh heap: the answer or the error, as text.
bool RunInFreshEngine(ScriptClock& clock, const std::string& companion, const std::string& text,
                      std::string* result) {
  std::unique_ptr<duk_context, HeapDeleter> heap(
      duk_create_heap(nullptr, nullptr, nullptr, &clock, nullptr));
  duk_context* ctx = heap.get();
  if (!ctx) {
    *result = "cannot create a script engine";
    return false;
  }
  if (!companion.empty()) {
    if (duk_peval_lstring(ctx, companion.data(), companion.size()) != 0) {
      *result = "companion script: " + TopAsText(ctx);
      return false;
    }
    duk_pop(ctx);
  }
  const bool ran = duk_peval_lstring(ctx, text.data(), text.size()) == 0;
  *result = TopAsText(ctx);
  return ran;
}

}  // namespace

void ScriptClock::Start(double seconds) {
  up = false;
  deadline = Clock::now() +
             std::chrono::duration_cast<Clock::duration>(
                 std::chrono::duration<double>(std::clamp(seconds, 0.0, kLongestScriptSeconds)));
}

bool ScriptClock::Over() {
  if (!up && Clock::now() >= deadline) up = true;
  return up;
}

void EndRunawayScripts(std::function<void()> end_process) {
  Watchdog& watchdog = TheWatchdog();
  std::lock_guard<std::mutex> lock(watchdog.mutex);
  watchdog.end_process = std::move(end_process);
  if (!watchdog.started) {
    std::thread([&watchdog]() { watchdog.Watch(); }).detach();
    watchdog.started = true;
  }
}

WatchedRun::WatchedRun(const ScriptClock& clock) {
  Watchdog& watchdog = TheWatchdog();
  std::lock_guard<std::mutex> lock(watchdog.mutex);
  if (!watchdog.end_process) return;
  const auto grace = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(kRunawayGraceSeconds));
  // A deadline too far off to add to is no deadline the watchdog will see.
  end_ = clock.deadline < Clock::time_point::max() - grace ? clock.deadline + grace
                                                           : Clock::time_point::max();
  watchdog.ends.insert(end_);
  watched_ = true;
  watchdog.changed.notify_all();
}

WatchedRun::~WatchedRun() {
  if (!watched_) return;
  Watchdog& watchdog = TheWatchdog();
  std::lock_guard<std::mutex> lock(watchdog.mutex);
  watchdog.ends.erase(watchdog.ends.find(end_));
  watchdog.changed.notify_all();
}

bool EvaluateScript(const std::string& companion, const std::string& text, std::string* answer,
                    std::string* error, double seconds, bool* timed_out) {
  if (timed_out) *timed_out = false;
  ScriptClock clock;
  clock.Start(seconds);
  std::string result;
  bool ran = false;
  {
    // The heap's end runs finalizers: watched and timed too.
    WatchedRun watched(clock);
    ran = RunInFreshEngine(clock, companion, text, &result);
  }
  // The error a stopped run throws is an ordinary RangeError, and a run can end on its
  // own past its time (in one long native call): the clock tells both.
  if (clock.Over()) {
    if (timed_out) *timed_out = true;
    if (error) *error = "ran over its time limit of " + FormatDouble(seconds) + " s";
    return false;
  }
  if (!ran) {
    if (error) *error = std::move(result);
    return false;
  }
  *answer = std::move(result);
  return true;
}

bool CheckScript(const std::string& companion, std::string* error, double seconds,
                 bool* timed_out) {
  std::string answer;
  return EvaluateScript(companion, "0", &answer, error, seconds, timed_out);
}

}  // namespace standin
