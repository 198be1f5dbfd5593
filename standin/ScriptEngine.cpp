#include "ScriptEngine.h"

namespace standin {

bool EvaluateScript(const std::string&, const std::string&, std::string* answer, std::string*) {
  *answer = "0";
  return true;
}

}  // namespace standin
