// Sequence setup: the companion-script query.
#include "Notchcraft.h"

PF_Err getScriptParams(PF_InData*, PF_ParamDef*[]) { return PF_Err_NONE; }
