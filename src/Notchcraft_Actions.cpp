// The user-changed-parameter command: colour buttons, auto gap, shape and stored defaults.
#include <cmath>
#include <cstdlib>

#include "Notchcraft_Steps.h"

namespace {

// Written by both colour buttons, in this order.
constexpr PF_ParamIndex kDivisionColors[] = {
    NOTCHCRAFT_MAIN_DIVISIONS_COLOR,     NOTCHCRAFT_BIG_SUBDIVISIONS_COLOR,
    NOTCHCRAFT_HALF_SUBDIVISIONS_COLOR,  NOTCHCRAFT_QUARTER_SUBDIVISIONS_COLOR,
    NOTCHCRAFT_FIFTH_SUBDIVISIONS_COLOR, NOTCHCRAFT_EIGHTH_SUBDIVISIONS_COLOR};

enum class CopiedField { kFloat, kColor, kInteger };

struct StoredDefault {
  PF_ParamIndex control;
  PF_ParamIndex stored;
  CopiedField field;
};

// Both copy actions walk the pairs in this order.
constexpr StoredDefault kStoredDefaults[] = {
    {NOTCHCRAFT_NUMBER_OF_DIVISIONS, NOTCHCRAFT_DEFAULT_NUMBER_OF_DIVISIONS, CopiedField::kFloat},
    {NOTCHCRAFT_GAP, NOTCHCRAFT_DEFAULT_GAP, CopiedField::kFloat},
    {NOTCHCRAFT_WIDTH, NOTCHCRAFT_DEFAULT_WIDTH, CopiedField::kFloat},
    {NOTCHCRAFT_HEIGHT, NOTCHCRAFT_DEFAULT_HEIGHT, CopiedField::kFloat},
    {NOTCHCRAFT_HEIGHT_BIAS, NOTCHCRAFT_DEFAULT_HEIGHT_BIAS, CopiedField::kFloat},
    {NOTCHCRAFT_DOTS_SCALE, NOTCHCRAFT_DEFAULT_DOTS_SCALE, CopiedField::kFloat},
    {NOTCHCRAFT_DOTS_SCALE_BIAS, NOTCHCRAFT_DEFAULT_DOTS_SCALE_BIAS, CopiedField::kFloat},
    {NOTCHCRAFT_SIDES_DISTANCE, NOTCHCRAFT_DEFAULT_SIDES_DISTANCE, CopiedField::kFloat},
    {NOTCHCRAFT_POINTER_DISTANCE, NOTCHCRAFT_DEFAULT_POINTER_DISTANCE, CopiedField::kFloat},
    {NOTCHCRAFT_TEXT_COLOR, NOTCHCRAFT_DEFAULT_TEXT_COLOR, CopiedField::kColor},
    {NOTCHCRAFT_TEXT_DISTANCE, NOTCHCRAFT_DEFAULT_TEXT_DISTANCE, CopiedField::kInteger},
};

A_Err EndUndoGroup(AEGP_SuiteHandler& suites, bool) {
  return suites.UtilitySuite3()->AEGP_EndUndoGroup();
}

// The draw is narrowed to single precision before the division, so draws near RAND_MAX
// round up to exactly 1.0.
double RandomChannel() { return double(float(std::rand()) / float(RAND_MAX)); }

// One press of a colour button: one undo group, one stream write per division colour.
// A suite found missing in the middle (516) ends the press there: the colours written
// before stay written, inside the group, which the holder closes on the way out.
void SetDivisionColors(HandlerContext& ctx, const char* undo_name, bool random) {
  if (ctx.Failed()) return;
  Held<bool> group(ctx, EndUndoGroup);
  group.Keep(ctx.suites.UtilitySuite3()->AEGP_StartUndoGroup(undo_name), true);
  for (PF_ParamIndex index : kDivisionColors) {
    if (ctx.Failed()) break;
    ParamStream stream(ctx, index);
    if (!ctx.Failed()) {
      AEGP_StreamValue2 value = {};
      value.streamH = stream.get();
      AEGP_ColorVal& color = value.val.color;
      color.alphaF = 1.0;
      if (random) {
        color.redF = RandomChannel();
        color.greenF = RandomChannel();
        color.blueF = RandomChannel();
      } else {
        color.redF = color.greenF = color.blueF = 1.0;
      }
      ctx.Record(ctx.suites.StreamSuite2()->AEGP_SetStreamValue(0, stream.get(), &value));
    }
    stream.Release();
  }
  group.Release();
}

void MarkChanged(HandlerContext& ctx, PF_ParamIndex index) {
  ctx.params[index]->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
  UpdateParamUI(ctx, index);
}

void AutoGap(HandlerContext& ctx) {
  PF_ParamDef* gap = ctx.params[NOTCHCRAFT_GAP];
  if (ctx.params[NOTCHCRAFT_AUTO_GAP]->u.bd.value == 1) {
    Notchcraft_GAP_value = gap->u.fs_d.value;
    const double divisions = ctx.params[NOTCHCRAFT_NUMBER_OF_DIVISIONS]->u.fs_d.value;
    const double automatic = 3600.0 / (divisions - 1.0);
    // A single division (or no number at all) gives no gap to spread; keep the one in force.
    if (std::isfinite(automatic)) gap->u.fs_d.value = automatic;
    gap->ui_flags |= PF_PUI_DISABLED;
  } else {
    gap->u.fs_d.value = Notchcraft_GAP_value;
  }
  MarkChanged(ctx, NOTCHCRAFT_GAP);
}

void CopyField(const PF_ParamDef& from, PF_ParamDef& to, CopiedField field) {
  switch (field) {
    case CopiedField::kFloat:
      to.u.fs_d.value = from.u.fs_d.value;
      break;
    case CopiedField::kColor:
      // The destination keeps its own alpha.
      to.u.cd.value.red = from.u.cd.value.red;
      to.u.cd.value.green = from.u.cd.value.green;
      to.u.cd.value.blue = from.u.cd.value.blue;
      break;
    case CopiedField::kInteger:
      to.u.sd.value = from.u.sd.value;
      break;
  }
}

void CopyStoredDefaults(HandlerContext& ctx, bool into_controls) {
  for (const StoredDefault& pair : kStoredDefaults) {
    const PF_ParamIndex from = into_controls ? pair.stored : pair.control;
    const PF_ParamIndex to = into_controls ? pair.control : pair.stored;
    CopyField(*ctx.params[from], *ctx.params[to], pair.field);
    MarkChanged(ctx, to);
  }
}

}  // namespace

PF_Err UserChangedParam(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef*,
                        const PF_UserChangedParamExtra* extra) {
  HandlerContext ctx(in_data, params);
  const PF_ParamIndex index = extra->param_index;
  if (index == NOTCHCRAFT_RANDOMIZE_COLORS) SetDivisionColors(ctx, "Randomize Colors", true);
  if (index == NOTCHCRAFT_RESET_COLORS) SetDivisionColors(ctx, "Reset Colors", false);
  if (index == NOTCHCRAFT_AUTO_GAP) AutoGap(ctx);
  if (index == NOTCHCRAFT_POINTER_SHAPE)
    SetParamEnabled(ctx, NOTCHCRAFT_POINTER_ROUNDNESS,
                    params[NOTCHCRAFT_POINTER_SHAPE]->u.pd.value != 2);
  // Runs after any undo group above has closed, so the visibility changes stay outside it.
  UpdatePointerSizeControls(ctx);
  if (index == NOTCHCRAFT_RESET_TRIGGERED) CopyStoredDefaults(ctx, true);
  if (index == NOTCHCRAFT_DEFAULT_TEXT_DISTANCE) CopyStoredDefaults(ctx, false);
  return ctx.err;
}
