#include "ParamsReport.h"

namespace standin {

std::string ParamsReport(const std::vector<PF_ParamDef>&) {
  return "index\tdisk_id\tparam_type\tname\tflags\tui_flags\n";
}

}  // namespace standin
