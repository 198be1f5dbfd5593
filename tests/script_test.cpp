// Sequence setup asks the companion script nine questions through the host's script
// execution, reading and freeing each answer.
#include <cstdio>

#include "Fixture.h"
#include "ProcessWide.h"

namespace {

const char* const kQueryTexts[9] = {
    "try { GETrulerType() } catch (err) { 0 }",
    "try { GETsides() } catch (err) { 0 }",
    "try { GETbaseline() } catch (err) { 0 }",
    "try { GETshapeOfDivisions() } catch (err) { 0 }",
    "try { GETtypeOfDivisions() } catch (err) { 0 }",
    "try { GETenableNumbers() } catch (err) { 0 }",
    "try { GETenableTracking() } catch (err) { 0 }",
    "try { GETenablePrefix() } catch (err) { 0 }",
    "try { GETenableSuffix() } catch (err) { 0 }",
};

const char* const kFunctions[9] = {
    "GETrulerType",        "GETsides",           "GETbaseline",
    "GETshapeOfDivisions", "GETtypeOfDivisions", "GETenableNumbers",
    "GETenableTracking",   "GETenablePrefix",    "GETenableSuffix",
};

using processwide::ScriptValues;

const ScriptValues kZero = {};

// A JavaScript string literal of exactly this text.
std::string JsString(const std::string& text) {
  std::string literal = "'";
  for (unsigned char c : text) {
    if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      literal += escape;
    } else {
      if (c == '\\' || c == '\'') literal += '\\';
      literal += char(c);
    }
  }
  return literal + "'";
}

// A companion script whose nine functions answer these texts, in query order.
std::string Answering(const std::array<std::string, 9>& texts) {
  std::string script;
  for (size_t row = 0; row < texts.size(); ++row)
    script += "function " + std::string(kFunctions[row]) + "() { return " + JsString(texts[row]) +
              "; }\n";
  return script;
}

std::string Answering(const ScriptValues& values) {
  std::array<std::string, 9> texts;
  for (size_t row = 0; row < texts.size(); ++row) texts[row] = std::to_string(values[row]);
  return Answering(texts);
}

std::string Handle(int row) { return "M" + std::to_string(row + 1); }

std::string ExecuteLine(int row, A_Err result = PF_Err_NONE) {
  std::string line = "AEGP_ExecuteScript(0, \"" + std::string(kQueryTexts[row]) + "\", 0) -> " +
                     std::to_string(result);
  return result == PF_Err_NONE ? line + " " + Handle(row) : line;
}

std::string LockLine(int row, const std::string& answer) {
  return "AEGP_LockMemHandle(" + Handle(row) + ") -> 0 \"" + answer + "\"";
}

std::string FreeLine(int row, A_Err result = PF_Err_NONE) {
  return "AEGP_FreeMemHandle(" + Handle(row) + ") -> " + std::to_string(result);
}

// The calls of rows that each run, lock and free, answering in turn.
std::vector<std::string> CompleteRows(const std::vector<std::string>& answers) {
  std::vector<std::string> lines;
  for (size_t row = 0; row < answers.size(); ++row) {
    lines.push_back(ExecuteLine(int(row)));
    lines.push_back(LockLine(int(row), answers[row]));
    lines.push_back(FreeLine(int(row)));
  }
  return lines;
}

const std::vector<std::string> kAllZero(9, "0");

class ScriptTest : public PluginTest {
 protected:
  standin::Instance& Applied(const std::string& script, A_long width = 64) {
    standin::Instance& instance = host->NewInstance(width, 48);
    instance.script = script;
    return instance;
  }
  void SetUp() override {
    PluginTest::SetUp();
    host->Load();
    processwide::Values::Locate(*module, &values);
  }
  // A sequence setup with these answers, applied by a panel update: none is fresh now.
  void AnsweredAndApplied(const ScriptValues& answers) {
    standin::Instance& instance = Applied(Answering(answers));
    ASSERT_EQ(host->SequenceSetup(instance), PF_Err_NONE);
    ASSERT_EQ(host->UpdateParamsUI(instance), PF_Err_NONE);
    ASSERT_EQ(values->Flag(), 0);
  }
  // What the last sequence setups stored.
  std::unique_ptr<processwide::Values> values;
};

TEST_F(ScriptTest, WithoutACompanionScriptEveryQueryAnswersZero) {
  standin::Instance& instance = Applied("");
  EXPECT_EQ(host->SequenceSetup(instance), PF_Err_NONE);
  EXPECT_EQ(host->LastLines(), CompleteRows(kAllZero));
}

TEST_F(ScriptTest, TheNineQueriesRunInOrderAndEachAnswerIsReadAndFreed) {
  standin::Instance& circular = Applied(ReadFixture("circular_ruler.js"));
  EXPECT_EQ(host->SequenceSetup(circular), PF_Err_NONE);
  EXPECT_EQ(host->LastLines(), CompleteRows({"2", "2", "1", "3", "4", "1", "0", "0", "1"}));
}

TEST_F(ScriptTest, AMissingCompanionFunctionAnswersZero) {
  standin::Instance& straight = Applied(ReadFixture("straight_ruler.js"));
  EXPECT_EQ(host->SequenceSetup(straight), PF_Err_NONE);
  EXPECT_EQ(host->LastLines(), CompleteRows({"1", "1", "0", "2", "1", "1", "1", "0", "0"}));
}

// Each answer reaches the plug-in as the scripting engine writes the value.
TEST_F(ScriptTest, AnswersArriveAsTheEngineWritesThem) {
  struct Case {
    int row;
    const char* function;
    const char* body;
    const char* answer;
  };
  const Case cases[] = {
      {0, "GETrulerType", "return 2;", "2"},
      {1, "GETsides", "return 3.9;", "3.9"},
      {2, "GETbaseline", "return -1;", "-1"},
      {3, "GETshapeOfDivisions", "return '12abc';", "12abc"},
      {4, "GETtypeOfDivisions", "return ' 7';", " 7"},
      {5, "GETenableNumbers", "return '+5';", "+5"},
      {6, "GETenableTracking", "return '';", ""},
      {7, "GETenablePrefix", "return true;", "true"},
      {8, "GETenableSuffix", "", "undefined"},
      {0, "GETrulerType", "return 4294967296;", "4294967296"},
      {1, "GETsides", "return -99999999999;", "-99999999999"},
      {2, "GETbaseline", "return 1e21;", "1e+21"},
      {3, "GETshapeOfDivisions", "throw new Error('no ruler');", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " { " + c.body + " }");
    standin::Instance& instance =
        Applied("function " + std::string(c.function) + "() { " + c.body + " }");
    EXPECT_EQ(host->SequenceSetup(instance), PF_Err_NONE);
    std::vector<std::string> answers = kAllZero;
    answers[size_t(c.row)] = c.answer;
    EXPECT_EQ(host->LastLines(), CompleteRows(answers));
  }
}

// As atoi reads it: leading white space, one optional sign, then decimal digits up to the
// first other character. A number beyond the 32-bit range stops at the bound it passed.
TEST_F(ScriptTest, EachAnswerIsReadAsADecimalIntegerThatStopsAtThe32BitBounds) {
  constexpr A_long kMax = 2147483647, kMin = -2147483647 - 1;
  const std::pair<std::string, A_long> cases[] = {
      {"2", 2},
      {"12", 12},
      {"907", 907},
      {"007", 7},
      {"-1", -1},
      {"+5", 5},
      {"-0", 0},
      {"3.9", 3},
      {"-3.9", -3},
      {"12abc", 12},
      {"7 8", 7},
      {"1e+21", 1},
      {"0x1F", 0},
      {" 7", 7},
      {"\t7", 7},
      {"\n7", 7},
      {"\v7", 7},
      {"\f7", 7},
      {"\r7", 7},
      {"  \t\n\v\f\r -42", -42},
      {"\b7", 0},  // the character before the tab is no white space,
      {"\x0e"
       "7",
       0},  // nor the one after the carriage return
      {"", 0},
      {"true", 0},
      {"undefined", 0},
      {"a12", 0},
      {"- 5", 0},
      {"+-5", 0},
      {"2147483647", kMax},
      {"-2147483648", kMin},
      {"2147483648", kMax},
      {"-2147483649", kMin},
      {"4294967297", kMax},
      {"-4294967297", kMin},
      {"-99999999999", kMin},
      {"99999999999999999999999999", kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(JsString(c.first));
    std::array<std::string, 9> texts;
    texts.fill(c.first);
    EXPECT_EQ(host->SequenceSetup(Applied(Answering(texts))), PF_Err_NONE);
    ScriptValues expected;
    expected.fill(c.second);
    EXPECT_EQ(values->Script(), expected);
  }
}

TEST_F(ScriptTest, TheValuesStartAtZeroAndAFailedFirstQueryLeavesThemThere) {
  EXPECT_EQ(values->Script(), kZero);
  EXPECT_EQ(values->Flag(), 0);
  EXPECT_EQ(values->SavedGap(), 0.0);
  host->FailNth(1, PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(host->SequenceSetup(Applied(Answering({1, 1, 1, 1, 1, 1, 1, 1, 1}))),
            PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(values->Script(), kZero);
  EXPECT_EQ(values->Flag(), 1);
}

// A row whose run or lock fails keeps the value it had, as do the rows after it, which do not
// run; the rows before it hold the new answers, and the answers count as fresh.
TEST_F(ScriptTest, AFailedRowAndTheRowsAfterItKeepTheirValues) {
  const ScriptValues first = {11, 12, 13, 14, 15, 16, 17, 18, 19};
  const ScriptValues second = {21, 22, 23, 24, 25, 26, 27, 28, 29};
  // Calls 1 to 9 are the first three rows; the fourth row runs with call 10 and locks with 11.
  const std::pair<const char*, int> cases[] = {{"the fourth run", 10}, {"the fourth lock", 11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    AnsweredAndApplied(first);
    host->FailNth(c.second, PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(host->SequenceSetup(Applied(Answering(second))), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(values->Script(), (ScriptValues{21, 22, 23, 14, 15, 16, 17, 18, 19}));
    EXPECT_EQ(values->Flag(), 1);
  }
}

// The values and the flag stay as they were: at their start before any answers, and fresh
// while answers wait.
TEST_F(ScriptTest, AZeroWidthRunsNoQueryAndLeavesTheValuesAndTheFlag) {
  const ScriptValues answered = {11, 12, 13, 14, 15, 16, 17, 18, 19};
  EXPECT_EQ(host->SequenceSetup(Applied(Answering(answered), 0)), PF_Err_NONE);
  EXPECT_TRUE(host->last_calls().empty());
  EXPECT_EQ(values->Script(), kZero);
  EXPECT_EQ(values->Flag(), 0);

  ASSERT_EQ(host->SequenceSetup(Applied(Answering(answered))), PF_Err_NONE);
  EXPECT_EQ(host->SequenceSetup(Applied(ReadFixture("straight_ruler.js"), 0)), PF_Err_NONE);
  EXPECT_TRUE(host->last_calls().empty());
  EXPECT_EQ(values->Script(), answered);
  EXPECT_EQ(values->Flag(), 1);
}

TEST_F(ScriptTest, AFailedQueryEndsTheRunWithItsError) {
  standin::Instance& instance = Applied(ReadFixture("circular_ruler.js"));
  // Calls 1 to 9 are the first three rows; call 10 runs the fourth text.
  host->FailNth(10, PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(host->SequenceSetup(instance), PF_Err_OUT_OF_MEMORY);
  std::vector<std::string> expected = CompleteRows({"2", "2", "1"});
  expected.push_back(ExecuteLine(3, PF_Err_OUT_OF_MEMORY));
  EXPECT_EQ(host->LastLines(), expected);
}

TEST_F(ScriptTest, AScriptErrorOutsideTheTextsCatchFailsTheQuery) {
  // The error is raised while the companion script loads, before the text's own catch.
  standin::Instance& instance =
      Applied("throw new Error('broken companion');\nfunction GETrulerType() { return 2; }");
  EXPECT_EQ(host->SequenceSetup(instance), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(host->LastLines(),
            std::vector<std::string>{ExecuteLine(0, PF_Err_INTERNAL_STRUCT_DAMAGED)});
}

// The answer turns into text after the text's own catch: what throws there fails the
// execution, with no result handle, and no value changes.
TEST_F(ScriptTest, AnAnswerThatThrowsWhileItTurnsIntoTextFailsTheQuery) {
  const std::string cases[] = {
      ReadFixture("throwing_to_string.js"),
      "function GETrulerType() { return { toString: function () { throw new Error('boom'); } }; }",
      "function GETrulerType() { return { toString: null, valueOf: function () { throw 2; } }; }",
      "function GETrulerType() {"
      "  return { toString: function () { return {}; }, valueOf: function () { return {}; } }; }",
      "function GETrulerType() { return Symbol('ruler'); }",
  };
  for (const std::string& script : cases) {
    SCOPED_TRACE(script);
    EXPECT_EQ(host->SequenceSetup(Applied(script)), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(host->LastLines(),
              std::vector<std::string>{ExecuteLine(0, PF_Err_INTERNAL_STRUCT_DAMAGED)});
    EXPECT_EQ(values->Script(), kZero);
  }
}

TEST_F(ScriptTest, AFailedLockStillFreesTheAnswerAndEndsTheRun) {
  standin::Instance& instance = Applied(ReadFixture("circular_ruler.js"));
  host->FailNth(5, PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(host->SequenceSetup(instance), PF_Err_INTERNAL_STRUCT_DAMAGED);
  std::vector<std::string> expected = CompleteRows({"2"});
  expected.push_back(ExecuteLine(1));
  expected.push_back("AEGP_LockMemHandle(M2) -> 512");
  expected.push_back(FreeLine(1));
  EXPECT_EQ(host->LastLines(), expected);
}

TEST_F(ScriptTest, AFailedFreeIsTheResultAndEndsTheRun) {
  standin::Instance& instance = Applied(ReadFixture("circular_ruler.js"));
  host->FailFunction("AEGP_FreeMemHandle", PF_Err_INVALID_CALLBACK);
  EXPECT_EQ(host->SequenceSetup(instance), PF_Err_INVALID_CALLBACK);
  EXPECT_EQ(host->LastLines(), std::vector<std::string>({ExecuteLine(0), LockLine(0, "2"),
                                                         FreeLine(0, PF_Err_INVALID_CALLBACK)}));
}

TEST_F(ScriptTest, AFailedLockKeepsItsErrorOverAFailedFree) {
  standin::Instance& instance = Applied("");
  host->FailFunction("AEGP_LockMemHandle", PF_Err_OUT_OF_MEMORY);
  host->FailFunction("AEGP_FreeMemHandle", PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(host->SequenceSetup(instance), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(host->LastLines(),
            std::vector<std::string>({ExecuteLine(0), "AEGP_LockMemHandle(M1) -> 4",
                                      FreeLine(0, PF_Err_INTERNAL_STRUCT_DAMAGED)}));
}

TEST_F(ScriptTest, EachInstanceAsksItsOwnCompanionScript) {
  standin::Instance& circular = Applied(ReadFixture("circular_ruler.js"));
  standin::Instance& straight = Applied(ReadFixture("straight_ruler.js"));
  EXPECT_EQ(host->SequenceSetup(circular), PF_Err_NONE);
  EXPECT_EQ(host->LastLines(), CompleteRows({"2", "2", "1", "3", "4", "1", "0", "0", "1"}));
  EXPECT_EQ(host->SequenceSetup(straight), PF_Err_NONE);
  EXPECT_EQ(host->LastLines(), CompleteRows({"1", "1", "0", "2", "1", "1", "1", "0", "0"}));
}

// A suite is acquired where it is first used, and a missing one ends the run there with
// 516: without script execution no query runs; without the memory suite the first query
// runs and the run ends at its lock, the result handle left to the host, which has no way
// to take it back. The values stay as they were and the flag is not set.
TEST_F(ScriptTest, AMissingSuiteEndsTheRunWith516AtItsFirstUse) {
  struct Case {
    const char* suite;
    A_long version;
    std::vector<std::string> calls;
  };
  const Case cases[] = {{"AEGP Utility Suite", 11, {}}, {"AEGP Memory Suite", 1, {ExecuteLine(0)}}};
  const ScriptValues answered = {11, 12, 13, 14, 15, 16, 17, 18, 19};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suite);
    AnsweredAndApplied(answered);
    host->LeaveOutSuite(c.suite, c.version);
    EXPECT_EQ(host->SequenceSetup(Applied(Answering({21, 22, 23, 24, 25, 26, 27, 28, 29}))),
              PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(host->LastLines(), c.calls);
    EXPECT_EQ(values->Script(), answered);
    EXPECT_EQ(values->Flag(), 0);
    host->RestoreSuites();
  }
  standin::Instance& instance = Applied("");
  host->null_basic_suite = true;
  EXPECT_EQ(host->SequenceSetup(instance), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_TRUE(host->last_calls().empty());
}

TEST_F(ScriptTest, AMissingBasicSuiteIsAnErrorEvenAtZeroWidth) {
  standin::Instance& instance = Applied("", 0);
  host->null_basic_suite = true;
  EXPECT_EQ(host->SequenceSetup(instance), PF_Err_BAD_CALLBACK_PARAM);
}

}  // namespace
