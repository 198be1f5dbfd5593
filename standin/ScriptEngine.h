// Script execution for AEGP_ExecuteScript.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace standin {

// How long one script run may take unless told otherwise, in seconds.
constexpr double kDefaultScriptSeconds = 10;

// The time a run may take, handed to the engine as its heap's user data: a heap made with
// one stops a run once its time is up.
struct ScriptClock {
  // Starts a run of at most seconds.
  void Start(double seconds);
  // Whether the time is up; once it is, it stays up.
  bool Over();

  std::chrono::steady_clock::time_point deadline;
  bool up = false;
};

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
// host's scripting engine gives it; an error that escapes the text fails the run.
// The run, the companion's loading and the answer's conversion to text included, may take
// up to seconds: a longer one is stopped, past any catch of the script's own, and fails
// with *timed_out set when given; so does a run that ended on its own, but late.
bool EvaluateScript(const std::string& companion, const std::string& text, std::string* answer,
                    std::string* error, double seconds = kDefaultScriptSeconds,
                    bool* timed_out = nullptr);

// Whether the companion script loads within seconds; *error says why not.
bool CheckScript(const std::string& companion, std::string* error,
                 double seconds = kDefaultScriptSeconds, bool* timed_out = nullptr);

}  // namespace standin
