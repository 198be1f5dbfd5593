#include "ScriptEngine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "Host.h"
#include "duktape.h"

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

// The engine's execution-timeout check, called at every executor interrupt.
extern "C" int standin_script_must_stop(void* udata) {
  standin::ScriptBounds* bounds = static_cast<standin::ScriptBounds*>(udata);
  return bounds && bounds->Over();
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

// Each block carries its size ahead of it, so that a free knows how much it gives back;
// the header keeps the block aligned as malloc's own.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

std::size_t& BlockSize(char* block) { return *reinterpret_cast<std::size_t*>(block); }

// Whether the heap may grow from others live bytes by a block of size. A refusal stands
// for the rest of the run, even should the collection the engine makes before it asks
// again leave room: the garbage is the script's too.
bool MayGrow(ScriptBounds& bounds, std::size_t others, std::size_t size) {
  if (!bounds.memory_bounded || (size <= kScriptMemoryBytes && others <= kScriptMemoryBytes - size))
    return true;
  bounds.memory_over = true;
  return false;
}

void* AllocateBlock(void* udata, duk_size_t size) {
  ScriptBounds& bounds = *static_cast<ScriptBounds*>(udata);
  if (size == 0 || !MayGrow(bounds, bounds.live_bytes, size)) return nullptr;
  char* block = static_cast<char*>(std::malloc(kBlockHeader + size));
  if (!block) return nullptr;
  BlockSize(block) = size;
  bounds.live_bytes += size;
  return block + kBlockHeader;
}

void FreeBlock(void* udata, void* ptr) {
  if (!ptr) return;
  char* block = static_cast<char*>(ptr) - kBlockHeader;
  static_cast<ScriptBounds*>(udata)->live_bytes -= BlockSize(block);
  std::free(block);
}

void* ReallocateBlock(void* udata, void* ptr, duk_size_t size) {
  if (!ptr) return AllocateBlock(udata, size);
  if (size == 0) {
    FreeBlock(udata, ptr);
    return nullptr;
  }
  ScriptBounds& bounds = *static_cast<ScriptBounds*>(udata);
  char* block = static_cast<char*>(ptr) - kBlockHeader;
  const std::size_t others = bounds.live_bytes - BlockSize(block);
  // Only growth is refused: a heap over the bound (lifted for a while) may still shrink.
  if (size > BlockSize(block) && !MayGrow(bounds, others, size)) return nullptr;
  char* moved = static_cast<char*>(std::realloc(block, kBlockHeader + size));
  if (!moved) return nullptr;
  BlockSize(moved) = size;
  bounds.live_bytes = others + size;
  return moved + kBlockHeader;
}

duk_ret_t ReplaceTopByText(duk_context* ctx, void*) {
  duk_to_string(ctx, -1);
  return 1;
}

struct HeapDeleter {
  void operator()(duk_context* ctx) const { duk_destroy_heap(ctx); }
};

// What was thrown, as text.
std::string ErrorText(duk_context* ctx) {
  std::string text;
  TopAsText(ctx, &text);
  return text;
}

// One run in a fresh heap: the answer or the error, as text.
bool RunInFreshEngine(ScriptBounds& bounds, const std::string& companion, const std::string& text,
                      std::string* result) {
  std::unique_ptr<duk_context, HeapDeleter> heap(NewBoundedHeap(bounds));
  duk_context* ctx = heap.get();
  if (!ctx) {
    *result = "cannot create a script engine";
    return false;
  }
  if (!companion.empty()) {
    if (duk_peval_lstring(ctx, companion.data(), companion.size()) != 0) {
      *result = "companion script: " + ErrorText(ctx);
      return false;
    }
    duk_pop(ctx);
  }
  if (duk_peval_lstring(ctx, text.data(), text.size()) != 0) {
    *result = ErrorText(ctx);
    return false;
  }
  return TopAsAnswer(ctx, result);
}

}  // namespace

duk_context* NewBoundedHeap(ScriptBounds& bounds) {
  // The engine's own fatal handler, which aborts, is left for errors outside any
  // protected call: every call of the host's that can meet a refused allocation is a
  // protected one, where the refusal throws a RangeError as any failed allocation does
  // (a host that works in the heap outside them lifts the bound meanwhile).
  return duk_create_heap(AllocateBlock, ReallocateBlock, FreeBlock, &bounds, nullptr);
}

bool TopAsText(duk_context* ctx, std::string* text) {
  duk_dup_top(ctx);
  const bool converted = duk_safe_call(ctx, ReplaceTopByText, nullptr, 1, 1) == DUK_EXEC_SUCCESS;
  duk_size_t length = 0;
  const char* chars = duk_safe_to_lstring(ctx, -1, &length);
  text->assign(chars, length);
  duk_pop(ctx);
  return converted;
}

bool TopAsAnswer(duk_context* ctx, std::string* result) {
  if (TopAsText(ctx, result)) return true;
  *result = "the answer does not turn into text: " + *result;
  return false;
}

std::string TimeLimitError(double seconds) {
  return "ran over its time limit of " + FormatDouble(seconds) + " s";
}

std::string MemoryLimitError() {
  return std::string("ran over its memory limit of ") + kScriptMemoryText;
}

void ScriptBounds::Start(double seconds) {
  clock.Start(seconds);
  memory_over = false;
}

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
#ifndef _WIN32
    // The process's signals go to the thread that runs the host, which holds them back
    // while a module copy and its record change together: this thread, which inherits its
    // mask from here, takes none but the faults it might cause itself.
    sigset_t signals, old;
    sigfillset(&signals);
    for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS}) sigdelset(&signals, fault);
    pthread_sigmask(SIG_BLOCK, &signals, &old);
#endif
    std::thread([&watchdog]() { watchdog.Watch(); }).detach();
#ifndef _WIN32
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
#endif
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
                    std::string* error, double seconds, bool* timed_out, bool* over_memory) {
  if (timed_out) *timed_out = false;
  if (over_memory) *over_memory = false;
  ScriptBounds bounds;
  bounds.Start(seconds);
  std::string result;
  bool ran = false;
  {
    // The heap's end runs finalizers: watched and timed too.
    WatchedRun watched(bounds.clock);
    ran = RunInFreshEngine(bounds, companion, text, &result);
  }
  // A run stopped at its memory bound throws what a script may catch or make itself,
  // and one stopped at its time an ordinary RangeError, and a run can end on its own
  // past its time (in one long native call): the bounds tell them all. Memory first: a
  // refused allocation stops a run at once, and the collections that came before it
  // may have taken the rest of its time.
  if (bounds.memory_over) {
    if (over_memory) *over_memory = true;
    if (error) *error = MemoryLimitError();
    return false;
  }
  if (bounds.clock.Over()) {
    if (timed_out) *timed_out = true;
    if (error) *error = TimeLimitError(seconds);
    return false;
  }
  if (!ran) {
    if (error) *error = std::move(result);
    return false;
  }
  *answer = std::move(result);
  return true;
}

bool CheckScript(const std::string& companion, std::string* error, double seconds, bool* timed_out,
                 bool* over_memory) {
  std::string answer;
  return EvaluateScript(companion, "0", &answer, error, seconds, timed_out, over_memory);
}

}  // namespace standin
