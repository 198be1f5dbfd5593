// A plug-in that breaks one of the host's rules on purpose, so that each check of the
// stand-in host can be shown to catch its breach. The breach is named by the environment
// variable NOTCHCRAFT_MISBEHAVE, read at every call of an entry point. Unset or empty, the
// plug-in keeps every rule, and it holds the host to what it hands over: a non-null
// effect_ref in every command, no parameters and no output world in the smart paths.
#include <cstdlib>
#include <cstring>
#include <string>

#include "AE_Suites.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The breach chosen for this call of an entry point.
std::string Chosen() {
#ifdef _WIN32
  // The process's environment itself: the C runtime keeps a copy of its own.
  char value[64];
  const DWORD n = GetEnvironmentVariableA("NOTCHCRAFT_MISBEHAVE", value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
#else
  const char* value = std::getenv("NOTCHCRAFT_MISBEHAVE");
  return value ? value : "";
#endif
}

// The result when the host hands over what it should not.
constexpr PF_Err kHostFault = PF_Err_INTERNAL_STRUCT_DAMAGED;

// Not 0: a host that remembers no checkout id but serves id 0 shows here.
constexpr A_long kCheckoutId = 7;
constexpr PF_ParamIndex kSwitch = 1, kColor = 3;

// The reference parameter setup got, kept to be passed in a later command.
PF_ProgPtr g_setup_ref = nullptr;

// A suite held for one command and released when it ends (unless the breach says not
// to, or to release it twice).
template <typename Suite>
class Held {
 public:
  Held(const std::string& breach, PF_InData* in_data, const char* name, A_long version)
      : breach_(breach), basic_(in_data->pica_basicP), name_(name), version_(version) {
    const void* suite = nullptr;
    if (basic_ && basic_->AcquireSuite(name, version, &suite) == kSPNoError)
      suite_ = static_cast<const Suite*>(suite);
  }
  ~Held() {
    if (!suite_ || breach_ == "keep-suite") return;
    basic_->ReleaseSuite(name_, version_);
    if (breach_ == "release-suite-twice") basic_->ReleaseSuite(name_, version_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  const Suite* operator->() const { return suite_; }
  explicit operator bool() const { return suite_ != nullptr; }

 private:
  const std::string& breach_;
  SPBasicSuite* basic_;
  const char* name_;
  A_long version_;
  const Suite* suite_ = nullptr;
};

PF_Err About(const std::string& breach, PF_InData* in_data, PF_OutData* out_data) {
  Held<PF_ANSICallbacksSuite1> ansi(breach, in_data, kPFANSISuite, kPFANSISuiteVersion1);
  if (!ansi) return PF_Err_BAD_CALLBACK_PARAM;
  // A host that takes a null pointer as a success, or returns another destination than
  // the one it was given, is told so.
  if (breach == "acquire-suite-null" &&
      in_data->pica_basicP->AcquireSuite(kPFANSISuite, kPFANSISuiteVersion1, nullptr) == kSPNoError)
    return kHostFault;
  if (breach == "strcpy-null-destination" &&
      in_data->utils->ansi.strcpy(nullptr, "Misbehaving") != nullptr)
    return kHostFault;
  ansi->sprintf(out_data->return_msg, "%s", "Misbehaving\rBreaks the host's rules on purpose.");
  if (breach == "strcpy-null-source" &&
      in_data->utils->ansi.strcpy(out_data->return_msg, nullptr) != out_data->return_msg)
    return kHostFault;
  return PF_Err_NONE;
}

PF_Err AddParam(const std::string& breach, PF_InData* in_data, PF_ParamType type, const char* name,
                PF_ParamFlags flags, A_long id) {
  PF_ParamDef def = {};
  def.param_type = type;
  std::strncpy(def.name, name, sizeof def.name - 1);
  def.flags = flags;
  def.uu.id = id;
  if (type == PF_Param_COLOR) def.u.cd.value = def.u.cd.dephault = {255, 255, 128, 0};
  return in_data->inter.add_param(breach == "add-param-null-ref" ? nullptr : in_data->effect_ref,
                                  -1, &def);
}

PF_Err ParamsSetup(const std::string& breach, PF_InData* in_data, PF_OutData* out_data) {
  g_setup_ref = in_data->effect_ref;
  if (breach == "params-none") {
    out_data->num_params = 1;
    return PF_Err_NONE;
  }
  A_long count = 0;
  PF_Err err =
      AddParam(breach, in_data, PF_Param_CHECKBOX, "Switch", PF_ParamFlag_SUPERVISE, ++count);
  if (!err && breach != "params-unstarted-group")
    err = AddParam(breach, in_data, PF_Param_GROUP_START, "Colors", 0, ++count);
  if (!err) err = AddParam(breach, in_data, PF_Param_COLOR, "Color", 0, ++count);
  if (!err && breach != "params-unended-group")
    err = AddParam(breach, in_data, PF_Param_GROUP_END, "", 0, ++count);
  while (!err && breach == "params-300" && count < 300)
    err = AddParam(breach, in_data, PF_Param_CHECKBOX, "More", 0, ++count);
  // The count takes in the input layer, which the host supplies itself.
  if (!err) out_data->num_params = breach == "params-count-without-input" ? count : count + 1;
  return err;
}

PF_Err SequenceSetup(const std::string& breach, PF_InData* in_data) {
  if (in_data->width == 0) return PF_Err_NONE;
  Held<AEGP_UtilitySuite5> utility(breach, in_data, kAEGPUtilitySuite, kAEGPUtilitySuiteVersion5);
  Held<AEGP_MemorySuite1> memory(breach, in_data, kAEGPMemorySuite, kAEGPMemorySuiteVersion1);
  if (!utility) return PF_Err_BAD_CALLBACK_PARAM;
  AEGP_MemHandle result = nullptr, error_text = nullptr;
  PF_Err err = utility->AEGP_ExecuteScript(0, "1 + 1", false, &result,
                                           breach == "ask-error-text" ? &error_text : nullptr);
  // Without the memory suite the result cannot be given back.
  if (!memory) return PF_Err_BAD_CALLBACK_PARAM;
  void* text = nullptr;
  if (!err) err = memory->AEGP_LockMemHandle(result, &text);
  if (result && breach != "keep-result") {
    memory->AEGP_FreeMemHandle(result);
    if (breach == "free-result-twice") memory->AEGP_FreeMemHandle(result);
  }
  return err;
}

PF_Err UpdateParamsUI(const std::string& breach, PF_InData* in_data, PF_ParamDef* params[],
                      PF_LayerDef* output) {
  Held<AEGP_PFInterfaceSuite1> pf_interface(breach, in_data, kAEGPPFInterfaceSuite,
                                            kAEGPPFInterfaceSuiteVersion1);
  Held<AEGP_StreamSuite2> streams(breach, in_data, kAEGPStreamSuite, kAEGPStreamSuiteVersion2);
  Held<AEGP_DynamicStreamSuite2> dynamic(breach, in_data, kAEGPDynamicStreamSuite,
                                         kAEGPDynamicStreamSuiteVersion2);
  Held<AEGP_StreamSuite4> stream_disposal(breach, in_data, kAEGPStreamSuite,
                                          kAEGPStreamSuiteVersion4);
  Held<AEGP_EffectSuite3> effects(breach, in_data, kAEGPEffectSuite, kAEGPEffectSuiteVersion3);
  Held<PF_ParamUtilsSuite3> param_utils(breach, in_data, kPFParamUtilsSuite,
                                        kPFParamUtilsSuiteVersion3);
  // A disposal suite the host does not have leaves its handles with the host.
  if (!pf_interface || !streams || !dynamic || !param_utils) return PF_Err_BAD_CALLBACK_PARAM;

  PF_ProgPtr ref = in_data->effect_ref;
  if (breach == "foreign-ref-effect") ref = nullptr;
  if (breach == "stale-ref") ref = g_setup_ref;
  AEGP_EffectRefH effect = nullptr;
  PF_Err err = pf_interface->AEGP_GetNewEffectForEffect(0, ref, &effect);
  AEGP_StreamRefH stream = nullptr;
  if (!err) err = streams->AEGP_GetNewEffectStreamByIndex(0, effect, kColor, &stream);
  if (!err) err = dynamic->AEGP_SetDynamicStreamFlag(stream, AEGP_DynStreamFlag_HIDDEN, false, 0);
  if (stream && stream_disposal && breach != "keep-stream") {
    if (breach == "dispose-wrong-kind")
      effects->AEGP_DisposeEffect(reinterpret_cast<AEGP_EffectRefH>(stream));
    stream_disposal->AEGP_DisposeStream(stream);
    if (breach == "use-disposed")
      dynamic->AEGP_SetDynamicStreamFlag(stream, AEGP_DynStreamFlag_HIDDEN, false, 0);
  }
  if (breach == "use-null")
    dynamic->AEGP_SetDynamicStreamFlag(nullptr, AEGP_DynStreamFlag_HIDDEN, false, 0);
  if (effect && effects && breach != "keep-effect") {
    effects->AEGP_DisposeEffect(effect);
    if (breach == "dispose-effect-twice") effects->AEGP_DisposeEffect(effect);
  }
  if (breach == "dispose-null") effects->AEGP_DisposeEffect(nullptr);
  int unknown = 0;
  if (breach == "dispose-unknown")
    effects->AEGP_DisposeEffect(reinterpret_cast<AEGP_EffectRefH>(&unknown));

  PF_ParamDef copy = *params[kSwitch];
  if (!err)
    err = param_utils->PF_UpdateParamUI(
        breach == "foreign-ref-update-ui" ? nullptr : in_data->effect_ref, kSwitch,
        breach == "update-ui-copy" ? &copy : params[kSwitch]);
  // Not a breach: the output a panel command is handed is the command's to write.
  if (!err && breach == "update-ui-copy-output")
    err = in_data->utils->copy(in_data->effect_ref, &params[0]->u.ld, output, nullptr, nullptr);
  return err;
}

// One undo step that writes the colour through its stream.
PF_Err UserChangedParam(const std::string& breach, PF_InData* in_data) {
  Held<AEGP_UtilitySuite3> undo(breach, in_data, kAEGPUtilitySuite, kAEGPUtilitySuiteVersion3);
  Held<AEGP_PFInterfaceSuite1> pf_interface(breach, in_data, kAEGPPFInterfaceSuite,
                                            kAEGPPFInterfaceSuiteVersion1);
  Held<AEGP_StreamSuite2> streams(breach, in_data, kAEGPStreamSuite, kAEGPStreamSuiteVersion2);
  Held<AEGP_StreamSuite4> stream_disposal(breach, in_data, kAEGPStreamSuite,
                                          kAEGPStreamSuiteVersion4);
  Held<AEGP_EffectSuite3> effects(breach, in_data, kAEGPEffectSuite, kAEGPEffectSuiteVersion3);
  if (!undo || !pf_interface || !streams || !stream_disposal || !effects)
    return PF_Err_BAD_CALLBACK_PARAM;

  // Nested: a write in "Outer", one in "Inner", one in "Outer" after "Inner" ended.
  const bool nests = breach == "nest-undo-groups" || breach == "leave-outer-undo-open";
  PF_Err err = PF_Err_NONE;
  if (breach != "end-undo-unstarted")
    err = undo->AEGP_StartUndoGroup(nests ? "Outer" : "Misbehave");
  AEGP_EffectRefH effect = nullptr;
  AEGP_StreamRefH stream = nullptr;
  if (!err) err = pf_interface->AEGP_GetNewEffectForEffect(0, in_data->effect_ref, &effect);
  if (!err) err = streams->AEGP_GetNewEffectStreamByIndex(0, effect, kColor, &stream);
  auto write = [&](double red) {
    AEGP_StreamValue2 value = {};
    value.streamH = breach == "value-for-other-stream" ? nullptr : stream;
    value.val.color = {1.0, red, 0.5, 1.0};
    if (!err) err = streams->AEGP_SetStreamValue(0, stream, &value);
  };
  write(0.0);
  if (nests) {
    if (!err) err = undo->AEGP_StartUndoGroup("Inner");
    write(0.25);
    undo->AEGP_EndUndoGroup();
    write(0.75);
  }
  if (stream) stream_disposal->AEGP_DisposeStream(stream);
  if (effect) effects->AEGP_DisposeEffect(effect);
  if (breach != "leave-undo-open" && breach != "leave-outer-undo-open") undo->AEGP_EndUndoGroup();
  return err;
}

// A record of the plug-in's own, with the geometry the breach gives it.
PF_EffectWorld Reshaped(const std::string& breach, const PF_EffectWorld& world) {
  PF_EffectWorld reshaped = world;
  if (breach == "copy-taller") reshaped.height *= 2;
  if (breach == "copy-wider-rows") reshaped.rowbytes *= 2;
  return reshaped;
}

// Rectangles for the copy, by the breach: null for the whole world.
struct CopyRectangles {
  PF_Rect src = {}, dst = {};
  PF_Rect* src_r = nullptr;
  PF_Rect* dst_r = nullptr;
};

CopyRectangles Rectangles(const std::string& breach, const PF_EffectWorld& world) {
  const A_long w = world.width, h = world.height;
  CopyRectangles r;
  // Not a breach: the input's top left quarter into the output's bottom right one.
  if (breach == "copy-rect-quarter")
    r.src = {0, 0, w / 2, h / 2}, r.dst = {w - w / 2, h - h / 2, w, h};
  if (breach == "copy-rect-outside") r.src = {0, 0, w, h}, r.dst = {1, 0, w + 1, h};
  if (breach == "copy-rect-inverted") r.src = r.dst = {w, h, 0, 0};
  if (breach == "copy-rect-sizes") r.src = {0, 0, w / 2, h / 2}, r.dst = {0, 0, w, h};
  if (breach.rfind("copy-rect-", 0) == 0) r.src_r = &r.src, r.dst_r = &r.dst;
  return r;
}

// A world of the plug-in's own, and a reference that names no instance.
uint8_t g_own_pixels[4 * 4 * 4];
int g_unknown_ref;

PF_Err Render(const std::string& breach, PF_InData* in_data, PF_ParamDef* params[],
              PF_LayerDef* output) {
  PF_EffectWorld* from = breach == "render-copy-from-output" ? output : &params[0]->u.ld;
  PF_EffectWorld* to = breach == "render-copy-into-input" ? &params[0]->u.ld : output;
  PF_EffectWorld own = {g_own_pixels, 16, 4, 4, {0, 0, 4, 4}, 0};
  if (breach == "copy-from-own-world") from = &own;
  PF_EffectWorld reshaped_from = Reshaped(breach, *from), reshaped_to = Reshaped(breach, *to);
  CopyRectangles r = Rectangles(breach, *from);
  PF_ProgPtr ref = in_data->effect_ref;
  if (breach == "foreign-ref-copy") ref = nullptr;
  if (breach == "copy-unknown-ref") ref = reinterpret_cast<PF_ProgPtr>(&g_unknown_ref);
  const PF_Err err = in_data->utils->copy(ref, &reshaped_from, &reshaped_to, r.src_r, r.dst_r);
  // Writes into the records of the worlds the command was handed, once the copy is done.
  if (breach == "render-clear-output-data") output->data = nullptr;
  if (breach == "render-write-layer") params[0]->u.ld.height = 1;
  return err;
}

PF_Err PreRender(const std::string& breach, PF_InData* in_data, PF_PreRenderExtra* extra) {
  if (breach == "pre-render-no-checkout") return PF_Err_NONE;
  PF_RenderRequest request = extra->input->output_request;
  PF_CheckoutResult checkout = {};
  const PF_Err err = extra->cb->checkout_layer(
      breach == "foreign-ref-checkout" ? nullptr : in_data->effect_ref, 0, kCheckoutId, &request,
      in_data->current_time, in_data->time_step, in_data->time_scale, &checkout);
  if (!err) {
    extra->output->result_rect = checkout.result_rect;
    extra->output->max_result_rect = checkout.max_result_rect;
  }
  return err;
}

// The breaches that read the parameters or the output world where the host hands them,
// as a classic render does: in smart render the host hands neither.
PF_Err SmartRender(const std::string& breach, PF_InData* in_data, PF_ParamDef* params[],
                   PF_LayerDef* output, PF_SmartRenderExtra* extra) {
  const bool reads_params = breach == "smart-copy-params" || breach == "smart-read-params";
  const bool writes_output = breach == "smart-copy-params" || breach == "smart-write-output";
  PF_EffectWorld* input = nullptr;
  PF_EffectWorld* result = nullptr;
  PF_Err err = PF_Err_NONE;
  if (breach != "smart-copy-params") {
    err = extra->cb->checkout_layer_pixels(
        breach == "foreign-ref-pixels" ? nullptr : in_data->effect_ref,
        breach == "pixels-other-id" ? kCheckoutId + 1 : kCheckoutId, &input);
    if (!err)
      err = extra->cb->checkout_output(
          breach == "foreign-ref-output" ? nullptr : in_data->effect_ref, &result);
  }
  if (reads_params) input = params ? &params[0]->u.ld : nullptr;
  if (writes_output) result = output;
  if (!err) err = in_data->utils->copy(in_data->effect_ref, input, result, nullptr, nullptr);
  if (!err && breach == "smart-write-input-height") input->height = 1;
  if (!err && breach == "smart-clear-output-data") result->data = nullptr;
  return err;
}

bool ReadsWhatSmartRenderIsNotGiven(const std::string& breach) {
  return breach == "smart-copy-params" || breach == "smart-read-params" ||
         breach == "smart-write-output";
}

// Each frame holds a buffer the next one reads, and the call is not the last thing a frame
// does: no compiler can turn the recursion into a loop, nor drop it.
volatile bool g_stop_recursing = false;
int Recurse(volatile char* caller) {
  volatile char frame[512];
  frame[0] = char(caller[0] + 1);
  if (g_stop_recursing) return frame[0];
  return Recurse(frame) + frame[1];
}

}  // namespace

PF_EXPORT PF_Err PluginDataEntryFunction(PF_PluginDataPtr inPtr,
                                         PF_PluginDataCB inPluginDataCallBackPtr, SPBasicSuite*,
                                         const char*, const char*) {
  const std::string breach = Chosen();
  if (breach == "register-none") return PF_Err_NONE;
  if (breach == "register-exit") std::exit(0);
#ifndef _WIN32
  if (breach == "register-quick-exit") std::quick_exit(0);
#endif
  if (breach == "register-recurse") {
    volatile char start[1] = {0};
    return Recurse(start);
  }
  auto text = [](const char* s) { return reinterpret_cast<const A_u_char*>(s); };
  PF_Err err = PF_Err_NONE;
  for (int i = 0; i < (breach == "register-twice" ? 2 : 1) && !err; ++i)
    err =
        inPluginDataCallBackPtr(breach == "register-other-pointer" ? nullptr : inPtr,
                                text("Misbehaving"), text("ADBE Misbehaving"),
                                text("Stand-in Tests"), text("EffectMain"), 0x65464B54, 13, 27, 8);
  return err;
}

PF_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                            PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  const std::string breach = Chosen();
  if (!in_data->effect_ref) return kHostFault;
  const bool smart = cmd == PF_Cmd_SMART_PRE_RENDER || cmd == PF_Cmd_SMART_RENDER;
  // Not a rule the host holds the plug-in to: renders that write PF_OutData are counted. A
  // flag turned over, so that every render changes what it is handed.
  if (breach == "render-write-out-data" && (smart || cmd == PF_Cmd_RENDER))
    out_data->out_flags2 ^= PF_OutFlag2_FLOAT_COLOR_AWARE;
  if (smart && (params || output) && !ReadsWhatSmartRenderIsNotGiven(breach)) return kHostFault;
  switch (cmd) {
    case PF_Cmd_ABOUT:
      return About(breach, in_data, out_data);
    case PF_Cmd_GLOBAL_SETUP:
      out_data->my_version = 0x00010000;
      out_data->out_flags2 = PF_OutFlag2_SUPPORTS_SMART_RENDER;
      return PF_Err_NONE;
    case PF_Cmd_PARAMS_SETUP:
      return ParamsSetup(breach, in_data, out_data);
    case PF_Cmd_SEQUENCE_SETUP:
      return SequenceSetup(breach, in_data);
    case PF_Cmd_RENDER:
      return Render(breach, in_data, params, output);
    case PF_Cmd_USER_CHANGED_PARAM:
      return UserChangedParam(breach, in_data);
    case PF_Cmd_UPDATE_PARAMS_UI:
      return UpdateParamsUI(breach, in_data, params, output);
    case PF_Cmd_SMART_PRE_RENDER:
      return PreRender(breach, in_data, static_cast<PF_PreRenderExtra*>(extra));
    case PF_Cmd_SMART_RENDER:
      return SmartRender(breach, in_data, params, output, static_cast<PF_SmartRenderExtra*>(extra));
    default:
      return PF_Err_NONE;
  }
}
