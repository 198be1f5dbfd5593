// The string table and the About text.
#include "Notchcraft_Strings.h"

#include "AEGP_SuiteHandler.h"
#include "Notchcraft.h"

#define NOTCHCRAFT_DESCRIPTION                                \
  "The ultimate tool for creating rulers.\r"                  \
  "Made by the Notchcraft developers. All rights reserved.\r" \
  "https://notchcraft.example.com"

// The About text's first line and its carriage return, as the format below prints them.
#define NOTCHCRAFT_ABOUT_FIRST_LINE                                                                \
  NOTCHCRAFT_NAME " v" NOTCHCRAFT_STRINGIZE(MAJOR_VERSION) "." NOTCHCRAFT_STRINGIZE(MINOR_VERSION) \
      NOTCHCRAFT_STRINGIZE(BUG_VERSION) "\r"

// The host's message field takes 255 characters; the first line leaves 238 of them.
static_assert(sizeof(NOTCHCRAFT_ABOUT_FIRST_LINE) - 1 + sizeof(NOTCHCRAFT_DESCRIPTION) - 1 <=
                  PF_MAX_EFFECT_MSG_LEN,
              "the About text must fit the host's message field");

extern "C" const TableString g_strs[StrID_NUMTYPES] = {
    {StrID_NONE, ""},
    {StrID_Name, NOTCHCRAFT_NAME},
    {StrID_Description, NOTCHCRAFT_DESCRIPTION},
};

extern "C" const char* GetStringPtr(int strNum) {
  if (strNum < 0 || strNum >= StrID_NUMTYPES) return "";
  return g_strs[strNum].str;
}

namespace {

constexpr A_long kPremiereProApplId = 0x50724D72;  // 'PrMr'

}  // namespace

PF_Err About(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*) {
  if (in_data->appl_id == kPremiereProApplId) return PF_Err_NONE;
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  const char* description = GetStringPtr(StrID_Description);
  suites.ANSICallbacksSuite1()->sprintf(out_data->return_msg, "%s v%d.%d%d\r%s",
                                        GetStringPtr(StrID_Name), MAJOR_VERSION, MINOR_VERSION,
                                        BUG_VERSION, description);
  return PF_Err_NONE;
}
