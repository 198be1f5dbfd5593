// Entry points, the command dispatcher, global setup and the pass-through render paths.
#include "Notchcraft.h"

#include <new>

#include "Smart_Utils.h"

A_long Notchcraft_rulerType = 0;
A_long Notchcraft_sides = 0;
A_long Notchcraft_baseline = 0;
A_long Notchcraft_shapeOfDivisions = 0;
A_long Notchcraft_typeOfDivisions = 0;
A_long Notchcraft_enableNumbers = 0;
A_long Notchcraft_enableTracking = 0;
A_long Notchcraft_enablePrefix = 0;
A_long Notchcraft_enableSuffix = 0;
A_long Notchcraft_ScriptValuesReceived = 0;
double Notchcraft_GAP_value = 0.0;

static_assert(PF_VERSION(MAJOR_VERSION, MINOR_VERSION, BUG_VERSION, STAGE_VERSION, BUILD_VERSION) ==
                  NOTCHCRAFT_VERSION_WORD,
              "the version word must follow the version constants");
static_assert(NOTCHCRAFT_OUT_FLAGS2 ==
                  (PF_OutFlag2_SUPPORTS_SMART_RENDER | PF_OutFlag2_FLOAT_COLOR_AWARE |
                   PF_OutFlag2_SUPPORTS_THREADED_RENDERING),
              "the second flag word declares smart render, float colour and threading");

namespace {

constexpr A_long kEffectKind = 0x65464B54;  // 'eFKT'
constexpr A_long kEffectApiMajor = 13;
constexpr A_long kEffectApiMinor = 27;
constexpr A_long kReservedInfo = 8;

PF_Err GlobalSetup(PF_InData*, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*) {
  out_data->my_version = NOTCHCRAFT_VERSION_WORD;
  out_data->out_flags = NOTCHCRAFT_OUT_FLAGS;
  out_data->out_flags2 = NOTCHCRAFT_OUT_FLAGS2;
  return PF_Err_NONE;
}

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output) {
  return in_data->utils->copy(in_data->effect_ref, &params[NOTCHCRAFT_INPUT]->u.ld, output, nullptr,
                              nullptr);
}

PF_Err PreRender(PF_InData* in_data, PF_OutData*, PF_PreRenderExtra* extra) {
  PF_RenderRequest request = extra->input->output_request;
  PF_CheckoutResult checkout = {};
  PF_Err err = extra->cb->checkout_layer(in_data->effect_ref, NOTCHCRAFT_INPUT, 0, &request,
                                         in_data->current_time, in_data->time_step,
                                         in_data->time_scale, &checkout);
  if (!err) {
    UnionLRect(&checkout.result_rect, &extra->output->result_rect);
    UnionLRect(&checkout.max_result_rect, &extra->output->max_result_rect);
  }
  return err;
}

PF_Err SmartRender(PF_InData* in_data, PF_OutData*, PF_SmartRenderExtra* extra) {
  PF_EffectWorld* input = nullptr;
  PF_EffectWorld* output = nullptr;
  PF_Err err = extra->cb->checkout_layer_pixels(in_data->effect_ref, 0, &input);
  if (!err) err = extra->cb->checkout_output(in_data->effect_ref, &output);
  if (!err) err = in_data->utils->copy(in_data->effect_ref, input, output, nullptr, nullptr);
  return err;
}

}  // namespace

PF_EXPORT PF_Err PluginDataEntryFunction(PF_PluginDataPtr inPtr,
                                         PF_PluginDataCB inPluginDataCallBackPtr,
                                         SPBasicSuite* /*inSPBasicSuitePtr*/,
                                         const char* /*inHostName*/,
                                         const char* /*inHostVersion*/) {
  return inPluginDataCallBackPtr(inPtr,
                                 reinterpret_cast<const A_u_char*>(NOTCHCRAFT_REGISTERED_NAME),
                                 reinterpret_cast<const A_u_char*>(NOTCHCRAFT_MATCH_NAME),
                                 reinterpret_cast<const A_u_char*>(NOTCHCRAFT_CATEGORY),
                                 reinterpret_cast<const A_u_char*>(NOTCHCRAFT_ENTRY_POINT),
                                 kEffectKind, kEffectApiMajor, kEffectApiMinor, kReservedInfo);
}

PF_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                            PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  PF_Err err = PF_Err_NONE;
  try {
    switch (static_cast<A_u_long>(cmd)) {
      case PF_Cmd_ABOUT:
        err = About(in_data, out_data, params, output);
        break;
      case PF_Cmd_GLOBAL_SETUP:
        err = GlobalSetup(in_data, out_data, params, output);
        break;
      case PF_Cmd_PARAMS_SETUP:
        err = ParamsSetup(in_data, out_data, params, output);
        break;
      case PF_Cmd_SEQUENCE_SETUP:
        err = getScriptParams(in_data, params);
        break;
      case PF_Cmd_RENDER:
        err = Render(in_data, out_data, params, output);
        break;
      case PF_Cmd_USER_CHANGED_PARAM:
        err = UserChangedParam(in_data, out_data, params, output,
                               static_cast<const PF_UserChangedParamExtra*>(extra));
        break;
      case PF_Cmd_UPDATE_PARAMS_UI:
        err = HideControls(in_data, params);
        break;
      case PF_Cmd_SMART_PRE_RENDER:
        err = PreRender(in_data, out_data, static_cast<PF_PreRenderExtra*>(extra));
        break;
      case PF_Cmd_SMART_RENDER:
        err = SmartRender(in_data, out_data, static_cast<PF_SmartRenderExtra*>(extra));
        break;
      default:
        break;
    }
  } catch (PF_Err& thrown) {
    err = thrown;
  } catch (std::bad_alloc&) {
    // Running out of memory must not unwind into the host.
    err = PF_Err_OUT_OF_MEMORY;
  }
  return err;
}
