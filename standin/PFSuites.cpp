// The PF suites: ANSI text and parameter UI updates.
#include <cstdarg>
#include <cstdio>

#include "HostInternal.h"

namespace standin {

A_long Host::Impl::Sprintf(A_char* buffer, const A_char* format, ...) {
  HostSide side;  // variadic, so not wrapped by Callback
  va_list args;
  va_start(args, format);
  // The bound includes the terminating zero, so at most PF_MAX_EFFECT_MSG_LEN characters are
  // written. n is the length the whole text would have had, so it can exceed what the buffer
  // received.
  const int n = std::vsnprintf(buffer, PF_MAX_EFFECT_MSG_LEN + 1, format, args);
  va_end(args);
  Log(
      "sprintf", [&] { return "return_msg, " + Quote(format ? format : ""); }, n,
      g_host->keep_lines ? Quote(buffer) : std::string(), false);
  return n;
}

PF_Err Host::Impl::UpdateParamUI(PF_ProgPtr ref, PF_ParamIndex index, const PF_ParamDef* def) {
  const bool own = OwnRef("PF_UpdateParamUI", ref);
  CommandState& st = State();
  Instance* instance = st.instance;
  A_Err err = PF_Err_NONE;
  if (!Fails("PF_UpdateParamUI", index, &err)) {
    // Index 0 is refused, as is kNumParams and above, before index is used as a subscript.
    if (!own || !instance || index < 1 || index >= kNumParams || !def) {
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else {
      // Another record is reported as a breach, but its contents are still taken over below.
      if (def != &st.work[size_t(index)])
        Breach(rule::kNotTheHostsRecord, "PF_UpdateParamUI for " + std::to_string(index) +
                                             " was not given the host's record of that parameter");
      std::lock_guard<std::mutex> lock(instance->mutex);  // a classic render may be reading
      PF_ParamDef& kept = instance->params[size_t(index)];
      // The name, type and flags in def are not copied, so changing them there has no effect on
      // the instance.
      kept.ui_flags = def->ui_flags;
      kept.u = def->u;
    }
  }
  Log(
      "PF_UpdateParamUI", [&] { return Ref(ref) + ", " + std::to_string(index); }, err);
  return err;
}

}  // namespace standin
