// The user-changed-parameter command: auto gap, "Roundness" by shape, the pointer-size step on
// every call, and the copies between the controls and their stored defaults.
#include <cmath>
#include <limits>

#include "Fixture.h"
#include "Notchcraft.h"
#include "StepLines.h"

namespace {

using namespace steplines;

// Differs from the PF_Err_BAD_CALLBACK_PARAM of a missing suite, so a test can tell that the
// host's own error came through unchanged.
constexpr A_Err kHostError = PF_Err_INTERNAL_STRUCT_DAMAGED;

// Each test changes an instance's parameters, builds the expected records from them, sends the
// command, and then compares the records the handler wrote and the host calls it made. The
// expected records have to be built before the command, because a successful one also changes the
// instance's parameters.
class ActionsTest : public PluginTest {
 protected:
  // Writes the checkbox first, as the handler reads the new state from the record, and expects
  // success. Values other than 0 and 1 are passed on as they are.
  standin::Instance& SwitchAutoGap(standin::Instance& instance, A_long value) {
    instance.params[NOTCHCRAFT_AUTO_GAP].u.bd.value = value;
    EXPECT_EQ(host->UserChangedParam(instance, NOTCHCRAFT_AUTO_GAP), PF_Err_NONE);
    return instance;
  }
  static double Gap(const standin::Instance& instance) {
    return instance.params[NOTCHCRAFT_GAP].u.fs_d.value;
  }
  // The records handed before an auto-gap command, as that command leaves them.
  static Records GapSet(Records expected, A_long auto_gap, double gap) {
    expected[NOTCHCRAFT_AUTO_GAP].u.bd.value = auto_gap;
    expected[NOTCHCRAFT_GAP].u.fs_d.value = gap;
    // Expected even where the gap keeps its number. The disabled bit is left to the callers,
    // because switching on sets it and switching off leaves it as it was.
    expected[NOTCHCRAFT_GAP].uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
    return expected;
  }
  // The gap's request comes before the pointer-size step here, while the copies of stored defaults
  // make their requests after it. The false stands for a pointer shape other than the line.
  static Lines GapLines() {
    Lines lines = {UpdateRequest(NOTCHCRAFT_GAP)};
    Append(lines, PointerSizeStep(false));
    return lines;
  }
};

// ---- auto gap

TEST_F(ActionsTest, SwitchingAutoGapOnSetsGapFromTheNumberOfDivisions) {
  // The gap is 3600 / (divisions - 1): 5 divisions give 3600 / 4 = 900, and 10000 give 3600 /
  // 9999. No lower bound applies, so 0 divisions give 3600 / -1 = -3600.
  struct Case {
    double divisions, gap;
  } const cases[] = {{0, -3600}, {2, 3600}, {3, 1800}, {4, 1200},
                     {5, 900},   {11, 360}, {37, 100}, {10000, 0.36003600360036003}};
  standin::Instance& instance = LoadWithInstance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.divisions);
    instance.params[NOTCHCRAFT_NUMBER_OF_DIVISIONS].u.fs_d.value = c.divisions;
    Records expected = GapSet(AsHanded(instance.params), 1, c.gap);
    // The instance is reused, so only the first round shows the bit being set; later rounds are
    // handed a record that already has it and show that it stays.
    expected[NOTCHCRAFT_GAP].ui_flags |= PF_PUI_DISABLED;
    SwitchAutoGap(instance, 1);
    ExpectRecords(host->records(), expected);
    EXPECT_EQ(Gap(instance), c.gap);
    EXPECT_TRUE(instance.params[NOTCHCRAFT_GAP].ui_flags & PF_PUI_DISABLED);
    EXPECT_EQ(host->LastLines(), GapLines());
  }
}

TEST_F(ActionsTest, SwitchingAutoGapOnWithoutAFiniteGapKeepsGapAndRunsTheOtherSteps) {
  standin::Instance& instance = LoadWithInstance();
  // One division would divide 3600 by zero, and NaN carries through the division, so neither
  // yields a finite gap.
  for (double divisions : {1.0, std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(divisions);
    instance.params[NOTCHCRAFT_GAP].u.fs_d.value = 42.5;
    instance.params[NOTCHCRAFT_NUMBER_OF_DIVISIONS].u.fs_d.value = divisions;
    // The gap stays at 42.5, yet the record is still flagged as changed, the slider disabled and
    // the update requested.
    Records expected = GapSet(AsHanded(instance.params), 1, 42.5);
    expected[NOTCHCRAFT_GAP].ui_flags |= PF_PUI_DISABLED;
    SwitchAutoGap(instance, 1);
    ExpectRecords(host->records(), expected);
    EXPECT_EQ(host->LastLines(), GapLines());
    EXPECT_EQ(Gap(instance), 42.5);
    // The gap in force was saved: switching off after the user moved it restores it.
    instance.params[NOTCHCRAFT_GAP].u.fs_d.value = -7;
    SwitchAutoGap(instance, 0);
    EXPECT_EQ(Gap(instance), 42.5);
  }
}

TEST_F(ActionsTest, SwitchingAutoGapOffRestoresTheSavedGapAndLeavesGapDisabled) {
  standin::Instance& instance = LoadWithInstance();
  instance.params[NOTCHCRAFT_GAP].u.fs_d.value = 12.25;
  instance.params[NOTCHCRAFT_NUMBER_OF_DIVISIONS].u.fs_d.value = 5;
  // Saves 12.25 and puts 3600 / 4 = 900 in force; switching off must bring back 12.25, not 900.
  SwitchAutoGap(instance, 1);
  ASSERT_EQ(Gap(instance), 900);
  // The disabled bit set at switch-on stays until the next panel update.
  const Records expected = GapSet(AsHanded(instance.params), 0, 12.25);
  // Makes sure the expected record itself carries the bit, so that the comparison below proves the
  // handler kept it.
  ASSERT_TRUE(expected[NOTCHCRAFT_GAP].ui_flags & PF_PUI_DISABLED);
  SwitchAutoGap(instance, 0);
  ExpectRecords(host->records(), expected);
  EXPECT_EQ(Gap(instance), 12.25);
  EXPECT_TRUE(instance.params[NOTCHCRAFT_GAP].ui_flags & PF_PUI_DISABLED);
  EXPECT_EQ(host->LastLines(), GapLines());
}

TEST_F(ActionsTest, SwitchingAutoGapOffWithoutAnEarlierSwitchOnGivesZero) {
  standin::Instance& instance = LoadWithInstance();
  // Any value but 1 switches off.
  for (A_long off : {0, 2}) {
    instance.params[NOTCHCRAFT_GAP].u.fs_d.value = 42;
    SwitchAutoGap(instance, off);
    EXPECT_EQ(Gap(instance), 0.0);
    EXPECT_EQ(host->records()[NOTCHCRAFT_GAP].uu.change_flags, PF_ChangeFlag_CHANGED_VALUE);
    // Switching off doesn't set the disabled bit; it only stays if an earlier switch-on set it.
    EXPECT_FALSE(host->records()[NOTCHCRAFT_GAP].ui_flags & PF_PUI_DISABLED);
  }
}

TEST_F(ActionsTest, InstancesShareOneSavedGap) {
  host->Load();
  standin::Instance& first = host->NewInstance();
  standin::Instance& second = host->NewInstance();
  first.params[NOTCHCRAFT_GAP].u.fs_d.value = 10;
  second.params[NOTCHCRAFT_GAP].u.fs_d.value = 20;
  SwitchAutoGap(first, 1);
  // Overwrites the saved 10 with 20, so the first instance gets 20 back and its own 10 is lost.
  SwitchAutoGap(second, 1);
  SwitchAutoGap(first, 0);
  EXPECT_EQ(Gap(first), 20);
  // Restoring doesn't clear the saved gap, so a second switch-off still finds 20.
  SwitchAutoGap(second, 0);
  EXPECT_EQ(Gap(second), 20);
}

TEST_F(ActionsTest, AFailedGapUpdateStillWritesTheRecordAndTheSavedGap) {
  standin::Instance& instance = LoadWithInstance();
  instance.params[NOTCHCRAFT_GAP].u.fs_d.value = 33;
  instance.params[NOTCHCRAFT_NUMBER_OF_DIVISIONS].u.fs_d.value = 3;
  instance.params[NOTCHCRAFT_AUTO_GAP].u.bd.value = 1;
  // Must not outlast the next command, since the switch-off at the end of the test expects
  // success.
  host->FailFunction("PF_UpdateParamUI", kHostError);
  EXPECT_EQ(host->UserChangedParam(instance, NOTCHCRAFT_AUTO_GAP), kHostError);
  // No stream step follows the failed request.
  EXPECT_EQ(host->LastLines(), Lines{UpdateRequest(NOTCHCRAFT_GAP, kHostError)});
  // The handler fills in the record before it asks for the update, so 3600 / 2 = 1800, the change
  // flag and the disabled bit are all there despite the error.
  const PF_ParamDef& gap = host->records()[NOTCHCRAFT_GAP];
  EXPECT_EQ(gap.u.fs_d.value, 1800);
  EXPECT_EQ(gap.uu.change_flags, PF_ChangeFlag_CHANGED_VALUE);
  EXPECT_TRUE(gap.ui_flags & PF_PUI_DISABLED);
  // Getting 33 back shows that the gap was saved before the request failed.
  SwitchAutoGap(instance, 0);
  EXPECT_EQ(Gap(instance), 33);
}

// ---- "Roundness" by shape, and the pointer-size step on every call

TEST_F(ActionsTest, ShapeEnablesRoundnessExceptForDot) {
  struct Case {
    A_long shape;
    bool enabled;
  } const cases[] = {{1, true}, {2, false}, {3, true}, {4, true}, {5, true}};
  standin::Instance& instance = LoadWithInstance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    instance.params[NOTCHCRAFT_POINTER_SHAPE].u.pd.value = c.shape;
    // Starts from the opposite of the expected state, so a handler that left the flag alone would
    // fail for each shape.
    instance.params[NOTCHCRAFT_POINTER_ROUNDNESS].ui_flags = c.enabled ? PF_PUI_DISABLED : 0;
    instance.params[NOTCHCRAFT_POINTER_ROUNDNESS].u.fs_d.value = 37.5;
    Records expected = AsHanded(instance.params);
    EXPECT_EQ(host->UserChangedParam(instance, NOTCHCRAFT_POINTER_SHAPE), PF_Err_NONE);
    // Only the interface flag differs: the value 37.5 stays and no change flag is expected, unlike
    // the steps that write a value.
    expected[NOTCHCRAFT_POINTER_ROUNDNESS].ui_flags = c.enabled ? 0 : PF_PUI_DISABLED;
    ExpectRecords(host->records(), expected);
    EXPECT_EQ(instance.params[NOTCHCRAFT_POINTER_ROUNDNESS].ui_flags,
              c.enabled ? 0 : PF_PUI_DISABLED);
    // Shape 3 is the line, which hides "Size" and shows "Size X" and "Size Y"; the other shapes do
    // the reverse.
    const bool line = c.shape == 3;
    Lines lines = {UpdateRequest(NOTCHCRAFT_POINTER_ROUNDNESS)};
    Append(lines, PointerSizeStep(line));
    EXPECT_EQ(host->LastLines(), lines);
    EXPECT_EQ(instance.hidden[NOTCHCRAFT_POINTER_SIZE], line);
    EXPECT_EQ(instance.hidden[NOTCHCRAFT_POINTER_SIZE_X], !line);
    EXPECT_EQ(instance.hidden[NOTCHCRAFT_POINTER_SIZE_Y], !line);
  }
}

TEST_F(ActionsTest, ASupervisedControlWithoutAnOwnActionRunsOnlyThePointerSizeStep) {
  const PF_ParamIndex indices[] = {17, 43, 47, 48, 49, 50, 51, 52, 53, 57, 58, 62, 96};
  standin::Instance& instance = LoadWithInstance();
  // The line shape is set without a command of its own, so the expected calls show that the step
  // reads the shape from the records whichever control changed.
  instance.params[NOTCHCRAFT_POINTER_SHAPE].u.pd.value = 3;
  for (PF_ParamIndex index : indices) {
    SCOPED_TRACE(index);
    instance.params[size_t(index)].u.bd.value ^= 1;
    const Records expected = AsHanded(instance.params);
    EXPECT_EQ(host->UserChangedParam(instance, index), PF_Err_NONE);
    ExpectRecords(host->records(), expected);
    EXPECT_EQ(host->LastLines(), PointerSizeStep(true));
  }
}

TEST_F(ActionsTest, AMissingSuiteInThePointerSizeStepGivesBothHandlesBack) {
  standin::Instance& instance = LoadWithInstance();
  // This suite is needed only once the effect and stream handles are held, so its absence tests
  // the path that has to release them.
  host->LeaveOutSuite("AEGP Dynamic Stream Suite", 2);
  EXPECT_EQ(host->UserChangedParam(instance, NOTCHCRAFT_TEXT_ROTATION_FOLLOW),
            PF_Err_BAD_CALLBACK_PARAM);
  // The stream goes back before the effect it came from, and the error keeps the steps for streams
  // 70 and 71 from starting.
  EXPECT_EQ(host->LastLines(),
            (Lines{"AEGP_GetNewEffectForEffect(0, I1) -> 0 E1",
                   "AEGP_GetNewEffectStreamByIndex(0, E1, 69) -> 0 S1",
                   "AEGP_DisposeStream(S1) -> 0", "AEGP_DisposeEffect(E1) -> 0"}));
}

TEST_F(ActionsTest, NoCallOfTheHandlerWritesTheOutputRecord) {
  standin::Instance& instance = LoadWithInstance();
  for (PF_ParamIndex index : {2, 17, 40, 41, 59, 103, 114}) {
    SCOPED_TRACE(index);
    // Refilled for each control, so that even a zero written into the record would show.
    std::memset(&host->out_data, 0x5A, sizeof host->out_data);
    const PF_OutData before = host->out_data;
    EXPECT_EQ(host->UserChangedParam(instance, index), PF_Err_NONE);
    EXPECT_EQ(std::memcmp(&host->out_data, &before, sizeof before), 0);
  }
}

// ---- stored defaults

struct Pair {
  PF_ParamIndex control, stored;
};
// The order matters: it is the order of the update requests. Copying into the stored defaults runs
// from 104 to 114, copying into the controls runs 102, 1, 3 and so on.
constexpr Pair kPairs[] = {{102, 104}, {1, 105}, {3, 106},  {4, 107},  {5, 108}, {6, 109},
                           {7, 110},   {8, 111}, {72, 112}, {11, 113}, {15, 114}};

// Distinct values in the sources of a copy, and other fields of their value blocks moved
// off the destination's, so that a copy of more than the value would show.
void FillSources(standin::Instance& instance, bool stored) {
  double value = -250.5;  // the first float goes to or from "Height Bias" as a negative value
  for (const Pair& pair : kPairs) {
    PF_ParamDef& source = instance.params[size_t(stored ? pair.stored : pair.control)];
    switch (source.param_type) {
      case PF_Param_FLOAT_SLIDER:
        // Each further float is 17.125 higher, starting at -250.5 + 17.125 = -233.375, so values
        // swapped between two pairs would show.
        source.u.fs_d.value = pair.control == NOTCHCRAFT_HEIGHT_BIAS ? -250.5 : (value += 17.125);
        source.u.fs_d.dephault += 1;
        source.u.fs_d.valid_max += 1;
        break;
      case PF_Param_COLOR:
        // The fields are alpha, red, green and blue. The alpha of 10 must not reach the
        // destination.
        source.u.cd.value = {10, 20, 30, 40};
        source.u.cd.dephault = {1, 2, 3, 4};
        break;
      case PF_Param_SLIDER:
        // Differs by direction, so a copy made the wrong way round can't pass by chance.
        source.u.sd.value = stored ? 77 : -42;
        source.u.sd.dephault += 5;
        source.u.sd.slider_max += 1;
        break;
      default:
        // A pair of another type would stay unfilled and its copy unchecked, so it fails the test
        // instead.
        ADD_FAILURE() << "unexpected type at " << (stored ? pair.stored : pair.control);
    }
  }
}

// The records after a copy: each destination's value taken from its source, flagged.
Records Copied(const Records& before, bool into_controls) {
  Records expected = before;
  for (const Pair& pair : kPairs) {
    // Reads from the untouched records rather than from the result, so no pair's outcome depends
    // on an earlier one.
    const PF_ParamDef& from = before[size_t(into_controls ? pair.stored : pair.control)];
    PF_ParamDef& to = expected[size_t(into_controls ? pair.control : pair.stored)];
    if (from.param_type == PF_Param_FLOAT_SLIDER) to.u.fs_d.value = from.u.fs_d.value;
    if (from.param_type == PF_Param_SLIDER) to.u.sd.value = from.u.sd.value;
    if (from.param_type == PF_Param_COLOR) {
      // Alpha is left out, so the destination keeps its own.
      to.u.cd.value.red = from.u.cd.value.red;
      to.u.cd.value.green = from.u.cd.value.green;
      to.u.cd.value.blue = from.u.cd.value.blue;
    }
    // Set for each destination, even when its value already equals the source's.
    to.uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
  }
  return expected;
}

TEST_F(ActionsTest, ResetTriggeredCopiesEveryStoredDefaultIntoItsControl) {
  standin::Instance& instance = LoadWithInstance();
  FillSources(instance, true);
  // The red, green and blue are to be replaced by 20, 30 and 40, while the alpha of 200 has to
  // survive.
  instance.params[NOTCHCRAFT_TEXT_COLOR].u.cd.value = {200, 0, 0, 0};
  // Either change of the trigger, to off or to on, copies.
  for (A_long trigger : {0, 1}) {
    SCOPED_TRACE(trigger);
    instance.params[NOTCHCRAFT_RESET_TRIGGERED].u.bd.value = trigger;
    // In the second round the values already match, yet the flags and the requests are expected
    // again.
    const Records expected = Copied(AsHanded(instance.params), true);
    EXPECT_EQ(host->UserChangedParam(instance, NOTCHCRAFT_RESET_TRIGGERED), PF_Err_NONE);
    ExpectRecords(host->records(), expected);
    // The pointer-size step runs before the requests of the copy, so its error can hold them back.
    Lines lines = PointerSizeStep(false);
    for (PF_ParamIndex index : {102, 1, 3, 4, 5, 6, 7, 8, 72, 11, 15})
      lines.push_back(UpdateRequest(index));
    EXPECT_EQ(host->LastLines(), lines);
  }
  // The host holds the values unchanged, whatever the destination's range.
  EXPECT_EQ(instance.params[NOTCHCRAFT_HEIGHT_BIAS].u.fs_d.value, -250.5);
  EXPECT_EQ(instance.params[NOTCHCRAFT_HEIGHT_BIAS].u.fs_d.valid_min, 0);
  const PF_Pixel color = instance.params[NOTCHCRAFT_TEXT_COLOR].u.cd.value;
  EXPECT_EQ(color.alpha, 200);
  EXPECT_EQ(color.red, 20);
  EXPECT_EQ(color.green, 30);
  EXPECT_EQ(color.blue, 40);
  EXPECT_EQ(instance.params[NOTCHCRAFT_TEXT_DISTANCE].u.sd.value, 77);
  // FillSources moved the source's default by 5, so a copy of the whole value block would show
  // here.
  EXPECT_EQ(instance.params[NOTCHCRAFT_TEXT_DISTANCE].u.sd.dephault, 0);
}

TEST_F(ActionsTest, ChangingTheStoredTextDistanceCopiesEveryControlIntoItsStoredDefault) {
  standin::Instance& instance = LoadWithInstance();
  FillSources(instance, false);
  instance.params[NOTCHCRAFT_DEFAULT_TEXT_COLOR].u.cd.value = {99, 0, 0, 0};
  // The value the user just gave the slider. It doesn't survive: the copy replaces it with the
  // text distance, -42.
  instance.params[NOTCHCRAFT_DEFAULT_TEXT_DISTANCE].u.sd.value = 500;
  const Records expected = Copied(AsHanded(instance.params), false);
  EXPECT_EQ(host->UserChangedParam(instance, NOTCHCRAFT_DEFAULT_TEXT_DISTANCE), PF_Err_NONE);
  ExpectRecords(host->records(), expected);
  Lines lines = PointerSizeStep(false);
  for (PF_ParamIndex index = 104; index <= 114; ++index) lines.push_back(UpdateRequest(index));
  EXPECT_EQ(host->LastLines(), lines);
  // The slider whose change started the call ends equal to the text distance.
  EXPECT_EQ(instance.params[NOTCHCRAFT_DEFAULT_TEXT_DISTANCE].u.sd.value,
            instance.params[NOTCHCRAFT_TEXT_DISTANCE].u.sd.value);
  EXPECT_EQ(instance.params[NOTCHCRAFT_DEFAULT_TEXT_DISTANCE].u.sd.value, -42);
  EXPECT_EQ(instance.params[NOTCHCRAFT_DEFAULT_HEIGHT_BIAS].u.fs_d.value, -250.5);
  EXPECT_EQ(instance.params[NOTCHCRAFT_DEFAULT_TEXT_COLOR].u.cd.value.alpha, 99);
}

TEST_F(ActionsTest, ResetTriggeredWhileAutoGapIsOnCopiesTheStoredGapAndGapStaysDisabled) {
  standin::Instance& instance = LoadWithInstance();
  instance.params[NOTCHCRAFT_NUMBER_OF_DIVISIONS].u.fs_d.value = 11;
  SwitchAutoGap(instance, 1);
  ASSERT_EQ(Gap(instance), 360);
  instance.params[NOTCHCRAFT_DEFAULT_GAP].u.fs_d.value = -64.5;
  // The stored gap wins over the computed 360 although auto gap is on, because this command copies
  // without working the gap out again.
  EXPECT_EQ(host->UserChangedParam(instance, NOTCHCRAFT_RESET_TRIGGERED), PF_Err_NONE);
  EXPECT_EQ(Gap(instance), -64.5);
  EXPECT_TRUE(instance.params[NOTCHCRAFT_GAP].ui_flags & PF_PUI_DISABLED);
  EXPECT_TRUE(host->records()[NOTCHCRAFT_GAP].ui_flags & PF_PUI_DISABLED);
}

TEST_F(ActionsTest, AfterAFailedPointerSizeStepTheCopiesWriteTheRecordsButRequestNothing) {
  standin::Instance& instance = LoadWithInstance();
  for (PF_ParamIndex trigger : {NOTCHCRAFT_RESET_TRIGGERED, NOTCHCRAFT_DEFAULT_TEXT_DISTANCE}) {
    SCOPED_TRACE(trigger);
    const bool into_controls = trigger == NOTCHCRAFT_RESET_TRIGGERED;
    FillSources(instance, into_controls);
    // The full copy is expected, change flags included, although the command returns an error: the
    // failed step stops the requests, not the writes.
    const Records expected = Copied(AsHanded(instance.params), into_controls);
    // Fails only the visibility change of "Size X", so the step for "Size" before it succeeds.
    host->FailFunction("AEGP_SetDynamicStreamFlag", kHostError, NOTCHCRAFT_POINTER_SIZE_X);
    EXPECT_EQ(host->UserChangedParam(instance, trigger), kHostError);
    ExpectRecords(host->records(), expected);
    Lines lines = StreamStep(1, NOTCHCRAFT_POINTER_SIZE, false);
    // "Size X" uses the command's second pair of handles and gives both back after the error.
    // "Size Y" isn't started, and no update request follows.
    Append(lines, {"AEGP_GetNewEffectForEffect(0, I1) -> 0 E2",
                   "AEGP_GetNewEffectStreamByIndex(0, E2, 70) -> 0 S2",
                   "AEGP_SetDynamicStreamFlag(S2, HIDDEN, 0, 1) -> " + std::to_string(kHostError),
                   "AEGP_DisposeStream(S2) -> 0", "AEGP_DisposeEffect(E2) -> 0"});
    EXPECT_EQ(host->LastLines(), lines);
  }
}

}  // namespace
