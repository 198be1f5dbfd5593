// Sequence setup asks the companion script nine questions through the host's script
// execution, reading and freeing each answer.
#include "Fixture.h"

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
  }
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

TEST_F(ScriptTest, AZeroWidthRunsNoQuery) {
  standin::Instance& empty = Applied(ReadFixture("circular_ruler.js"), 0);
  EXPECT_EQ(host->SequenceSetup(empty), PF_Err_NONE);
  EXPECT_TRUE(host->last_calls().empty());
}

TEST_F(ScriptTest, AZeroWidthAfterAnsweredQueriesRunsNoQuery) {
  standin::Instance& answered = Applied(ReadFixture("circular_ruler.js"));
  ASSERT_EQ(host->SequenceSetup(answered), PF_Err_NONE);
  standin::Instance& empty = Applied(ReadFixture("straight_ruler.js"), 0);
  EXPECT_EQ(host->SequenceSetup(empty), PF_Err_NONE);
  EXPECT_TRUE(host->last_calls().empty());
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

TEST_F(ScriptTest, AMissingSuiteEndsTheRunBeforeAnyQuery) {
  const std::pair<const char*, A_long> suites[] = {{"AEGP Utility Suite", 11},
                                                   {"AEGP Memory Suite", 1}};
  for (const auto& suite : suites) {
    SCOPED_TRACE(suite.first);
    standin::Instance& instance = Applied(ReadFixture("circular_ruler.js"));
    host->LeaveOutSuite(suite.first, suite.second);
    EXPECT_EQ(host->SequenceSetup(instance), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_TRUE(host->last_calls().empty());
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
