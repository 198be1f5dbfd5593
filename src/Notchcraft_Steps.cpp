/*
 * Hides, shows, greys out and refreshes single parameters of the effect through the host's suites.
 * Hiding needs a stream handle, which ParamStream obtains from a new effect handle and gives back
 * after use. The steps share the error in HandlerContext: once one is recorded, no further change
 * is asked of the host, but handles already held are still released.
 */
#include "Notchcraft_Steps.h"

namespace {

A_Err DisposeEffect(AEGP_SuiteHandler& suites, AEGP_EffectRefH effect) {
  return suites.EffectSuite3()->AEGP_DisposeEffect(effect);
}

A_Err DisposeStream(AEGP_SuiteHandler& suites, AEGP_StreamRefH stream) {
  return suites.StreamSuite4()->AEGP_DisposeStream(stream);
}

}  // namespace

ParamStream::ParamStream(HandlerContext& ctx, PF_ParamIndex index)
    : effect_(ctx, DisposeEffect), stream_(ctx, DisposeStream) {
  if (ctx.Failed()) return;
  // Each handle is read only after the call that fills it has returned.
  AEGP_EffectRefH effect = nullptr;
  const A_Err effect_result = ctx.suites.PFInterfaceSuite1()->AEGP_GetNewEffectForEffect(
      0, ctx.in_data->effect_ref, &effect);
  effect_.Keep(effect_result, effect);
  // stream_ stays empty here and get() gives a null handle, so callers check Failed() before using
  // it.
  if (ctx.Failed()) return;
  AEGP_StreamRefH stream = nullptr;
  const A_Err stream_result =
      ctx.suites.StreamSuite2()->AEGP_GetNewEffectStreamByIndex(0, effect, index, &stream);
  stream_.Keep(stream_result, stream);
}

void SetStreamHidden(HandlerContext& ctx, PF_ParamIndex index, bool hide) {
  if (ctx.Failed()) return;
  ParamStream stream(ctx, index);
  if (!ctx.Failed())
    ctx.Record(ctx.suites.DynamicStreamSuite2()->AEGP_SetDynamicStreamFlag(
        stream.get(), AEGP_DynStreamFlag_HIDDEN, false, hide));
  // Runs even when setting the flag failed, since the handles were still obtained.
  stream.Release();
}

void UpdatePointerSizeControls(HandlerContext& ctx) {
  // Pop-up values count from 1. The third choice hides the single size and shows X and Y; any
  // other does the reverse.
  const bool line = ctx.params[NOTCHCRAFT_POINTER_SHAPE]->u.pd.value == 3;
  SetStreamHidden(ctx, NOTCHCRAFT_POINTER_SIZE, line);
  SetStreamHidden(ctx, NOTCHCRAFT_POINTER_SIZE_X, !line);
  SetStreamHidden(ctx, NOTCHCRAFT_POINTER_SIZE_Y, !line);
}

void UpdateParamUI(HandlerContext& ctx, PF_ParamIndex index) {
  if (ctx.Failed()) return;
  ctx.Record(ctx.suites.ParamUtilsSuite3()->PF_UpdateParamUI(ctx.in_data->effect_ref, index,
                                                             ctx.params[index]));
}

void SetParamEnabled(HandlerContext& ctx, PF_ParamIndex index, bool enabled) {
  PF_ParamDef* def = ctx.params[index];
  if (enabled)
    def->ui_flags &= ~PF_PUI_DISABLED;
  else
    def->ui_flags |= PF_PUI_DISABLED;
  UpdateParamUI(ctx, index);
}
