// The AEGP suites for effects and their streams: the effect behind an instance, its
// parameter streams, their values and hidden flags.
#include <algorithm>
#include <cmath>

#include "HostInternal.h"

namespace standin {

// Hands out an effect handle for the running command's instance, which comes from the command
// state and not from ref. OwnRef judges ref before Fails is asked, so a foreign reference is
// reported as a breach even when a fault fails the call.
A_Err Host::Impl::GetNewEffectForEffect(AEGP_PluginID id, PF_ProgPtr ref, AEGP_EffectRefH* out) {
  const bool own = OwnRef("AEGP_GetNewEffectForEffect", ref);
  CommandState& st = State();
  A_Err err = PF_Err_NONE;
  Fault::Kind kind;
  std::string made;
  if (!Fails("AEGP_GetNewEffectForEffect", -1, &err, &kind)) {
    if (!own || !st.instance || !out) {
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else {
      HandleRecord* record = NewHandle('E', st.instance, 0);
      *out = reinterpret_cast<AEGP_EffectRefH>(record);
      made = record->name;
    }
  } else if (kind == Fault::kSuccessWithNullHandle) {
    made = HandNull(out);
  }
  Log(
      "AEGP_GetNewEffectForEffect", [&] { return std::to_string(id) + ", " + Ref(ref); }, err,
      made);
  return err;
}

// Turns a live effect handle into a stream handle bound to the same instance and to one parameter.
// Index 0 is refused, so the accepted range is 1 to kNumParams - 1. The handle is looked up only
// when no fault fails the call; SetStreamValue does it the other way round.
A_Err Host::Impl::GetNewEffectStreamByIndex(AEGP_PluginID id, AEGP_EffectRefH effect,
                                            PF_ParamIndex index, AEGP_StreamRefH* out) {
  A_Err err = PF_Err_NONE;
  std::string made;
  Fault::Kind kind;
  if (!Fails("AEGP_GetNewEffectStreamByIndex", index, &err, &kind)) {
    HandleRecord* record = Lookup(effect, 'E', "AEGP_GetNewEffectStreamByIndex", false);
    if (!record || index < 1 || index >= kNumParams || !out) {
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else {
      HandleRecord* stream = NewHandle('S', record->instance, index);
      *out = reinterpret_cast<AEGP_StreamRefH>(stream);
      made = stream->name;
    }
  } else if (kind == Fault::kSuccessWithNullHandle) {
    made = HandNull(out);
  }
  Log(
      "AEGP_GetNewEffectStreamByIndex",
      [&] { return std::to_string(id) + ", " + HandleName(effect) + ", " + std::to_string(index); },
      err, made);
  return err;
}

// Writes a colour into the instance behind the stream. A parameter of any other type is refused
// and left as it was.
A_Err Host::Impl::SetStreamValue(AEGP_PluginID id, AEGP_StreamRefH stream,
                                 AEGP_StreamValue2* value) {
  A_Err err = PF_Err_NONE;
  // The lookup comes before Fails because a fault may be tied to one parameter, and the index is
  // known only from the record. Without a record, -1 is passed.
  HandleRecord* record = Lookup(stream, 'S', "AEGP_SetStreamValue", false);
  if (!Fails("AEGP_SetStreamValue", record ? record->index : -1, &err)) {
    if (!record || !value) {
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else {
      // A mismatch is reported but does not stop the write, which follows the stream argument.
      if (value->streamH != stream)
        Breach(rule::kValueForAnotherStream,
               "AEGP_SetStreamValue given a value record that names another stream");
      Instance* instance = record->instance;
      std::lock_guard<std::mutex> lock(instance->mutex);  // a classic render may be reading
      PF_ParamDef& def = instance->params[size_t(record->index)];
      if (def.param_type != PF_Param_COLOR) {
        err = PF_Err_BAD_CALLBACK_PARAM;
      } else {
        const AEGP_ColorVal& c = value->val.color;
        // Clamps to 0..1, then rounds to a byte: 0.5 gives 127.5 and so 128, 1.2 gives 255, and
        // -0.1 gives 0.
        auto channel = [](double v) {
          return A_u_char(std::lround(std::min(1.0, std::max(0.0, v)) * 255.0));
        };
        def.u.cd.value = {channel(c.alphaF), channel(c.redF), channel(c.greenF), channel(c.blueF)};
        // Keeps the doubles as given, since the parameter record holds them only after rounding to
        // eight bits.
        instance->stream_colors[record->index] = c;
        if (UndoGroup* group = InnermostOpenUndoGroup(*instance))
          group->writes.push_back({record->index, c});
      }
    }
  }
  Log(
      "AEGP_SetStreamValue",
      [&] {
        std::string args = std::to_string(id) + ", " + HandleName(stream);
        if (value) {
          const AEGP_ColorVal& c = value->val.color;
          args += ", {" + HandleName(value->streamH) + ", " + FormatDouble(c.alphaF) + ", " +
                  FormatDouble(c.redF) + ", " + FormatDouble(c.greenF) + ", " +
                  FormatDouble(c.blueF) + "}";
        }
        return args;
      },
      err);
  return err;
}

// The kind letter makes Lookup reject an effect or memory handle passed here.
A_Err Host::Impl::DisposeStream(AEGP_StreamRefH stream) {
  return DisposeHandle("AEGP_DisposeStream", 'S', stream);
}

A_Err Host::Impl::DisposeEffect(AEGP_EffectRefH effect) {
  return DisposeHandle("AEGP_DisposeEffect", 'E', effect);
}

// Only the hidden flag is accepted, and it is stored per parameter on the instance. The undoable
// argument reaches the log and nothing else.
A_Err Host::Impl::SetDynamicStreamFlag(AEGP_StreamRefH stream, AEGP_DynStreamFlags flag,
                                       A_Boolean undoable, A_Boolean set) {
  A_Err err = PF_Err_NONE;
  HandleRecord* record = Lookup(stream, 'S', "AEGP_SetDynamicStreamFlag", false);
  if (!Fails("AEGP_SetDynamicStreamFlag", record ? record->index : -1, &err)) {
    if (!record || flag != AEGP_DynStreamFlag_HIDDEN)
      err = PF_Err_BAD_CALLBACK_PARAM;
    else
      record->instance->hidden[size_t(record->index)] = set != 0;
  }
  Log(
      "AEGP_SetDynamicStreamFlag",
      [&] {
        return HandleName(stream) + ", " +
               (flag == AEGP_DynStreamFlag_HIDDEN ? std::string("HIDDEN") : std::to_string(flag)) +
               ", " + std::to_string(int(undoable)) + ", " + std::to_string(int(set));
      },
      err);
  return err;
}

}  // namespace standin
