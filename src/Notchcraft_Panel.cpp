// The update-parameters-UI command: enabling rules, pointer size and ruler-variant hiding.
#include "Notchcraft_Steps.h"

PF_Err HideControls(PF_InData* in_data, PF_ParamDef* params[]) {
  HandlerContext ctx(in_data, params);
  return ctx.err;
}
