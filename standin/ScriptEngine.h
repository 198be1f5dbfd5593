// Script execution for AEGP_ExecuteScript.
#pragma once

#include <chrono>
#include <string>

namespace standin {

// How long one script run may take unless told otherwise, in seconds.
constexpr double kDefaultScriptSeconds = 10;

// The time a run may take, handed to the engine as its heap's user data: a heap made with
// one stops a run once its time is up.
struct ScriptClock {
  // Starts a run of at most seconds.
  void Start(double seconds);

  std::chrono::steady_clock::time_point deadline;
  bool up = false;
};

// Runs text in a fresh engine where the companion script (JavaScript source, or "" for
// none) has been loaded. On success *answer holds the completion value as text, as the
// host's scripting engine gives it; an error that escapes the text fails the run.
// The run, the companion's loading included, may take up to seconds: a longer one is
// stopped, past any catch of the script's own, and fails with *timed_out set when given.
bool EvaluateScript(const std::string& companion, const std::string& text, std::string* answer,
                    std::string* error, double seconds = kDefaultScriptSeconds,
                    bool* timed_out = nullptr);

// Whether the companion script loads within seconds; *error says why not.
bool CheckScript(const std::string& companion, std::string* error,
                 double seconds = kDefaultScriptSeconds, bool* timed_out = nullptr);

}  // namespace standin
