// The ruler-variant block of the update-parameters-UI command: the answers of the companion
// script hide, once per set of answers, the controls the reported ruler does not use.
#include <set>

#include "Fixture.h"
#include "PanelCalls.h"

namespace {

using panel::Calls;
using panel::Join;
using panel::Range;

// The answers the block reads; the baseline answer is read by nothing.
struct Answers {
  // The tables below fill this by position, so the order of the fields matters: {1, 2, 2, 9, 0, 1,
  // 0, 0} is ruler type 1, sides 2, shape 2, type 9, numbers 0 and tracking 1.
  A_long ruler_type, sides, shape, type, numbers, tracking, prefix, suffix;
};

// Writes one function per answer, each returning a constant. The baseline function is always
// written with 0, since no test varies it.
std::string Script(const Answers& a) {
  auto function = [](const char* name, A_long value) {
    return std::string("function GET") + name + "() { return " + std::to_string(value) + "; }\n";
  };
  return function("rulerType", a.ruler_type) + function("sides", a.sides) +
         function("baseline", 0) + function("shapeOfDivisions", a.shape) +
         function("typeOfDivisions", a.type) + function("enableNumbers", a.numbers) +
         function("enableTracking", a.tracking) + function("enablePrefix", a.prefix) +
         function("enableSuffix", a.suffix);
}

// Type 0 with shape 0, ruler type 0, sides 0 and the numbers 1.
constexpr Answers kMostHides = {0, 0, 0, 0, 1, 0, 0, 0};
// Ruler type 1, sides 2, shape 2, a type that hides no division, no number switch.
constexpr Answers kFewestHides = {1, 2, 2, 9, 0, 0, 0, 0};

// In the order sent: the twelve of type 0 (38 to 5), the four of ruler type 0 (2, 9, 17, 15), 8
// for sides 0, then 6 and 7 for shape 0. The switches at 0 add nothing, which makes 19.
const std::vector<PF_ParamIndex> kAllAnswersZero = {38, 52, 39, 53, 37, 51, 36, 50, 35, 49,
                                                    48, 5,  2,  9,  17, 15, 8,  6,  7};

// Differs from the PF_Err_BAD_CALLBACK_PARAM that a missing suite gives, so the tests can tell an
// injected failure from that one.
constexpr A_Err kFailure = PF_Err_INTERNAL_STRUCT_DAMAGED;

// A test stores answers with Ask, then sends update commands: ExpectBlock for the one that should
// use the answers up, ExpectNoBlockNext for one that should find none left. Both compare the
// complete log, so the order of the hides counts too.
class HidingTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    host->Load();
  }

  // A new instance with the pointer on and the other panel state of the 50-request case.
  standin::Instance& NewInstance() {
    standin::Instance& instance = host->NewInstance();
    panel::Apply(instance, panel::kPointerOn);
    return instance;
  }

  // Sequence setup of an instance with this companion script, "" for none.
  void Ask(standin::Instance& instance, const std::string& script) {
    // The script must be on the instance before the setup, which is what runs it. A failed
    // assertion leaves only this function; the test itself goes on.
    instance.script = script;
    ASSERT_EQ(host->SequenceSetup(instance), PF_Err_NONE);
  }

  // The calls of one update-parameters-UI command of a NewInstance(), before any block.
  static Calls RulesAndPointerSize(const standin::Instance& instance) {
    Calls calls(instance.id);
    calls.Updates(panel::PointerOnRequests()).PointerSize(1);
    return calls;
  }
  static std::vector<std::string> WithBlock(const standin::Instance& instance,
                                            const std::vector<PF_ParamIndex>& hides) {
    // The block's lines come last, after the requests and the pointer size step.
    return RulesAndPointerSize(instance).Hides(hides).lines;
  }

  // The next command of a NewInstance() finds fresh answers and makes these hides.
  void ExpectBlock(standin::Instance& instance, const std::vector<PF_ParamIndex>& hides) {
    // Needs an instance that no earlier block has touched: the last check allows no hidden control
    // beyond these hides and the two pointer sizes.
    EXPECT_EQ(host->UpdateParamsUI(instance), PF_Err_NONE);
    EXPECT_EQ(host->LastLines(), WithBlock(instance, hides));
    EXPECT_EQ(Hidden(instance), HiddenAfter(hides));
  }

  // The next command finds no fresh answers.
  void ExpectNoBlockNext(standin::Instance& instance) {
    EXPECT_EQ(host->UpdateParamsUI(instance), PF_Err_NONE);
    EXPECT_EQ(host->LastLines(), RulesAndPointerSize(instance).lines);
  }

  static std::set<PF_ParamIndex> Hidden(const standin::Instance& instance) {
    std::set<PF_ParamIndex> hidden;
    for (int i = 0; i < standin::kNumParams; ++i)
      if (instance.hidden[size_t(i)]) hidden.insert(PF_ParamIndex(i));
    return hidden;
  }
  // What a NewInstance() shows after the block hid these.
  static std::set<PF_ParamIndex> HiddenAfter(const std::vector<PF_ParamIndex>& hides) {
    // The two pointer sizes are hidden by the ordinary part of the command, so they count even
    // when hides is empty. Being a set, it drops the order and any control named twice.
    std::set<PF_ParamIndex> hidden(hides.begin(), hides.end());
    hidden.insert({NOTCHCRAFT_POINTER_SIZE_X, NOTCHCRAFT_POINTER_SIZE_Y});
    return hidden;
  }
};

TEST_F(HidingTest, WithoutCompanionScriptEveryAnswerIsZeroAndNineteenControlsHide) {
  standin::Instance& instance = NewInstance();
  Ask(instance, "");
  ExpectBlock(instance, kAllAnswersZero);
  // Each hide takes five calls, so 19 hides make 95 on top of the 65 that every such command
  // makes.
  EXPECT_EQ(host->LastLines().size(), 65u + 95u);
  ExpectNoBlockNext(instance);
}

TEST_F(HidingTest, TheMostAnswersHideSixtyThreeControlsIn380Calls) {
  standin::Instance& instance = NewInstance();
  Ask(instance, Script(kMostHides));
  // The first four lists are the 19 hides of the all-zero answers; numbers 1 adds 23 (10 to 32)
  // and 21 (79 to 99), which gives 63. Controls 15 and 17 are named by the ruler step and again by
  // the first range, and are sent both times. The log is then 65 + 63 * 5 = 380 calls.
  const std::vector<PF_ParamIndex> hides = Join({{38, 52, 39, 53, 37, 51, 36, 50, 35, 49, 48, 5},
                                                 {2, 9, 17, 15},
                                                 {8},
                                                 {6, 7},
                                                 Range(10, 32),
                                                 Range(79, 99)});
  ASSERT_EQ(hides.size(), 63u);
  ExpectBlock(instance, hides);
  EXPECT_EQ(host->LastLines().size(), 380u);
  ExpectNoBlockNext(instance);
}

TEST_F(HidingTest, TheFewestHidesAreFourStreamSteps) {
  standin::Instance& instance = NewInstance();
  Ask(instance, Script(kFewestHides));
  // 13 and 14 come from ruler type 1, 5 and 3 from shape 2; type 9 and the switches at 0 add
  // nothing.
  ExpectBlock(instance, {13, 14, 5, 3});
  EXPECT_EQ(host->LastLines().size(), 65u + 20u);
}

// Each type with the rest of the answers as in kFewestHides, so the block adds 13 and 14,
// then 6 and 7 for shape 0 or 5 and 3 for any other shape.
TEST_F(HidingTest, EachTypeOfDivisionsHidesItsRow) {
  const std::vector<PF_ParamIndex> but_big = {38, 52, 39, 53, 37, 51, 36, 50};
  // The row of but_big and four more: 35, 49, 48 and 5. With a shape other than 0, control 5 is
  // therefore sent twice, once by this row and once by the shape step.
  const std::vector<PF_ParamIndex> but_main = {38, 52, 39, 53, 37, 51, 36, 50, 35, 49, 48, 5};
  struct Case {
    A_long type, shape;
    std::vector<PF_ParamIndex> hides;
  };
  // Shape changes the row only for type 0, where shape 1 adds 4 and 7 at its end. For type 0 with
  // shape 1 the whole block is thus the twelve of but_main, then 4, 7, 13, 14, 5, 3. Types below 0
  // or above 8 have an empty row.
  const Case cases[] = {
      {-1, 1, {}},
      {0, 0, but_main},
      {0, 1, Join({but_main, {4, 7}})},
      {0, 2, but_main},
      {0, -1, but_main},
      {1, 0, but_big},
      {2, 0, but_big},
      {3, 1, but_big},
      {4, 0, {38, 52, 39, 53, 37, 51}},
      {4, 1, {38, 52, 39, 53, 37, 51}},
      {5, 0, {39, 53, 37, 51, 36, 50}},
      {6, 2, but_big},
      {7, 0, {38, 52, 39, 53}},
      {8, 0, {38, 52}},
      {9, 1, {}},
      {10, 0, {}},
      {255, 0, {}},
      {2147483647, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << ", shape " << c.shape);
    // A new instance per case, because hides last and those of the case before would spoil the
    // check of what is hidden.
    standin::Instance& instance = NewInstance();
    Answers answers = kFewestHides;
    answers.type = c.type;
    answers.shape = c.shape;
    Ask(instance, Script(answers));
    // Only shape 0 takes the first pair; -1 goes with the other shapes.
    const std::vector<PF_ParamIndex> shape_hides = {c.shape == 0 ? 6 : 5, c.shape == 0 ? 7 : 3};
    ExpectBlock(instance, Join({c.hides, {13, 14}, shape_hides}));
    EXPECT_FALSE(instance.hidden[NOTCHCRAFT_MAIN_DIVISIONS_COLOR]);
  }
}

// Most tests are for one exact value. Ruler type 0 hides 2, 9, 17 and 15, any other type 13 and
// 14; sides 0 and 1 hide 8, but -1 does not. Numbers 1 hides both long ranges and skips the
// switches; with any other value, tracking at 1 hides 19, prefix at 1 hides 20 to 25 and suffix at
// 1 hides 26 to 31.
TEST_F(HidingTest, RulerTypeSidesShapeAndNumberSwitchesHideTheirControls) {
  struct Case {
    const char* name;
    Answers answers;
    std::vector<PF_ParamIndex> hides;
  };
  // Type 9 hides no division control; a shape 0 would add 6 and 7, any other 5 and 3.
  const Case cases[] = {
      {"ruler type 0: rotation follow before distance",
       {0, 2, 2, 9, 0, 0, 0, 0},
       {2, 9, 17, 15, 5, 3}},
      {"ruler type -1 as 1", {-1, 2, 2, 9, 0, 0, 0, 0}, {13, 14, 5, 3}},
      {"ruler type 2 as 1", {2, 2, 2, 9, 0, 0, 0, 0}, {13, 14, 5, 3}},
      {"sides 0", {1, 0, 2, 9, 0, 0, 0, 0}, {13, 14, 8, 5, 3}},
      {"sides 1", {1, 1, 2, 9, 0, 0, 0, 0}, {13, 14, 8, 5, 3}},
      {"sides -1", {1, -1, 2, 9, 0, 0, 0, 0}, {13, 14, 5, 3}},
      {"shape 0", {1, 2, 0, 9, 0, 0, 0, 0}, {13, 14, 6, 7}},
      {"shape 1", {1, 2, 1, 9, 0, 0, 0, 0}, {13, 14, 5, 3}},
      {"shape -1", {1, 2, -1, 9, 0, 0, 0, 0}, {13, 14, 5, 3}},
      {"numbers 1 alone",
       {1, 2, 2, 9, 1, 0, 0, 0},
       Join({{13, 14, 5, 3}, Range(10, 32), Range(79, 99)})},
      {"numbers 1 makes no further test",
       {1, 2, 2, 9, 1, 1, 1, 1},
       Join({{13, 14, 5, 3}, Range(10, 32), Range(79, 99)})},
      {"tracking, prefix and suffix",
       {1, 2, 2, 9, 0, 1, 1, 1},
       Join({{13, 14, 5, 3, 19}, Range(20, 25), Range(26, 31)})},
      {"numbers 2 as 0", {1, 2, 2, 9, 2, 1, 0, 0}, {13, 14, 5, 3, 19}},
      {"numbers -1 as 0", {1, 2, 2, 9, -1, 0, 1, 0}, Join({{13, 14, 5, 3}, Range(20, 25)})},
      {"suffix alone", {1, 2, 2, 9, 0, 0, 0, 1}, Join({{13, 14, 5, 3}, Range(26, 31)})},
      {"switches at 2 hide nothing", {1, 2, 2, 9, 0, 2, 2, 2}, {13, 14, 5, 3}},
      {"switches at -1 hide nothing", {1, 2, 2, 9, 0, -1, -1, -1}, {13, 14, 5, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::Instance& instance = NewInstance();
    Ask(instance, Script(c.answers));
    ExpectBlock(instance, c.hides);
  }
}

// The block keeps no record: what an earlier run hid stays hidden, and what a later run
// names is sent again.
TEST_F(HidingTest, HidesAccumulateAcrossRunsWithDifferentAnswers) {
  standin::Instance& instance = NewInstance();
  Ask(instance, "");
  EXPECT_EQ(host->UpdateParamsUI(instance), PF_Err_NONE);

  // Type 8 gives 38 and 52, ruler type 1 gives 13 and 14, shape 1 gives 5 and 3, tracking gives
  // 19. Of these 38, 52 and 5 are hidden already by the first run and must still appear in the
  // log.
  const Answers type8 = {1, 2, 1, 8, 0, 1, 0, 0};
  Ask(instance, Script(type8));
  EXPECT_EQ(host->UpdateParamsUI(instance), PF_Err_NONE);
  const std::vector<PF_ParamIndex> second = {38, 52, 13, 14, 5, 3, 19};
  EXPECT_EQ(host->LastLines(), WithBlock(instance, second));
  // ExpectBlock cannot serve here, as it would not allow for the controls left hidden by the first
  // run.
  EXPECT_EQ(Hidden(instance), HiddenAfter(Join({kAllAnswersZero, second})));
}

// The answers are process-wide: the last setup's answers are applied, once, to whichever
// instance receives the next command.
TEST_F(HidingTest, TheLastSetupsAnswersApplyOnceToTheNextUpdatedInstance) {
  standin::Instance& first = NewInstance();
  standin::Instance& second = NewInstance();
  Ask(first, Script(kMostHides));
  Ask(second, Script(kFewestHides));
  // The second setup has replaced the answers of the first, so the first instance gets the four
  // hides of kFewestHides and none of kMostHides.
  ExpectBlock(first, {13, 14, 5, 3});
  ExpectNoBlockNext(first);
  ExpectNoBlockNext(second);
  EXPECT_EQ(Hidden(second), HiddenAfter({}));
}

// ---- failures

TEST_F(HidingTest, AFailedFirstRequestSkipsTheBlockButConsumesTheAnswers) {
  standin::Instance& instance = NewInstance();
  Ask(instance, "");
  // The first call is the request for the gap control. Its failure ends the command there, before
  // the pointer size step, so not even the two pointer sizes are hidden afterwards.
  host->FailNth(1, kFailure);
  EXPECT_EQ(host->UpdateParamsUI(instance), kFailure);
  EXPECT_EQ(host->LastLines(), Calls(instance.id).Update(NOTCHCRAFT_GAP, kFailure).lines);
  EXPECT_EQ(Hidden(instance), std::set<PF_ParamIndex>{});
  // The answers are gone although no hide was ever sent for them; this command does its ordinary
  // part and nothing more.
  ExpectNoBlockNext(instance);
  EXPECT_EQ(Hidden(instance), HiddenAfter({}));
}

TEST_F(HidingTest, AHideFailingInTheNumbersStepStopsLaterHidesAndConsumesTheAnswers) {
  standin::Instance& instance = NewInstance();
  Ask(instance, Script({1, 2, 2, 9, 1, 0, 0, 0}));
  // Only the stream call for this control fails. It is the one after 19 in the range from 10 to
  // 32, so ten hides of the range have already gone through.
  host->FailFunction("AEGP_GetNewEffectStreamByIndex", kFailure, NOTCHCRAFT_PREFIX_SETTINGS_GROUP);
  EXPECT_EQ(host->UpdateParamsUI(instance), kFailure);

  const std::vector<PF_ParamIndex> before = Join({{13, 14, 5, 3}, Range(10, 19)});
  Calls expected = RulesAndPointerSize(instance);
  expected.Hides(before);
  // The failing hide has its effect before the stream is refused, so the effect must still be
  // disposed; with no stream there is nothing else to give back. The returned name lets the later
  // lines refer to the same handle.
  const std::string effect = expected.GetEffect();
  expected.GetStream(effect, NOTCHCRAFT_PREFIX_SETTINGS_GROUP, kFailure);
  expected.DisposeEffect(effect);
  EXPECT_EQ(host->LastLines(), expected.lines);
  EXPECT_EQ(Hidden(instance), HiddenAfter(before));
  ExpectNoBlockNext(instance);
  EXPECT_EQ(Hidden(instance), HiddenAfter(before));
}

TEST_F(HidingTest, TheThirdHideOfType7FailingLeavesTheFirstTwoHidden) {
  standin::Instance& instance = NewInstance();
  Ask(instance, Script({1, 2, 2, 7, 0, 0, 0, 0}));
  // The row of type 7 is 38, 52, 39, 53 and this is its third control. The fourth is not sent, nor
  // are 13, 14, 5 and 3 of the later steps.
  host->FailFunction("AEGP_GetNewEffectStreamByIndex", kFailure,
                     NOTCHCRAFT_EIGHTH_SUBDIVISIONS_COLOR);
  EXPECT_EQ(host->UpdateParamsUI(instance), kFailure);

  Calls expected = RulesAndPointerSize(instance);
  expected.Hides({38, 52});
  const std::string effect = expected.GetEffect();
  expected.GetStream(effect, NOTCHCRAFT_EIGHTH_SUBDIVISIONS_COLOR, kFailure);
  expected.DisposeEffect(effect);
  EXPECT_EQ(host->LastLines(), expected.lines);
  EXPECT_EQ(Hidden(instance), HiddenAfter({38, 52}));
  ExpectNoBlockNext(instance);
}

// Unlike a failed request or hide, a suite that cannot be had ends the command before the answers
// are used up, so they are applied in full once the suite is back.
TEST_F(HidingTest, AMissingSuiteKeepsTheAnswersForTheNextCommand) {
  standin::Instance& instance = NewInstance();
  Ask(instance, Script(kFewestHides));
  host->LeaveOutSuite("AEGP Dynamic Stream Suite", 2);
  EXPECT_EQ(host->UpdateParamsUI(instance), PF_Err_BAD_CALLBACK_PARAM);
  host->RestoreSuites();
  ExpectBlock(instance, {13, 14, 5, 3});
  ExpectNoBlockNext(instance);
}

}  // namespace
