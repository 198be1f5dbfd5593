#include "ScriptEngine.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "Host.h"
#include "duktape.h"

// The engine's execution-timeout check, called at every executor interrupt. Once the
// time is up it stays up, so the engine keeps throwing until the run has left every
// try and finally of the script.
extern "C" int standin_script_time_is_up(void* udata) {
  standin::ScriptClock* clock = static_cast<standin::ScriptClock*>(udata);
  if (!clock) return 0;
  if (!clock->up && std::chrono::steady_clock::now() >= clock->deadline) clock->up = true;
  return clock->up;
}

namespace standin {

namespace {

// Beyond this the deadline would overflow the clock; no run lasts that long.
constexpr double kLongestScriptSeconds = 1e9;

struct HeapDeleter {
  void operator()(duk_context* ctx) const { duk_destroy_heap(ctx); }
};

std::string TopAsText(duk_context* ctx) {
  duk_size_t length = 0;
  const char* text = duk_safe_to_lstring(ctx, -1, &length);
  return std::string(text, length);
}

}  // namespace

void ScriptClock::Start(double seconds) {
  up = false;
  deadline = std::chrono::steady_clock::now() +
             std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                 std::chrono::duration<double>(std::clamp(seconds, 0.0, kLongestScriptSeconds)));
}

bool EvaluateScript(const std::string& companion, const std::string& text, std::string* answer,
                    std::string* error, double seconds, bool* timed_out) {
  if (timed_out) *timed_out = false;
  ScriptClock clock;
  clock.Start(seconds);
  std::unique_ptr<duk_context, HeapDeleter> heap(
      duk_create_heap(nullptr, nullptr, nullptr, &clock, nullptr));
  duk_context* ctx = heap.get();
  if (!ctx) {
    if (error) *error = "cannot create a script engine";
    return false;
  }
  // The error a stopped run throws is an ordinary RangeError: the clock tells it apart.
  auto failed = [&](const std::string& what) {
    if (clock.up) {
      if (timed_out) *timed_out = true;
      if (error) *error = "ran over its time limit of " + FormatDouble(seconds) + " s";
    } else if (error) {
      *error = what + TopAsText(ctx);
    }
    return false;
  };
  if (!companion.empty()) {
    if (duk_peval_lstring(ctx, companion.data(), companion.size()) != 0)
      return failed("companion script: ");
    duk_pop(ctx);
  }
  if (duk_peval_lstring(ctx, text.data(), text.size()) != 0) return failed("");
  *answer = TopAsText(ctx);
  return true;
}

bool CheckScript(const std::string& companion, std::string* error, double seconds,
                 bool* timed_out) {
  std::string answer;
  return EvaluateScript(companion, "0", &answer, error, seconds, timed_out);
}

}  // namespace standin
