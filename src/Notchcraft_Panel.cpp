// The update-parameters-UI command: enabling rules, pointer size and ruler-variant hiding.
#include <cstddef>

#include "Notchcraft_Steps.h"

namespace {

// The value of a check box (0 off, 1 on) or of a pop-up (1-based).
A_long Value(const HandlerContext& ctx, PF_ParamIndex index) {
  const PF_ParamDef* def = ctx.params[index];
  return def->param_type == PF_Param_POPUP ? def->u.pd.value : def->u.bd.value;
}

// ---- enabling rules

void GapByAutoGap(HandlerContext& ctx) {
  if (Value(ctx, NOTCHCRAFT_AUTO_GAP) != 0) return;
  ctx.params[NOTCHCRAFT_GAP]->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
  SetParamEnabled(ctx, NOTCHCRAFT_GAP, true);
}

void CompletionByWiggle(HandlerContext& ctx) {
  SetParamEnabled(ctx, NOTCHCRAFT_POINTER_COMPLETION, Value(ctx, NOTCHCRAFT_WIGGLE_ENABLE) != 1);
}

// "Completion" and "Roundness" are left alone where another rule or the shape action owns
// their state; the ends of the effector groups are never touched.
void PointerControls(HandlerContext& ctx) {
  const bool pointer_on = Value(ctx, NOTCHCRAFT_POINTER_ENABLE) != 0;
  const A_long wiggle = Value(ctx, NOTCHCRAFT_WIGGLE_ENABLE);
  const A_long shape = Value(ctx, NOTCHCRAFT_POINTER_SHAPE);
  for (PF_ParamIndex i = NOTCHCRAFT_POINTER_LOCK_IN_PLACE;
       i <= NOTCHCRAFT_EFFECTOR_OPACITY_RANGE_FALLOFF; ++i) {
    if (i == NOTCHCRAFT_EFFECTOR_DISTANCE_GROUP_END || i == NOTCHCRAFT_EFFECTOR_SCALE_GROUP_END ||
        i == NOTCHCRAFT_EFFECTOR_COLOR_GROUP_END)
      continue;
    if (!pointer_on) {
      SetParamEnabled(ctx, i, false);
    } else if (i == NOTCHCRAFT_POINTER_COMPLETION) {
      if (wiggle == 0) SetParamEnabled(ctx, i, true);
    } else if (i >= NOTCHCRAFT_WIGGLE_SPEED && i <= NOTCHCRAFT_WIGGLE_SEED) {
      SetParamEnabled(ctx, i, wiggle != 0);
    } else if (i == NOTCHCRAFT_POINTER_ROUNDNESS) {
      if (shape != 2) SetParamEnabled(ctx, i, true);
    } else {
      SetParamEnabled(ctx, i, true);
    }
  }
}

void SecondaryColorControls(HandlerContext& ctx) {
  const bool on = Value(ctx, NOTCHCRAFT_SECONDARY_ENABLE) != 0;
  const bool linked = Value(ctx, NOTCHCRAFT_SECONDARY_LINK_TO_POINTER_COMPLETION) == 1;
  SetParamEnabled(ctx, NOTCHCRAFT_SECONDARY_COLOR_START, on);
  SetParamEnabled(ctx, NOTCHCRAFT_SECONDARY_COLOR_END, on);
  SetParamEnabled(ctx, NOTCHCRAFT_SECONDARY_LINK_TO_POINTER_COMPLETION, on);
  SetParamEnabled(ctx, NOTCHCRAFT_SECONDARY_OFFSET, on && !linked);
  for (PF_ParamIndex i = NOTCHCRAFT_SECONDARY_AFFECT_MAIN; i <= NOTCHCRAFT_SECONDARY_AFFECT_EIGHTH;
       ++i)
    SetParamEnabled(ctx, i, on);
}

// ---- ruler-variant hiding

// The controls one answer hides, in call order; the list ends at the first 0 (the input
// layer, which is never hidden).
struct HideList {
  PF_ParamIndex index[12];
};

// The list for one value of an answer; values that no row names take the table's default.
struct AnswerRow {
  A_long value;
  const HideList* hides;
};

template <std::size_t N>
const HideList& Select(const AnswerRow (&rows)[N], const HideList& otherwise, A_long value) {
  for (const AnswerRow& row : rows)
    if (row.value == value) return *row.hides;
  return otherwise;
}

void Hide(HandlerContext& ctx, const HideList& list) {
  for (PF_ParamIndex index : list.index) {
    if (index == 0) break;
    SetStreamHidden(ctx, index, true);
  }
}

void HideRange(HandlerContext& ctx, PF_ParamIndex first, PF_ParamIndex last) {
  for (PF_ParamIndex i = first; i <= last; ++i) SetStreamHidden(ctx, i, true);
}

constexpr HideList kNothing = {};

// Division kinds go fifth, eighth, quarter, half, big: each colour control, then its
// "Affect" box.
constexpr HideList kDivisionsButEighth = {
    {NOTCHCRAFT_FIFTH_SUBDIVISIONS_COLOR, NOTCHCRAFT_SECONDARY_AFFECT_FIFTH}};
constexpr HideList kDivisionsButQuarter = {
    {NOTCHCRAFT_FIFTH_SUBDIVISIONS_COLOR, NOTCHCRAFT_SECONDARY_AFFECT_FIFTH,
     NOTCHCRAFT_EIGHTH_SUBDIVISIONS_COLOR, NOTCHCRAFT_SECONDARY_AFFECT_EIGHTH}};
constexpr HideList kDivisionsButBig = {
    {NOTCHCRAFT_FIFTH_SUBDIVISIONS_COLOR, NOTCHCRAFT_SECONDARY_AFFECT_FIFTH,
     NOTCHCRAFT_EIGHTH_SUBDIVISIONS_COLOR, NOTCHCRAFT_SECONDARY_AFFECT_EIGHTH,
     NOTCHCRAFT_QUARTER_SUBDIVISIONS_COLOR, NOTCHCRAFT_SECONDARY_AFFECT_QUARTER,
     NOTCHCRAFT_HALF_SUBDIVISIONS_COLOR, NOTCHCRAFT_SECONDARY_AFFECT_HALF}};
constexpr HideList kDivisionsButFifth = {
    {NOTCHCRAFT_EIGHTH_SUBDIVISIONS_COLOR, NOTCHCRAFT_SECONDARY_AFFECT_EIGHTH,
     NOTCHCRAFT_QUARTER_SUBDIVISIONS_COLOR, NOTCHCRAFT_SECONDARY_AFFECT_QUARTER,
     NOTCHCRAFT_HALF_SUBDIVISIONS_COLOR, NOTCHCRAFT_SECONDARY_AFFECT_HALF}};
constexpr HideList kDivisionsButHalf = {
    {NOTCHCRAFT_FIFTH_SUBDIVISIONS_COLOR, NOTCHCRAFT_SECONDARY_AFFECT_FIFTH,
     NOTCHCRAFT_EIGHTH_SUBDIVISIONS_COLOR, NOTCHCRAFT_SECONDARY_AFFECT_EIGHTH,
     NOTCHCRAFT_QUARTER_SUBDIVISIONS_COLOR, NOTCHCRAFT_SECONDARY_AFFECT_QUARTER}};
constexpr HideList kDivisionsButMain = {
    {NOTCHCRAFT_FIFTH_SUBDIVISIONS_COLOR, NOTCHCRAFT_SECONDARY_AFFECT_FIFTH,
     NOTCHCRAFT_EIGHTH_SUBDIVISIONS_COLOR, NOTCHCRAFT_SECONDARY_AFFECT_EIGHTH,
     NOTCHCRAFT_QUARTER_SUBDIVISIONS_COLOR, NOTCHCRAFT_SECONDARY_AFFECT_QUARTER,
     NOTCHCRAFT_HALF_SUBDIVISIONS_COLOR, NOTCHCRAFT_SECONDARY_AFFECT_HALF,
     NOTCHCRAFT_BIG_SUBDIVISIONS_COLOR, NOTCHCRAFT_SECONDARY_AFFECT_BIG,
     NOTCHCRAFT_SECONDARY_AFFECT_MAIN, NOTCHCRAFT_HEIGHT_BIAS}};
// Type 0 with dots of shape 1 hides these after its row.
constexpr HideList kDivisionsDotShape = {{NOTCHCRAFT_HEIGHT, NOTCHCRAFT_DOTS_SCALE_BIAS}};

constexpr AnswerRow kDivisionRows[] = {
    {8, &kDivisionsButEighth}, {7, &kDivisionsButQuarter}, {1, &kDivisionsButBig},
    {2, &kDivisionsButBig},    {3, &kDivisionsButBig},     {6, &kDivisionsButBig},
    {5, &kDivisionsButFifth},  {4, &kDivisionsButHalf},    {0, &kDivisionsButMain},
};

constexpr HideList kRulerType0 = {{NOTCHCRAFT_AUTO_GAP, NOTCHCRAFT_ROTATION_OFFSET,
                                   NOTCHCRAFT_TEXT_ROTATION_FOLLOW, NOTCHCRAFT_TEXT_DISTANCE}};
constexpr HideList kRulerTypeOther = {
    {NOTCHCRAFT_TEXT_POSITION_OFFSET_X, NOTCHCRAFT_TEXT_POSITION_OFFSET_Y}};
constexpr AnswerRow kRulerTypeRows[] = {{0, &kRulerType0}};

constexpr HideList kOneOrNoSide = {{NOTCHCRAFT_SIDES_DISTANCE}};
constexpr AnswerRow kSidesRows[] = {{0, &kOneOrNoSide}, {1, &kOneOrNoSide}};

constexpr HideList kShape0 = {{NOTCHCRAFT_DOTS_SCALE, NOTCHCRAFT_DOTS_SCALE_BIAS}};
constexpr HideList kShapeOther = {{NOTCHCRAFT_HEIGHT_BIAS, NOTCHCRAFT_WIDTH}};
constexpr AnswerRow kShapeRows[] = {{0, &kShape0}};

void HideDivisionControls(HandlerContext& ctx) {
  Hide(ctx, Select(kDivisionRows, kNothing, Notchcraft_typeOfDivisions));
  if (Notchcraft_typeOfDivisions == 0 && Notchcraft_shapeOfDivisions == 1)
    Hide(ctx, kDivisionsDotShape);
}

// Only an answer of exactly 1 hides. The first answer's ranges take in tracking, prefix and
// suffix, so their tests are then not made.
void HideNumberControls(HandlerContext& ctx) {
  if (Notchcraft_enableNumbers == 1) {
    HideRange(ctx, NOTCHCRAFT_TEXT_SETTINGS_GROUP, NOTCHCRAFT_TEXT_SETTINGS_GROUP_END);
    HideRange(ctx, NOTCHCRAFT_EFFECTOR_DISTANCE_GROUP, NOTCHCRAFT_EFFECTOR_OPACITY_GROUP_END);
    return;
  }
  if (Notchcraft_enableTracking == 1) SetStreamHidden(ctx, NOTCHCRAFT_TEXT_TRACKING, true);
  if (Notchcraft_enablePrefix == 1)
    HideRange(ctx, NOTCHCRAFT_PREFIX_SETTINGS_GROUP, NOTCHCRAFT_PREFIX_SETTINGS_GROUP_END);
  if (Notchcraft_enableSuffix == 1)
    HideRange(ctx, NOTCHCRAFT_SUFFIX_SETTINGS_GROUP, NOTCHCRAFT_SUFFIX_SETTINGS_GROUP_END);
}

// Applies each set of fresh answers once. The flag is cleared even after a failed hide so
// that the next command does not retry; a missing suite unwinds past the clearing instead.
void ApplyScriptValues(HandlerContext& ctx) {
  if (Notchcraft_ScriptValuesReceived != 1) return;
  HideDivisionControls(ctx);
  Hide(ctx, Select(kRulerTypeRows, kRulerTypeOther, Notchcraft_rulerType));
  Hide(ctx, Select(kSidesRows, kNothing, Notchcraft_sides));
  Hide(ctx, Select(kShapeRows, kShapeOther, Notchcraft_shapeOfDivisions));
  HideNumberControls(ctx);
  Notchcraft_ScriptValuesReceived = 0;
}

}  // namespace

PF_Err HideControls(PF_InData* in_data, PF_ParamDef* params[]) {
  HandlerContext ctx(in_data, params);
  GapByAutoGap(ctx);
  CompletionByWiggle(ctx);
  PointerControls(ctx);
  SecondaryColorControls(ctx);
  UpdatePointerSizeControls(ctx);
  ApplyScriptValues(ctx);
  return ctx.err;
}
