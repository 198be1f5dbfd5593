// The string table and the About text.
#include "Notchcraft_Strings.h"

#include "Notchcraft.h"

extern "C" const char* GetStringPtr(int) { return ""; }

PF_Err About(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*) { return PF_Err_NONE; }
