// What the fault sweeps and the fuzz target share: the suites the host offers with
// the functions each one carries, and where a command first uses each one.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "Host.h"

namespace reliability {

struct SuiteInfo {
  const char* name;
  A_long version;
  std::vector<std::string> functions;
};

inline const std::vector<SuiteInfo>& Suites() {
  static const std::vector<SuiteInfo> suites = {
      {kPFANSISuite, kPFANSISuiteVersion1, {"sprintf"}},
      {kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3, {"PF_UpdateParamUI"}},
      {kAEGPUtilitySuite, kAEGPUtilitySuiteVersion3, {"AEGP_StartUndoGroup", "AEGP_EndUndoGroup"}},
      {kAEGPUtilitySuite, kAEGPUtilitySuiteVersion5, {"AEGP_ExecuteScript"}},
      {kAEGPMemorySuite, kAEGPMemorySuiteVersion1, {"AEGP_LockMemHandle", "AEGP_FreeMemHandle"}},
      {kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1, {"AEGP_GetNewEffectForEffect"}},
      {kAEGPStreamSuite,
       kAEGPStreamSuiteVersion2,
       {"AEGP_GetNewEffectStreamByIndex", "AEGP_SetStreamValue"}},
      {kAEGPStreamSuite, kAEGPStreamSuiteVersion4, {"AEGP_DisposeStream"}},
      {kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion2, {"AEGP_SetDynamicStreamFlag"}},
      {kAEGPEffectSuite, kAEGPEffectSuiteVersion3, {"AEGP_DisposeEffect"}},
  };
  return suites;
}

inline bool CarriedBy(const SuiteInfo& suite, const std::string& function) {
  for (const std::string& f : suite.functions)
    if (f == function) return true;
  return false;
}

// The first of a command's calls of one of the suite's functions, or calls.size() where
// there is none: a command acquires a suite there and nowhere earlier, so without it the
// command ends at that point.
inline size_t FirstUse(const SuiteInfo& suite, const std::vector<standin::Call>& calls) {
  for (size_t i = 0; i < calls.size(); ++i)
    if (CarriedBy(suite, calls[i].name)) return i;
  return calls.size();
}

// The first line of a trace that acquires a suite not used at once: every acquisition
// that the host grants is followed by a call of one of that suite's functions. Empty
// when there is none.
inline std::string AcquiredBeforeUse(const std::vector<std::string>& trace) {
  const std::string granted = ") -> 0";
  for (size_t i = 0; i < trace.size(); ++i) {
    const std::string& line = trace[i];
    if (line.rfind("AcquireSuite(\"", 0) != 0 || line.size() < granted.size() ||
        line.compare(line.size() - granted.size(), granted.size(), granted) != 0)
      continue;
    const size_t name_end = line.find("\", ");
    const std::string name = line.substr(14, name_end - 14);
    const A_long version = A_long(std::stol(line.substr(name_end + 3)));
    const std::string next = i + 1 < trace.size() ? trace[i + 1] : std::string();
    const std::string function = next.substr(0, next.find('('));
    bool used = false;
    for (const SuiteInfo& suite : Suites())
      if (name == suite.name && version == suite.version) used = CarriedBy(suite, function);
    if (!used) return line + (next.empty() ? " at the end" : " before " + next);
  }
  return std::string();
}

// Whether the command's handler makes a suite handler before anything else, so that a
// null basic suite ends it with 516 and no call: the four that can call suites, sequence
// setup even at width 0. About returns first under Premiere Pro, the others make none.
inline bool MakesSuiteHandler(PF_Cmd cmd, A_long appl_id) {
  switch (cmd) {
    case PF_Cmd_ABOUT:
      return appl_id != 0x50724D72;  // 'PrMr'
    case PF_Cmd_SEQUENCE_SETUP:
    case PF_Cmd_USER_CHANGED_PARAM:
    case PF_Cmd_UPDATE_PARAMS_UI:
      return true;
    default:
      return false;
  }
}

// Whether two runs made the same calls, in the same order.
inline bool SameCalls(const std::vector<standin::Call>& a, const std::vector<standin::Call>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name) return false;
  return true;
}

// Calls that give back what the plug-in obtained; the only calls allowed once an error
// is recorded.
inline bool IsRelease(const std::string& function) {
  return function == "AEGP_DisposeStream" || function == "AEGP_DisposeEffect" ||
         function == "AEGP_FreeMemHandle" || function == "AEGP_EndUndoGroup";
}

// The 32-bit value nearest to value (0 for NaN): converting a double out of range is
// undefined.
inline A_long ToLong(double value) {
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  if (value <= -2147483648.0) return -2147483647 - 1;
  return A_long(value);
}

// Writes a control's value into the host's own record, by the control's type.
inline void SetValue(standin::Instance& instance, PF_ParamIndex index, double value) {
  PF_ParamDef& def = instance.params[size_t(index)];
  switch (def.param_type) {
    case PF_Param_FLOAT_SLIDER:
      def.u.fs_d.value = value;
      break;
    case PF_Param_SLIDER:
      def.u.sd.value = ToLong(value);
      break;
    case PF_Param_CHECKBOX:
      def.u.bd.value = ToLong(value);
      break;
    case PF_Param_POPUP:
      def.u.pd.value = ToLong(value);
      break;
    default:
      break;
  }
}

// A JavaScript expression for count copies of the one-character string literal given, made
// in one piece.
inline std::string Repeated(const std::string& literal, long count) {
  return literal + ".repeat(" + std::to_string(count) + ")";
}

// A JavaScript expression for a mebibyte of the one-character string literal given.
inline std::string Mebibyte(const std::string& literal) { return Repeated(literal, 1L << 20); }

// The nine functions the plug-in asks, in the order it asks them.
inline const std::vector<std::string>& ScriptFunctions() {
  static const std::vector<std::string> names = {
      "GETrulerType",        "GETsides",           "GETbaseline",
      "GETshapeOfDivisions", "GETtypeOfDivisions", "GETenableNumbers",
      "GETenableTracking",   "GETenablePrefix",    "GETenableSuffix"};
  return names;
}

// A literal for text: printable ASCII as it stands, every other byte as \xNN (so the
// engine holds U+0000..U+00FF).
inline std::string JsStringLiteral(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += char(c);
    } else {
      static const char digits[] = "0123456789abcdef";
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out + "\"";
}

// The value fields of two records of one parameter, bit for bit (NaN equals itself). The
// rest of the value block holds pointers into the module, which each fresh load places
// elsewhere.
inline bool SameValue(const PF_ParamDef& a, const PF_ParamDef& b) {
  auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  switch (a.param_type) {
    case PF_Param_FLOAT_SLIDER:
      return same(a.u.fs_d.value, b.u.fs_d.value);
    case PF_Param_SLIDER:
      return same(a.u.sd.value, b.u.sd.value);
    case PF_Param_ANGLE:
      return same(a.u.ad.value, b.u.ad.value);
    case PF_Param_CHECKBOX:
      return same(a.u.bd.value, b.u.bd.value);
    case PF_Param_COLOR:
      return same(a.u.cd.value, b.u.cd.value);
    case PF_Param_POPUP:
      return same(a.u.pd.value, b.u.pd.value);
    default:
      return true;
  }
}

// A companion script whose nine functions return the given JavaScript expressions, in
// the order of ScriptFunctions(); missing ones stay undefined, so their query answers 0.
inline std::string CompanionScript(const std::vector<std::string>& expressions) {
  std::string script;
  const auto& names = ScriptFunctions();
  for (size_t i = 0; i < names.size() && i < expressions.size(); ++i)
    script += "function " + names[i] + "() { return " + expressions[i] + "; }\n";
  return script;
}

}  // namespace reliability
