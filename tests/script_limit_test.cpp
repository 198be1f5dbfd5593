// Every script run of the stand-in host is bounded in time and memory: a companion script
// that never ends, or never stops asking for memory, stops the run at the bound, past any
// catch of its own. And what turning an answer into text throws is no answer.
#include <chrono>

#include "../fuzz/SharedScriptEngine.h"
#include "Fixture.h"
#include "ScriptEngine.h"

namespace {

constexpr double kShortLimit = 0.2;
// How late a run stopped between instructions may end, as the program promises it: the
// engine looks at its clock only every so many instructions, and then unwinds and frees
// the heap. The slack covers the sanitizers and wine, which run the engine many times
// slower, on a machine busy with one other process per core.
constexpr double kLateness = 5;
// For the runs that must end on their own, or by what a case shows rather than the clock:
// every run's time counts, from the engine's creation to its answer as text, so they get a
// limit that no build on no machine reaches.
constexpr double kAmpleLimit = 600;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(ScriptLimitTest, ARunThatNeverEndsStopsAtTheLimitPastTheScriptsOwnCatch) {
  struct Case {
    const char* fixture;  // the companion, or nullptr for none
    const char* text;
  };
  const Case cases[] = {
      {nullptr, "while (true) {}"},
      {"endless.js", "0"},
      {"endless_query.js", "try { GETsides() } catch (err) { 0 }"},
      {"endless_tail_call.js", "try { GETrulerType() } catch (err) { 0 }"},
      {"endless_catch.js", "try { GETrulerType() } catch (err) { 0 } finally { 1 }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture ? c.fixture : "(none)") + ": " + c.text);
    const std::string companion = c.fixture ? ReadFixture(c.fixture) : std::string();
    std::string answer = "unset", error;
    bool timed_out = false;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(
        standin::EvaluateScript(companion, c.text, &answer, &error, kShortLimit, &timed_out));
    const double seconds = SecondsSince(start);
    EXPECT_TRUE(timed_out);
    EXPECT_EQ(error, "ran over its time limit of 0.2 s");
    EXPECT_EQ(answer, "unset");
    EXPECT_GE(seconds, kShortLimit);
    EXPECT_LT(seconds, kShortLimit + kLateness);
  }
}

// The clock is read after every run, a run that ended on its own included: the conversion
// of its answer to text can run on, and one long native call passes no instruction where
// the engine would stop it. Alike in a fresh engine and in the fuzz target's shared one.
TEST(ScriptLimitTest, ARunOverItsLimitFailsHoweverItEnded) {
  // One call that backtracks for a while: about 0.3 s natively, seconds when instrumented.
  // In-process nothing ends a single native call, so its length is its own and grows with
  // the machine's load: no bound is put on it. It is timed once, in a run with an ample
  // limit, where it answers; the runs below get a tenth of that, over their limit however
  // fast the machine, by a margin that a change of load between two runs does not close.
  const std::string runaway = "/^(a+)+$/.test(\"" + std::string(22, 'a') + "b\")";
  std::string within_answer, within_error;
  const auto timed = std::chrono::steady_clock::now();
  ASSERT_TRUE(standin::EvaluateScript("", runaway, &within_answer, &within_error, kAmpleLimit))
      << within_error;
  const double below_the_call = SecondsSince(timed) / 10;
  EXPECT_EQ(within_answer, "false");

  struct Case {
    const char* what;
    std::string companion, text;
    double limit;
    // Whether the engine stops the run between instructions, as the program promises in
    // time, rather than the run ending on its own after one long call.
    bool stopped;
  };
  const Case cases[] = {
      {"an answer that never becomes text", ReadFixture("endless_to_string.js"), "GETrulerType()",
       kShortLimit, true},
      {"one long native call", "", runaway, below_the_call, false},
      {"one long native call, caught", "", "try { " + runaway + " } catch (err) { 0 }",
       below_the_call, false},
  };
  fuzzdriver::SharedScriptEngine shared;
  for (const Case& c : cases) {
    for (bool fresh : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (fresh ? ", fresh engine" : ", shared engine"));
      std::string answer = "unset", error;
      bool timed_out = false;
      const auto start = std::chrono::steady_clock::now();
      EXPECT_FALSE(
          fresh ? standin::EvaluateScript(c.companion, c.text, &answer, &error, c.limit, &timed_out)
                : shared.Evaluate(c.companion, c.text, &answer, &error, c.limit, &timed_out));
      EXPECT_TRUE(timed_out);
      EXPECT_EQ(error, "ran over its time limit of " + standin::FormatDouble(c.limit) + " s");
      EXPECT_EQ(answer, "unset");
      if (c.stopped) {
        EXPECT_LT(SecondsSince(start), c.limit + kLateness);
      }
    }
  }
}

TEST(ScriptLimitTest, WhatEndsOnItsOwnIsNoTimeout) {
  struct Case {
    const char* companion;
    const char* text;
    bool answered;
    const char* result;  // the answer, or the start of the error
  };
  const Case cases[] = {
      // Recursion that is no tail call runs into the engine's call-depth limit, which
      // the query's catch turns into its answer.
      {"function GETsides() { return 1 + GETsides(); }", "try { GETsides() } catch (err) { 0 }",
       true, "0"},
      {"", "throw new RangeError('execution timeout')", false, "RangeError: execution timeout"},
      {"var n = 0; for (var i = 0; i < 100000; ++i) n += i;", "n", true, "4999950000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.companion) + " / " + c.text);
    std::string answer, error;
    bool timed_out = true;
    EXPECT_EQ(
        standin::EvaluateScript(c.companion, c.text, &answer, &error, kAmpleLimit, &timed_out),
        c.answered)
        << error;
    EXPECT_FALSE(timed_out);
    EXPECT_EQ(c.answered ? answer : error.substr(0, std::string(c.result).size()), c.result);
  }
}

TEST(ScriptLimitTest, CheckingACompanionScriptIsBoundedToo) {
  std::string error;
  bool timed_out = false;
  EXPECT_FALSE(standin::CheckScript(ReadFixture("endless.js"), &error, kShortLimit, &timed_out));
  EXPECT_TRUE(timed_out);
  // A script that only defines a function that never ends loads.
  EXPECT_TRUE(
      standin::CheckScript(ReadFixture("endless_query.js"), &error, kAmpleLimit, &timed_out))
      << error;
  EXPECT_FALSE(timed_out);
}

using HostScriptLimitTest = PluginTest;

// The plug-in's query catches what its script throws; a stopped run is still an error of
// the host's script execution, and the host counts it.
TEST_F(HostScriptLimitTest, AQueryOverTheLimitFailsTheExecutionAndIsCounted) {
  // The first query answers at once and must do so within the limit, whatever the build and
  // the load; the second never ends, so any limit stops it.
  constexpr double kQueryLimit = 2;
  host->script_seconds = kQueryLimit;
  standin::Instance& instance = LoadWithInstance();
  instance.script = ReadFixture("endless_query.js");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(host->SequenceSetup(instance), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_LT(SecondsSince(start), kQueryLimit + kLateness);
  EXPECT_EQ(host->scripts_timed_out, 1);
  std::vector<std::string> executions;
  for (const std::string& line : host->LastLines())
    if (line.rfind("AEGP_ExecuteScript(", 0) == 0) executions.push_back(line);
  EXPECT_EQ(executions, (std::vector<std::string>{
                            "AEGP_ExecuteScript(0, \"try { GETrulerType() } catch (err) { 0 }\", "
                            "0) -> 0 M1",
                            "AEGP_ExecuteScript(0, \"try { GETsides() } catch (err) { 0 }\", 0) "
                            "-> 512",
                        }));
}

// ---- what turning an answer into text throws, and the memory bound

// What a run made of its answer's conversion, alike in a fresh engine and in the fuzz
// target's shared one: text, or an error when the conversion threw.
TEST(ScriptLimitTest, AnAnswerThatThrowsWhileItTurnsIntoTextIsAnError) {
  struct Case {
    std::string companion, text;
    bool answered;
    const char* result;  // the answer or the error
  };
  const Case cases[] = {
      {ReadFixture("throwing_to_string.js"), "try { GETrulerType() } catch (err) { 0 }", false,
       "the answer does not turn into text: 1"},
      {"", "({ toString: function () { throw new Error('boom'); } })", false,
       "the answer does not turn into text: Error: boom"},
      {"", "({ toString: function () { return {}; }, valueOf: function () { return {}; } })", false,
       "the answer does not turn into text: TypeError: coercion to primitive failed"},
      {"", "3.9", true, "3.9"},
      {"", "1 < 2", true, "true"},
      {"", "void 0", true, "undefined"},
      {"", "({ toString: function () { return 'ruler'; } })", true, "ruler"},
  };
  fuzzdriver::SharedScriptEngine shared;
  for (const Case& c : cases) {
    for (bool fresh : {true, false}) {
      SCOPED_TRACE(c.text + (fresh ? ", fresh engine" : ", shared engine"));
      std::string answer = "unset", error;
      bool timed_out = true, over_memory = true;
      EXPECT_EQ(fresh ? standin::EvaluateScript(c.companion, c.text, &answer, &error, kAmpleLimit,
                                                &timed_out, &over_memory)
                      : shared.Evaluate(c.companion, c.text, &answer, &error, kAmpleLimit,
                                        &timed_out, &over_memory),
                c.answered)
          << error;
      EXPECT_EQ(c.answered ? answer : error, c.result);
      if (!c.answered) {
        EXPECT_EQ(answer, "unset");
      }
      EXPECT_FALSE(timed_out);
      EXPECT_FALSE(over_memory);
    }
  }
}

// A run's heap holds at most 256 MiB: one that asks for more fails, however its script
// catches errors, and without the clock's help. Alike in a fresh engine and in the shared
// one, which then answers as before.
TEST(ScriptLimitTest, ARunOverTheMemoryBoundFailsPastTheScriptsOwnCatch) {
  struct Case {
    const char* fixture;  // the companion, or nullptr for none
    const char* text;
  };
  const Case cases[] = {
      // One allocation over the bound, then a mebibyte at a time, caught.
      {nullptr, "var a = []; while (true) a.push(new ArrayBuffer(1 << 28));"},
      {nullptr, "var a = []; try { while (true) a.push(new ArrayBuffer(1 << 20)); } catch (e) {}"},
      {nullptr, "var s = 'ruler'; try { while (true) s += s; } catch (e) { s = ''; } s.length"},
      {"memory_hog.js", "0"},
      {"memory_hog_query.js", "try { GETrulerType() } catch (err) { 0 }"},
  };
  fuzzdriver::SharedScriptEngine shared;
  for (const Case& c : cases) {
    for (bool fresh : {true, false}) {
      SCOPED_TRACE(std::string(c.fixture ? c.fixture : "(none)") + ": " + c.text +
                   (fresh ? ", fresh engine" : ", shared engine"));
      const std::string companion = c.fixture ? ReadFixture(c.fixture) : std::string();
      std::string answer = "unset", error;
      bool timed_out = true, over_memory = false;
      EXPECT_FALSE(fresh ? standin::EvaluateScript(companion, c.text, &answer, &error, kAmpleLimit,
                                                   &timed_out, &over_memory)
                         : shared.Evaluate(companion, c.text, &answer, &error, kAmpleLimit,
                                           &timed_out, &over_memory));
      EXPECT_TRUE(over_memory);
      EXPECT_FALSE(timed_out);
      EXPECT_EQ(error, "ran over its memory limit of 256 MiB");
      EXPECT_EQ(answer, "unset");
    }
  }
  std::string answer, error;
  bool over_memory = true;
  EXPECT_TRUE(shared.Evaluate(ReadFixture("circular_ruler.js"),
                              "try { GETrulerType() } catch (err) { 0 }", &answer, &error,
                              kAmpleLimit, nullptr, &over_memory))
      << error;
  EXPECT_EQ(answer, "2");
  EXPECT_FALSE(over_memory);
}

TEST(ScriptLimitTest, CheckingACompanionScriptIsBoundedInMemoryToo) {
  std::string error;
  bool timed_out = true, over_memory = false;
  EXPECT_FALSE(standin::CheckScript(ReadFixture("memory_hog.js"), &error, kAmpleLimit, &timed_out,
                                    &over_memory));
  EXPECT_TRUE(over_memory);
  EXPECT_FALSE(timed_out);
  EXPECT_EQ(error, "ran over its memory limit of 256 MiB");
  // Memory that a query would ask for is not asked for at load.
  EXPECT_TRUE(standin::CheckScript(ReadFixture("memory_hog_query.js"), &error, kAmpleLimit,
                                   &timed_out, &over_memory))
      << error;
  EXPECT_FALSE(over_memory);
}

// As for the time limit: the host's script execution fails, and the host counts it.
TEST_F(HostScriptLimitTest, AQueryOverTheMemoryBoundFailsTheExecutionAndIsCounted) {
  host->script_seconds = kAmpleLimit;
  standin::Instance& instance = LoadWithInstance();
  instance.script = ReadFixture("memory_hog_query.js");
  EXPECT_EQ(host->SequenceSetup(instance), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(host->scripts_over_memory, 1);
  EXPECT_EQ(host->scripts_timed_out, 0);
  EXPECT_EQ(host->LastLines(),
            std::vector<std::string>{
                "AEGP_ExecuteScript(0, \"try { GETrulerType() } catch (err) { 0 }\", 0) -> 512"});
}

}  // namespace
