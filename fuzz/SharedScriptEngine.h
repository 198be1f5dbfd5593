// One script engine for many sessions, in place of the fresh engine the stand-in host
// makes for every script run: making the engine's built-ins anew is most of what a query
// costs, and queries were most of what a session cost.
//
// The driver's companion scripts only declare globals: functions that return or throw
// literals, and the mebibytes they return. So deleting what a companion script declared,
// and loading the next one in its place, leaves each run as it would be in a fresh engine.
// With check_against_fresh set, every run is also made in a fresh engine and a difference
// in outcome or answer is reported.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Host.h"
#include "ScriptEngine.h"
#include "duktape.h"

namespace fuzzdriver {

class SharedScriptEngine {
 public:
  // Each run is bounded in time and memory as the host bounds it.
  SharedScriptEngine() : heap_(standin::NewBoundedHeap(bounds_)) {
    if (heap_) builtins_ = Declared();
  }
  SharedScriptEngine(const SharedScriptEngine&) = delete;
  SharedScriptEngine& operator=(const SharedScriptEngine&) = delete;

  bool check_against_fresh = false;
  std::function<void(const std::string&)> on_difference;

  // Makes host run its scripts here.
  void Serve(standin::Host& host) {
    host.evaluate_script = [this](const std::string& companion, const std::string& text,
                                  std::string* answer, std::string* error, double seconds,
                                  bool* timed_out, bool* over_memory) {
      return Evaluate(companion, text, answer, error, seconds, timed_out, over_memory);
    };
  }

  // Back to the built-ins alone, with the companion script's objects freed: a session
  // that ends here has freed what it allocated, as the fuzzer's leak check expects.
  void Unload() {
    if (heap_) Load("");
  }

  // As standin::EvaluateScript.
  bool Evaluate(const std::string& companion, const std::string& text, std::string* answer,
                std::string* error, double seconds = standin::kDefaultScriptSeconds,
                bool* timed_out = nullptr, bool* over_memory = nullptr) {
    bounds_.Start(seconds);
    bool ran = false;
    std::string ran_to;
    {
      standin::WatchedRun watched(bounds_.clock);
      ran = Run(companion, text, &ran_to, error);
    }
    // Over a bound is over it, however the run ended; memory first, as the host has it.
    const bool memory_over = bounds_.memory_over;
    const bool time_over = !memory_over && bounds_.clock.Over();
    if (timed_out) *timed_out = time_over;
    if (over_memory) *over_memory = memory_over;
    if (memory_over || time_over) {
      ran = false;
      // A run stopped part way may have left the companion script half loaded, and what
      // the run kept in globals is freed with the companion's on the next load.
      stale_ = true;
      if (error)
        *error = memory_over ? standin::MemoryLimitError() : standin::TimeLimitError(seconds);
    }
    if (ran) *answer = std::move(ran_to);
    if (check_against_fresh) {
      std::string fresh_answer, fresh_error;
      const bool fresh =
          standin::EvaluateScript(companion, text, &fresh_answer, &fresh_error, seconds);
      if ((fresh != ran || (ran && fresh_answer != *answer)) && on_difference)
        on_difference("the shared engine ran " + text + (ran ? " to " + *answer : " to an error") +
                      ", a fresh one" + (fresh ? " to " + fresh_answer : " to an error"));
    }
    return ran;
  }

 private:
  struct HeapDeleter {
    void operator()(duk_context* ctx) const { duk_destroy_heap(ctx); }
  };

  // The engine's work for the host itself, outside any protected call, where a refused
  // allocation would end the process: unbounded, and small.
  class HostsOwnWork {
   public:
    explicit HostsOwnWork(standin::ScriptBounds& bounds) : bounds_(bounds) {
      bounds_.memory_bounded = false;
    }
    ~HostsOwnWork() { bounds_.memory_bounded = true; }
    HostsOwnWork(const HostsOwnWork&) = delete;
    HostsOwnWork& operator=(const HostsOwnWork&) = delete;

   private:
    standin::ScriptBounds& bounds_;
  };

  bool Run(const std::string& companion, const std::string& text, std::string* answer,
           std::string* error) {
    duk_context* ctx = heap_.get();
    if (!ctx) {
      if (error) *error = "cannot create a script engine";
      return false;
    }
    if (stale_ || companion != loaded_) Load(companion);
    if (!load_error_.empty()) {
      if (error) *error = load_error_;
      return false;
    }
    const bool called = PushCompiled(text) && duk_pcall_method(ctx, 0) == 0;
    std::string top;
    bool ran = false;
    if (called)
      ran = standin::TopAsAnswer(ctx, &top);
    else
      standin::TopAsText(ctx, &top);
    duk_pop(ctx);
    if (ran)
      *answer = std::move(top);
    else if (error)
      *error = std::move(top);
    return ran;
  }

  // Pushes the text compiled as eval code and the global object as its this binding, as
  // an eval does, or on failure the error. The plug-in asks the same few questions over
  // and over, so each text is compiled once and kept in the stash (outside the global
  // object, where the built-ins' reset cannot reach it).
  bool PushCompiled(const std::string& text) {
    duk_context* ctx = heap_.get();
    duk_push_global_stash(ctx);
    bool kept;
    {
      HostsOwnWork own(bounds_);
      kept = duk_get_prop_lstring(ctx, -1, text.data(), text.size());
    }
    if (!kept) {
      duk_pop(ctx);
      if (duk_pcompile_lstring(ctx, DUK_COMPILE_EVAL, text.data(), text.size()) != 0) {
        duk_remove(ctx, -2);
        return false;
      }
      if (compiled_ < kMostCompiled) {
        HostsOwnWork own(bounds_);
        ++compiled_;
        duk_dup_top(ctx);
        duk_put_prop_lstring(ctx, -3, text.data(), text.size());
      }
    }
    duk_remove(ctx, -2);
    duk_push_global_object(ctx);
    return true;
  }

  // Loads companion in place of the last one.
  void Load(const std::string& companion) {
    duk_context* ctx = heap_.get();
    {
      HostsOwnWork own(bounds_);
      Forget();
    }
    loaded_ = companion;
    stale_ = false;
    load_error_.clear();
    if (companion.empty()) return;
    if (duk_peval_lstring(ctx, companion.data(), companion.size()) != 0) {
      std::string error;
      standin::TopAsText(ctx, &error);
      load_error_ = "companion script: " + error;
    }
    duk_pop(ctx);
  }

  // Deletes what the last companion script declared. Declarations make enumerable global
  // properties; of the built-ins only a few are enumerable.
  void Forget() {
    duk_context* ctx = heap_.get();
    duk_push_global_object(ctx);
    for (const std::string& name : Declared()) {
      if (std::find(builtins_.begin(), builtins_.end(), name) != builtins_.end()) continue;
      // A function and its prototype object refer to each other: with the link cut,
      // reference counting frees both, and no collection of the whole heap is needed.
      duk_get_prop_lstring(ctx, -1, name.data(), name.size());
      if (duk_is_function(ctx, -1)) {
        duk_push_undefined(ctx);
        duk_put_prop_string(ctx, -2, "prototype");
      }
      duk_pop(ctx);
      duk_push_lstring(ctx, name.data(), name.size());
      duk_del_prop(ctx, -2);
    }
    duk_pop(ctx);
  }

  // The names of the global object's enumerable own properties.
  std::vector<std::string> Declared() {
    duk_context* ctx = heap_.get();
    std::vector<std::string> names;
    duk_push_global_object(ctx);
    duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
    while (duk_next(ctx, -1, 0)) {
      duk_size_t length = 0;
      const char* name = duk_get_lstring(ctx, -1, &length);
      if (name) names.emplace_back(name, length);
      duk_pop(ctx);
    }
    duk_pop_2(ctx);
    return names;
  }

  static constexpr int kMostCompiled = 64;

  standin::ScriptBounds bounds_;
  std::unique_ptr<duk_context, HeapDeleter> heap_;
  int compiled_ = 0;
  std::vector<std::string> builtins_;  // the enumerable ones
  std::string loaded_;
  bool stale_ = false;
  std::string load_error_;
};

}  // namespace fuzzdriver
