// Script execution for AEGP_ExecuteScript.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

// The engine's context, as duktape.h declares it.
typedef struct duk_hthread duk_context;

namespace standin {

// How long one script run may take unless told otherwise, in seconds.
constexpr double kDefaultScriptSeconds = 10;

// The memory one run's engine heap may hold, in bytes, and as --help and errors name it.
constexpr std::size_t kScriptMemoryBytes = std::size_t(256) << 20;
constexpr const char* kScriptMemoryText = "256 MiB";

// The time a run may take.
struct ScriptClock {
  // Starts a run of at most seconds.
  void Start(double seconds);
  // Whether the time is up; once it is, it stays up.
  bool Over();

  std::chrono::steady_clock::time_point deadline;
  bool up = false;
};

// The bounds of a heap's runs, handed to the engine as the heap's user data: its
// allocation functions count the live bytes and refuse what would pass kScriptMemoryBytes,
// and the executor's interrupt check stops a run once its time is up or its memory over.
struct ScriptBounds {
  // Starts a run of at most seconds, its memory not over.
  void Start(double seconds);
  // Whether the run must stop; once it must, it stays so, so the engine keeps throwing
  // until the run has left every try and finally of the script.
  bool Over() { return clock.Over() || memory_over; }

  ScriptClock clock;
  std::size_t live_bytes = 0;
  // Whether an allocation was refused in this run.
  bool memory_over = false;
  // Off while a host that keeps its heap between runs does its own work in it, outside
  // any protected call, where a refused allocation would end the process.
  bool memory_bounded = true;
};

// A heap whose allocations and runs are held to bounds, which must outlive it; null
// when none can be made.
duk_context* NewBoundedHeap(ScriptBounds& bounds);

// The text of the value on top of ctx's stack, which stays there: false when turning it
// into text threw, *text then being the text of what was thrown.
bool TopAsText(duk_context* ctx, std::string* text);

// The completion value on top of ctx's stack, which stays there, as the answer's text:
// false when turning it into text threw, *result then being the error.
bool TopAsAnswer(duk_context* ctx, std::string* result);

// How far past its limit a run may go before the watchdog ends it: the engine looks at
// its clock only between instructions, and one native call (a slow built-in, a runaway
// regular expression, the compilation of a large text) can run on long after that.
constexpr double kRunawayGraceSeconds = 0.5;

// From now on every script run is watched: one still going kRunawayGraceSeconds past its
// limit calls end_process, on the watchdog's own thread while the run goes on, and
// end_process must end the process (nothing else can stop the engine inside its native
// code). For a program's own process: a library's user cannot take that.
void EndRunawayScripts(std::function<void()> end_process);

// Watches the run of clock for the scope's life, once EndRunawayScripts was called.
class WatchedRun {
 public:
  explicit WatchedRun(const ScriptClock& clock);
  ~WatchedRun();
  WatchedRun(const WatchedRun&) = delete;
  WatchedRun& operator=(const WatchedRun&) = delete;

 private:
  bool watched_ = false;
  std::chrono::steady_clock::time_point end_;
};

// Runs text in a fresh engine where the companion script (JavaScript source, or "" for
// none) has been loaded. On success *answer holds the completion value as text, as the
// host's scripting engine gives it; an error that escapes the text fails the run, and so
// does one thrown while the completion value turns into text.
// The run, the companion's loading and the answer's conversion to text included, may take
// up to seconds: a longer one is stopped, past any catch of the script's own, and fails
// with *timed_out set when given; so does a run that ended on its own, but late. Its heap
// may hold up to kScriptMemoryBytes: a run that asks for more is stopped alike and fails
// with *over_memory set when given.
bool EvaluateScript(const std::string& companion, const std::string& text, std::string* answer,
                    std::string* error, double seconds = kDefaultScriptSeconds,
                    bool* timed_out = nullptr, bool* over_memory = nullptr);

// Whether the companion script loads within seconds and the memory bound; *error says
// why not.
bool CheckScript(const std::string& companion, std::string* error,
                 double seconds = kDefaultScriptSeconds, bool* timed_out = nullptr,
                 bool* over_memory = nullptr);

// The errors of a run over its bounds.
std::string TimeLimitError(double seconds);
std::string MemoryLimitError();

}  // namespace standin
