// The update-parameters-UI command: the enabling rules, the pointer-size step and how both
// behave when a host call fails.
#include <cstring>

#include "Fixture.h"
#include "PanelCalls.h"

namespace {

using panel::Calls;
using panel::Disabled;
using panel::Join;
using panel::PanelState;
using panel::Range;

// Another ui_flags bit, to see that only the disabled bit is ever written.
constexpr PF_ParamUIFlags kOtherBit = PF_PUI_INVISIBLE;

// Controls the rules never touch.
const std::vector<PF_ParamIndex> kUntouched = {NOTCHCRAFT_SECONDARY_COLOR_GROUP,
                                               NOTCHCRAFT_SECONDARY_ENABLE,
                                               NOTCHCRAFT_SECONDARY_COLOR_GROUP_END,
                                               NOTCHCRAFT_POINTER_SETTINGS_GROUP,
                                               NOTCHCRAFT_POINTER_ENABLE,
                                               NOTCHCRAFT_EFFECTOR_DISTANCE_GROUP_END,
                                               NOTCHCRAFT_EFFECTOR_SCALE_GROUP_END,
                                               NOTCHCRAFT_EFFECTOR_COLOR_GROUP_END,
                                               NOTCHCRAFT_EFFECTOR_OPACITY_GROUP_END,
                                               NOTCHCRAFT_POINTER_SETTINGS_GROUP_END};

// Rule 3's and rule 4's controls, in ascending order.
std::vector<PF_ParamIndex> PointerControls() {
  // The gaps between the four ranges are the group-end markers of the distance, scale and color
  // groups, which sit in kUntouched and must get no request. The ranges hold 38 controls in all,
  // POINTER_COMPLETION and POINTER_ROUNDNESS among them; the tests' request counts rest on that
  // number.
  return Join(
      {Range(NOTCHCRAFT_POINTER_LOCK_IN_PLACE, NOTCHCRAFT_EFFECTOR_DISTANCE_RANGE_FALLOFF),
       Range(NOTCHCRAFT_EFFECTOR_SCALE_GROUP, NOTCHCRAFT_EFFECTOR_SCALE_RANGE_FALLOFF),
       Range(NOTCHCRAFT_EFFECTOR_COLOR_GROUP, NOTCHCRAFT_EFFECTOR_COLOR_RANGE_FALLOFF),
       Range(NOTCHCRAFT_EFFECTOR_OPACITY_GROUP, NOTCHCRAFT_EFFECTOR_OPACITY_RANGE_FALLOFF)});
}
// The ten controls that follow the secondary switch, in the order their requests are sent. The
// lists are compared element by element, so the order here counts. SECONDARY_OFFSET is the one
// that also depends on the link to the pointer's completion.
const std::vector<PF_ParamIndex> kSecondaryOrder = {NOTCHCRAFT_SECONDARY_COLOR_START,
                                                    NOTCHCRAFT_SECONDARY_COLOR_END,
                                                    NOTCHCRAFT_SECONDARY_LINK_TO_POINTER_COMPLETION,
                                                    NOTCHCRAFT_SECONDARY_OFFSET,
                                                    NOTCHCRAFT_SECONDARY_AFFECT_MAIN,
                                                    NOTCHCRAFT_SECONDARY_AFFECT_BIG,
                                                    NOTCHCRAFT_SECONDARY_AFFECT_HALF,
                                                    NOTCHCRAFT_SECONDARY_AFFECT_QUARTER,
                                                    NOTCHCRAFT_SECONDARY_AFFECT_FIFTH,
                                                    NOTCHCRAFT_SECONDARY_AFFECT_EIGHTH};

// The tests look at two sides of a command: host->records() are the parameter records the handler
// worked on, while instance.params is the panel as the host keeps it, changed by the requests that
// reached it. A bit written in a record whose request failed shows in the first alone.
class PanelTest : public PluginTest {
 protected:
  // A fresh host and plug-in for the next case of a table.
  void Restart() {
    // A case takes its instance after this call, since one from before belongs to the host that is
    // torn down here.
    TearDown();
    SetUp();
  }

  // Every parameter gets the same ui_flags, so a test that wants one control to differ sets it
  // after this call. Starting from the disabled bit makes each enabling visible, and starting
  // without it each disabling.
  standin::Instance& Instance(const PanelState& state, PF_ParamUIFlags ui_flags = 0) {
    standin::Instance& instance = LoadWithInstance();
    for (PF_ParamDef& def : instance.params) def.ui_flags = ui_flags;
    panel::Apply(instance, state);
    return instance;
  }

  // No command may write a value: every record's value block is the host's.
  void ExpectNoValueWritten(const standin::Instance& instance) {
    // Parameter 0 is the input layer, so the check begins at 1. Comparing the whole union byte by
    // byte covers whichever member a parameter's type uses.
    for (int i = 1; i < standin::kNumParams; ++i)
      EXPECT_EQ(std::memcmp(&host->records()[size_t(i)].u, &instance.params[size_t(i)].u,
                            sizeof(PF_ParamDefUnion)),
                0)
          << i;
  }
};

// The records start disabled, so a control that ends enabled was switched by a request. The flags
// are checked one by one as well as the log, because the log alone would not show a lost
// neighbouring bit.
TEST_F(PanelTest, PointerOnSendsFiftyRequestsInRuleOrderThenThePointerSizeStep) {
  standin::Instance& instance = Instance(panel::kPointerOn, PF_PUI_DISABLED | kOtherBit);
  EXPECT_EQ(host->UpdateParamsUI(instance), PF_Err_NONE);

  const std::vector<PF_ParamIndex> requests = panel::PointerOnRequests();
  // One request for Gap, one for the completion rule, 38 for the pointer controls and 10 for the
  // secondary ones make 50.
  ASSERT_EQ(requests.size(), 50u);
  EXPECT_EQ(host->LastLines(), Calls().Updates(requests).PointerSize(1).lines);

  for (PF_ParamIndex i : requests) {
    // The pointer is on but wiggle is 0 in this state, so the wiggle controls alone stay disabled
    // among those requested.
    const bool wiggle_control = i >= NOTCHCRAFT_WIGGLE_SPEED && i <= NOTCHCRAFT_WIGGLE_SEED;
    EXPECT_EQ(Disabled(instance, i), wiggle_control) << i;
    EXPECT_EQ(instance.params[size_t(i)].ui_flags & kOtherBit, kOtherBit) << i;
  }
  for (PF_ParamIndex i : kUntouched)
    EXPECT_EQ(host->records()[size_t(i)].ui_flags, PF_PUI_DISABLED | kOtherBit) << i;
  EXPECT_EQ(host->records()[NOTCHCRAFT_GAP].uu.change_flags, PF_ChangeFlag_CHANGED_VALUE);
  // Gap is parameter 1 and the only one marked as changed, so the loop over the others begins at
  // 2.
  for (int i = 2; i < standin::kNumParams; ++i)
    EXPECT_EQ(host->records()[size_t(i)].uu.change_flags, 0) << i;
  ExpectNoValueWritten(instance);
  EXPECT_FALSE(instance.hidden[NOTCHCRAFT_POINTER_SIZE]);
  EXPECT_TRUE(instance.hidden[NOTCHCRAFT_POINTER_SIZE_X]);
  EXPECT_TRUE(instance.hidden[NOTCHCRAFT_POINTER_SIZE_Y]);
}

TEST_F(PanelTest, EverythingOffSendsFortyNineRequestsAndDisablesEveryRuledControl) {
  // The fields are auto gap, wiggle, pointer, secondary, link and shape, in that order: here auto
  // gap, wiggle and link are on, pointer and secondary off, and the shape is 3, the line.
  standin::Instance& instance = Instance({1, 1, 0, 0, 1, 3}, kOtherBit);
  // Set against the other controls, which start enabled, so that a handler that enabled Gap in
  // spite of auto gap would be seen.
  instance.params[NOTCHCRAFT_GAP].ui_flags = PF_PUI_DISABLED;
  EXPECT_EQ(host->UpdateParamsUI(instance), PF_Err_NONE);

  // Gap is absent because auto gap is on. POINTER_COMPLETION comes twice, once from its own rule
  // and once within the pointer controls, so the sum is 1 + 38 + 10 = 49.
  const std::vector<PF_ParamIndex> requests =
      Join({{NOTCHCRAFT_POINTER_COMPLETION}, PointerControls(), kSecondaryOrder});
  ASSERT_EQ(requests.size(), 49u);
  EXPECT_EQ(host->LastLines(), Calls().Updates(requests).PointerSize(3).lines);
  for (PF_ParamIndex i : requests) {
    EXPECT_TRUE(Disabled(instance, i)) << i;
    EXPECT_EQ(instance.params[size_t(i)].ui_flags & kOtherBit, kOtherBit) << i;
  }
  // Auto gap on leaves Gap as the auto-gap action set it.
  EXPECT_EQ(host->records()[NOTCHCRAFT_GAP].ui_flags, PF_PUI_DISABLED);
  EXPECT_EQ(host->records()[NOTCHCRAFT_GAP].uu.change_flags, 0);
  ExpectNoValueWritten(instance);
  // The shape still decides what is shown with the pointer off.
  EXPECT_TRUE(instance.hidden[NOTCHCRAFT_POINTER_SIZE]);
  EXPECT_FALSE(instance.hidden[NOTCHCRAFT_POINTER_SIZE_X]);
  EXPECT_FALSE(instance.hidden[NOTCHCRAFT_POINTER_SIZE_Y]);
}

// With shape 2 and wiggle 1 the pointer rule passes over both controls: Roundness gets no request
// at all, and completion only the one from its own rule, which disables it.
TEST_F(PanelTest, DotShapeLeavesRoundnessAndWiggleLeavesCompletionToTheirOwners) {
  // Both starting values are tried, since a handler that wrote a fixed value to Roundness would go
  // unnoticed from the one that happened to match.
  for (PF_ParamUIFlags roundness : {PF_ParamUIFlags(0), PF_ParamUIFlags(PF_PUI_DISABLED)}) {
    SCOPED_TRACE(roundness);
    Restart();
    standin::Instance& instance = Instance({0, 1, 1, 1, 0, 2});
    instance.params[NOTCHCRAFT_POINTER_ROUNDNESS].ui_flags = roundness;
    EXPECT_EQ(host->UpdateParamsUI(instance), PF_Err_NONE);

    std::vector<PF_ParamIndex> rule3;
    for (PF_ParamIndex i : PointerControls())
      if (i != NOTCHCRAFT_POINTER_COMPLETION && i != NOTCHCRAFT_POINTER_ROUNDNESS)
        rule3.push_back(i);
    // The 38 pointer controls less completion and Roundness.
    ASSERT_EQ(rule3.size(), 36u);
    EXPECT_EQ(host->LastIndices("PF_UpdateParamUI"),
              Join({{NOTCHCRAFT_GAP, NOTCHCRAFT_POINTER_COMPLETION}, rule3, kSecondaryOrder}));
    EXPECT_TRUE(Disabled(instance, NOTCHCRAFT_POINTER_COMPLETION));
    EXPECT_EQ(instance.params[NOTCHCRAFT_POINTER_ROUNDNESS].ui_flags, roundness);
    EXPECT_EQ(host->records()[NOTCHCRAFT_POINTER_ROUNDNESS].ui_flags, roundness);
    for (PF_ParamIndex i : Range(NOTCHCRAFT_WIGGLE_SPEED, NOTCHCRAFT_WIGGLE_SEED))
      EXPECT_FALSE(Disabled(instance, i)) << i;
  }
}

// Three commands on one instance, each starting from the flags the last one left. Pointer off
// disables Roundness; pointer on with shape 2 sends nothing for it, so it stays disabled; shape 4
// then enables it.
TEST_F(PanelTest, SwitchingThePointerOnWithTheDotShapeKeepsRoundnessDisabled) {
  standin::Instance& instance = Instance({0, 0, 0, 0, 0, 2});
  EXPECT_EQ(host->UpdateParamsUI(instance), PF_Err_NONE);
  EXPECT_TRUE(Disabled(instance, NOTCHCRAFT_POINTER_ROUNDNESS));

  instance.params[NOTCHCRAFT_POINTER_ENABLE].u.bd.value = 1;
  EXPECT_EQ(host->UpdateParamsUI(instance), PF_Err_NONE);
  EXPECT_TRUE(Disabled(instance, NOTCHCRAFT_POINTER_ROUNDNESS));
  EXPECT_FALSE(Disabled(instance, NOTCHCRAFT_POINTER_SHAPE));
  EXPECT_FALSE(Disabled(instance, NOTCHCRAFT_POINTER_FILL_COLOR));

  instance.params[NOTCHCRAFT_POINTER_SHAPE].u.pd.value = 4;
  EXPECT_EQ(host->UpdateParamsUI(instance), PF_Err_NONE);
  EXPECT_FALSE(Disabled(instance, NOTCHCRAFT_POINTER_ROUNDNESS));
}

// Every combination of on, off and values other than 0 and 1, one command after another on
// the same instance, checked against what each rule leaves and how many requests it sends.
TEST_F(PanelTest, EveryCombinationOfValuesLeavesThePanelAsTheRulesSay) {
  // Everything starts disabled, and the instance is kept through all 2304 combinations, so the
  // controls in kUntouched must still be disabled at the very end.
  standin::Instance& instance = Instance({0, 0, 0, 0, 0, 1}, PF_PUI_DISABLED);
  // The values 2 and -1 tell a comparison with 0 from one with 1. Wiggle at 2, for example,
  // enables the wiggle controls as any nonzero value does, yet leaves completion enabled, which
  // only exactly 1 disables.
  const A_long values[] = {0, 1, 2, -1};
  // The pointer turns innermost, so that with the dot shape a pointer switched on finds
  // "Roundness" disabled by the command before.
  for (A_long auto_gap : {0, 1, 2})
    for (A_long link : {0, 1, 2})
      for (A_long secondary : values)
        for (A_long wiggle : values)
          for (A_long shape : {1, 2, 3, 0})
            for (A_long pointer : values) {
              const PanelState state = {auto_gap, wiggle, pointer, secondary, link, shape};
              SCOPED_TRACE(::testing::Message()
                           << "auto gap " << auto_gap << ", wiggle " << wiggle << ", pointer "
                           << pointer << ", secondary " << secondary << ", link " << link
                           << ", shape " << shape);
              panel::Apply(instance, state);
              // Both states are read before the command, because Gap with auto gap on and
              // Roundness with the dot shape are expected to keep whatever they had.
              const PF_ParamUIFlags gap_before = instance.params[NOTCHCRAFT_GAP].ui_flags;
              const bool roundness_before = Disabled(instance, NOTCHCRAFT_POINTER_ROUNDNESS);
              ASSERT_EQ(host->UpdateParamsUI(instance), PF_Err_NONE);

              // Pointer off sends all 38 pointer requests. Pointer on sends 36, one more when
              // wiggle is 0 and one more for Roundness unless the shape is 2. With auto gap 0,
              // pointer 1, wiggle 0 and shape 2 that is 1 + 1 + 37 + 10 = 49.
              const size_t requests = (auto_gap == 0) + 1 +
                                      (pointer == 0 ? 38 : 36 + (wiggle == 0) + (shape != 2)) + 10;
              ASSERT_EQ(host->LastIndices("PF_UpdateParamUI").size(), requests);
              // The pointer-size step adds 15 calls whatever the values: for each of Size, Size X
              // and Size Y it gets the effect, gets the stream, sets the flag and disposes of the
              // two handles.
              ASSERT_EQ(host->LastLines().size(), requests + 15);

              if (auto_gap == 0) {
                EXPECT_FALSE(Disabled(instance, NOTCHCRAFT_GAP));
                EXPECT_EQ(host->records()[NOTCHCRAFT_GAP].uu.change_flags,
                          PF_ChangeFlag_CHANGED_VALUE);
              } else {
                EXPECT_EQ(host->records()[NOTCHCRAFT_GAP].ui_flags, gap_before);
                EXPECT_EQ(host->records()[NOTCHCRAFT_GAP].uu.change_flags, 0);
              }
              EXPECT_EQ(Disabled(instance, NOTCHCRAFT_POINTER_COMPLETION),
                        !(pointer != 0 && wiggle != 1));
              for (PF_ParamIndex i : Range(NOTCHCRAFT_WIGGLE_SPEED, NOTCHCRAFT_WIGGLE_SEED))
                EXPECT_EQ(Disabled(instance, i), !(pointer != 0 && wiggle != 0)) << i;
              // Pointer off wins over the shape. With shape 2 the pointer values run 0, 1, 2, -1,
              // so the command at 0 disables Roundness and the three after it must find and leave
              // it disabled.
              EXPECT_EQ(Disabled(instance, NOTCHCRAFT_POINTER_ROUNDNESS), pointer == 0 ? true
                                                                          : shape != 2
                                                                              ? false
                                                                              : roundness_before);
              for (PF_ParamIndex i : PointerControls()) {
                if (i == NOTCHCRAFT_POINTER_COMPLETION || i == NOTCHCRAFT_POINTER_ROUNDNESS ||
                    (i >= NOTCHCRAFT_WIGGLE_SPEED && i <= NOTCHCRAFT_WIGGLE_SEED))
                  continue;
                EXPECT_EQ(Disabled(instance, i), pointer == 0) << i;
              }
              // Offset needs the secondary color on and a link other than exactly 1, so a link of
              // 2 leaves it enabled.
              EXPECT_EQ(Disabled(instance, NOTCHCRAFT_SECONDARY_OFFSET),
                        !(secondary != 0 && link != 1));
              for (PF_ParamIndex i : kSecondaryOrder) {
                if (i == NOTCHCRAFT_SECONDARY_OFFSET) continue;
                EXPECT_EQ(Disabled(instance, i), secondary == 0) << i;
              }
              for (PF_ParamIndex i : kUntouched) EXPECT_TRUE(Disabled(instance, i)) << i;
              // Shape 3 alone swaps the single size for the X and Y pair; the value 0, which names
              // no shape, is treated like the others.
              EXPECT_EQ(instance.hidden[NOTCHCRAFT_POINTER_SIZE], shape == 3);
              EXPECT_EQ(instance.hidden[NOTCHCRAFT_POINTER_SIZE_X], shape != 3);
              EXPECT_EQ(instance.hidden[NOTCHCRAFT_POINTER_SIZE_Y], shape != 3);
              // The EXPECT checks do not end the test, and later combinations start from the flags
              // left here, so one fault would otherwise be reported over and over.
              if (HasFailure()) return;
            }
}

// The handler keeps no memory of what it sent: a second command on a panel that is already right
// must produce the same log as the first. Shapes 0, 5 and -1 stand for values outside the list and
// behave like any shape but the line.
TEST_F(PanelTest, EveryCommandSendsTheRulesAndThePointerSizeStepAgain) {
  for (A_long shape : {1, 2, 3, 4, 0, 5, -1}) {
    SCOPED_TRACE(shape);
    Restart();
    standin::Instance& instance = Instance({1, 0, 0, 0, 0, shape});
    const bool line = shape == 3;
    // Start from the opposite visibility so that each step's effect shows.
    instance.hidden[NOTCHCRAFT_POINTER_SIZE] = !line;
    instance.hidden[NOTCHCRAFT_POINTER_SIZE_X] = line;
    instance.hidden[NOTCHCRAFT_POINTER_SIZE_Y] = line;
    // Built once and compared with both runs. Gap is left out because auto gap is 1 in this state.
    const std::vector<std::string> expected =
        Calls()
            .Updates(Join({{NOTCHCRAFT_POINTER_COMPLETION}, PointerControls(), kSecondaryOrder}))
            .PointerSize(shape)
            .lines;
    for (int run = 0; run < 2; ++run) {
      EXPECT_EQ(host->UpdateParamsUI(instance), PF_Err_NONE);
      EXPECT_EQ(host->LastLines(), expected);
      EXPECT_EQ(instance.hidden[NOTCHCRAFT_POINTER_SIZE], line);
      EXPECT_EQ(instance.hidden[NOTCHCRAFT_POINTER_SIZE_X], !line);
      EXPECT_EQ(instance.hidden[NOTCHCRAFT_POINTER_SIZE_Y], !line);
    }
  }
}

// ---- failures

constexpr A_Err kFailure = PF_Err_INTERNAL_STRUCT_DAMAGED;
// Differs from kFailure so that, when two calls fail in one command, the result tells which of
// them was returned.
constexpr A_Err kLaterFailure = PF_Err_OUT_OF_MEMORY;

// A reference instance first runs the same state without failures, and its records say what the
// failing run must leave. The host is told nothing after the first error, but the rules still go
// through all the records.
TEST_F(PanelTest, AFailedFirstRequestEndsTheHostCallsButEveryBitIsStillWritten) {
  // The two states differ in their first request: Gap when auto gap is 0, completion when it is 1.
  for (const PanelState& state : {panel::kPointerOn, PanelState{1, 1, 0, 0, 1, 3}}) {
    SCOPED_TRACE(state.auto_gap);
    Restart();
    standin::Instance& reference = Instance(state, PF_PUI_DISABLED | kOtherBit);
    standin::Instance& instance = host->NewInstance();
    // Copied before the reference runs its command, which changes its own flags; both commands
    // must start from the same panel.
    instance.params = reference.params;
    ASSERT_EQ(host->UpdateParamsUI(reference), PF_Err_NONE);
    // A copy, since the next command puts its own records in place of these.
    const auto written = host->records();

    host->FailNth(1, kFailure);
    EXPECT_EQ(host->UpdateParamsUI(instance), kFailure);
    const PF_ParamIndex first =
        state.auto_gap == 0 ? NOTCHCRAFT_GAP : NOTCHCRAFT_POINTER_COMPLETION;
    // One line is the whole log: neither the remaining requests nor any call of the pointer-size
    // step follows the failed one.
    EXPECT_EQ(host->LastLines(), Calls(2).Update(first, kFailure).lines);
    for (int i = 1; i < standin::kNumParams; ++i) {
      EXPECT_EQ(host->records()[size_t(i)].ui_flags, written[size_t(i)].ui_flags) << i;
      EXPECT_EQ(host->records()[size_t(i)].uu.change_flags, written[size_t(i)].uu.change_flags)
          << i;
    }
    ExpectNoValueWritten(instance);
  }
}

TEST_F(PanelTest, AFailedStreamGetDisposesTheEffectAndStopsTheHandler) {
  standin::Instance& instance = Instance(panel::kPointerOn);
  // Hidden beforehand, so that its being shown proves the first of the three steps was finished.
  instance.hidden[NOTCHCRAFT_POINTER_SIZE] = true;
  host->FailFunction("AEGP_GetNewEffectStreamByIndex", kFailure, NOTCHCRAFT_POINTER_SIZE_X);
  EXPECT_EQ(host->UpdateParamsUI(instance), kFailure);

  Calls expected;
  expected.Updates(panel::PointerOnRequests()).Stream(NOTCHCRAFT_POINTER_SIZE, false);
  // The expected log is built in call order, and the handle a get returns is passed on to the
  // lines that use it, so a disposal of the wrong handle would not match.
  const std::string effect = expected.GetEffect();
  expected.GetStream(effect, NOTCHCRAFT_POINTER_SIZE_X, kFailure);
  // Only the effect is given back, because the failed get yielded no stream.
  expected.DisposeEffect(effect);
  EXPECT_EQ(host->LastLines(), expected.lines);
  // The finished first step is not undone. Size X and Size Y keep their starting visibility,
  // although shape 1 would hide both, because the handler stopped before their flags.
  EXPECT_FALSE(instance.hidden[NOTCHCRAFT_POINTER_SIZE]);
  EXPECT_FALSE(instance.hidden[NOTCHCRAFT_POINTER_SIZE_X]);
  EXPECT_FALSE(instance.hidden[NOTCHCRAFT_POINTER_SIZE_Y]);
}

TEST_F(PanelTest, AFailedEffectGetLeavesNothingToDispose) {
  standin::Instance& instance = Instance(panel::kPointerOn);
  host->FailFunction("AEGP_GetNewEffectForEffect", kFailure);
  EXPECT_EQ(host->UpdateParamsUI(instance), kFailure);
  Calls expected;
  // The log ends with the failed get: no stream is asked for without an effect, and the other two
  // steps are not tried.
  expected.Updates(panel::PointerOnRequests()).GetEffect(kFailure);
  EXPECT_EQ(host->LastLines(), expected.lines);
}

TEST_F(PanelTest, AFailedFlagDisposesBothHandlesAndStopsTheHandler) {
  standin::Instance& instance = Instance(panel::kPointerOn);
  host->FailFunction("AEGP_SetDynamicStreamFlag", kFailure);
  EXPECT_EQ(host->UpdateParamsUI(instance), kFailure);

  Calls expected;
  expected.Updates(panel::PointerOnRequests());
  const std::string effect = expected.GetEffect();
  const std::string stream = expected.GetStream(effect, NOTCHCRAFT_POINTER_SIZE);
  // The stream goes before the effect it was taken from, and the flag's failure skips neither
  // disposal.
  expected.SetHidden(stream, false, kFailure).DisposeStream(stream).DisposeEffect(effect);
  EXPECT_EQ(host->LastLines(), expected.lines);
  // Shape 1 would hide this stream in the second step, so its being visible shows that step was
  // not reached.
  EXPECT_FALSE(instance.hidden[NOTCHCRAFT_POINTER_SIZE_X]);
}

// All failures are placed in the second step, the one for Size X, so that a finished step lies
// before them and an untouched one after. The first error is kept, and later ones do not replace
// it.
TEST_F(PanelTest, AFailedDisposalIsTheResultOnlyWhenNothingFailedBefore) {
  struct Case {
    const char* name;
    A_Err flag, stream, effect, result;
  };
  // A 0 means that call succeeds. Where two calls fail, the earlier one has kFailure, so kFailure
  // is the result in each row.
  const Case cases[] = {
      {"stream disposal alone", 0, kFailure, 0, kFailure},
      {"effect disposal alone", 0, 0, kFailure, kFailure},
      {"both disposals", 0, kFailure, kLaterFailure, kFailure},
      {"flag, then stream disposal", kFailure, kLaterFailure, 0, kFailure},
      {"flag, then effect disposal", kFailure, 0, kLaterFailure, kFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    standin::Instance& instance = Instance(panel::kPointerOn);
    instance.hidden[NOTCHCRAFT_POINTER_SIZE_X] = false;
    if (c.flag) host->FailFunction("AEGP_SetDynamicStreamFlag", c.flag, NOTCHCRAFT_POINTER_SIZE_X);
    if (c.stream) host->FailFunction("AEGP_DisposeStream", c.stream, NOTCHCRAFT_POINTER_SIZE_X);
    // Chosen by position: 50 requests, the five calls of the first step and the five of the second
    // make it call 60. A failed flag or stream disposal does not shift the count, since the calls
    // after it in the step are still made.
    if (c.effect) host->FailNth(50 + 5 + 5, c.effect);  // the disposal of the second step's effect
    EXPECT_EQ(host->UpdateParamsUI(instance), c.result);

    Calls expected;
    expected.Updates(panel::PointerOnRequests()).Stream(NOTCHCRAFT_POINTER_SIZE, false);
    const std::string effect = expected.GetEffect();
    const std::string stream = expected.GetStream(effect, NOTCHCRAFT_POINTER_SIZE_X);
    expected.SetHidden(stream, true, c.flag).DisposeStream(stream, c.stream);
    expected.DisposeEffect(effect, c.effect);
    EXPECT_EQ(host->LastLines(), expected.lines);
    // The visibility follows the flag call alone; a disposal that fails afterwards does not take
    // it back.
    EXPECT_EQ(instance.hidden[NOTCHCRAFT_POINTER_SIZE_X], c.flag == 0);
    // Still shown in each case, since even a failed disposal ends the handler before the third
    // step.
    EXPECT_FALSE(instance.hidden[NOTCHCRAFT_POINTER_SIZE_Y]);
  }
}

// A missing suite ends the handler where it is first used; the step that holds handles
// gives back on the way out those that a suite at hand can take.
TEST_F(PanelTest, AMissingSuiteEndsTheHandlerWith516AndKeepsWhatWasDone) {
  standin::Instance& instance = Instance(panel::kPointerOn, PF_PUI_DISABLED);
  // Without this suite the flag cannot be set, but both handles were already obtained, and the
  // suites that dispose of them are at hand.
  host->LeaveOutSuite("AEGP Dynamic Stream Suite", 2);
  EXPECT_EQ(host->UpdateParamsUI(instance), PF_Err_BAD_CALLBACK_PARAM);
  Calls expected;
  expected.Updates(panel::PointerOnRequests());
  const std::string effect = expected.GetEffect();
  const std::string stream = expected.GetStream(effect, NOTCHCRAFT_POINTER_SIZE);
  expected.DisposeStream(stream).DisposeEffect(effect);
  EXPECT_EQ(host->LastLines(), expected.lines);
  // The last request in the rules' order has taken effect, so what was done before the missing
  // suite stands.
  EXPECT_FALSE(Disabled(instance, NOTCHCRAFT_SECONDARY_AFFECT_EIGHTH));

  // A missing disposal suite ends the handler at that disposal, in the first step: "Size"
  // (69) is shown first, and the handle that the other disposal suite gives back is given
  // back; the one that only the missing suite could is left to the host.
  struct Case {
    const char* suite;
    A_long version;
    bool stream_disposed;
  };
  for (const Case& c : {Case{"AEGP Effect Suite", 3, true}, Case{"AEGP Stream Suite", 9, false}}) {
    SCOPED_TRACE(c.suite);
    // Brings back the suite left out before, so that exactly one is missing in each case and the
    // handler gets as far as the disposals.
    host->RestoreSuites();
    host->LeaveOutSuite(c.suite, c.version);
    // Set again for each case, because the case before has already shown it.
    instance.hidden[NOTCHCRAFT_POINTER_SIZE] = true;
    EXPECT_EQ(host->UpdateParamsUI(instance), PF_Err_BAD_CALLBACK_PARAM);
    Calls missing;
    missing.Updates(panel::PointerOnRequests());
    const std::string size_effect = missing.GetEffect();
    const std::string size_stream = missing.GetStream(size_effect, NOTCHCRAFT_POINTER_SIZE);
    missing.SetHidden(size_stream, false);
    if (c.stream_disposed)
      missing.DisposeStream(size_stream);
    else
      missing.DisposeEffect(size_effect);
    EXPECT_EQ(host->LastLines(), missing.lines);
    EXPECT_FALSE(instance.hidden[NOTCHCRAFT_POINTER_SIZE]);
  }

  host->RestoreSuites();
  host->LeaveOutSuite("PF Param Utils Suite", 3);
  // Chosen so that both records would change in a full run: Gap would be enabled and, with the
  // pointer switched off, the shape control disabled.
  instance.params[NOTCHCRAFT_GAP].ui_flags = PF_PUI_DISABLED;
  instance.params[NOTCHCRAFT_POINTER_ENABLE].u.bd.value = 0;
  EXPECT_EQ(host->UpdateParamsUI(instance), PF_Err_BAD_CALLBACK_PARAM);
  // The first request needs the missing suite, so not one host call is made.
  EXPECT_TRUE(host->last_calls().empty());
  // Gap's bit was written before the first request threw; nothing after it.
  EXPECT_EQ(host->records()[NOTCHCRAFT_GAP].ui_flags, 0);
  // Enabled since the commands above and not disabled now, though the pointer is off. A missing
  // suite thus stops the rules at once, while a request that returns an error lets them go on
  // writing the records.
  EXPECT_EQ(host->records()[NOTCHCRAFT_POINTER_SHAPE].ui_flags, 0);
}

}  // namespace
