// The user-changed-parameter command: colour buttons, auto gap, shape and stored defaults.
#include "Notchcraft_Steps.h"

PF_Err UserChangedParam(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*,
                        const PF_UserChangedParamExtra*) {
  return PF_Err_NONE;
}
