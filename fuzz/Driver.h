// Reads a session from bytes and plays it through the stand-in host: companion-script
// answers, control values, commands, one failure point and one missing suite. After
// every command it checks the plug-in's manners and its result, as the sweeps do: a
// command sent while a suite is left out is first sent with every suite, to learn
// whether and where it first calls the suite, and the module's data put back after it.
//
// Layout (every byte past the end reads as 0):
//   suite     low nibble 0-9 leaves out that suite, 10 the basic suite, else none;
//             bit 7 for the whole session, else for the faulted command only
//   command   the number of the faulted command, counted from 0
//   k         its failing call (0: none)
//   mode      bit 0 every later call fails too, bit 1 with another error
//   error     index into kErrors
//   answers   nine, each a length byte and that many bytes; 255 a long answer, 2^15 of
//             the next byte, 254 a function that throws, 253 no function
//   encoding  bit 0: answer bytes from 0x80 up become lone surrogates (not UTF-8)
//   then operations, an opcode byte each with its operands, see Run().
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../tests/Reliability.h"
#include "Host.h"
#include "ModuleData.h"
#include "Notchcraft.h"
#include "ScriptEngine.h"

namespace fuzzdriver {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t Word() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(Byte()) << (8 * i);
    return v;
  }
  int32_t Int32() {
    const uint32_t v = Word();
    int32_t out;
    std::memcpy(&out, &v, sizeof out);
    return out;
  }
  double Double() {
    uint64_t bits = Word();
    bits |= uint64_t(Word()) << 32;
    double out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
  }
  std::string Bytes(size_t n) {
    std::string out;
    while (n-- && !empty()) out += char(Byte());
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

constexpr A_Err kErrors[] = {
    PF_Err_INTERNAL_STRUCT_DAMAGED, PF_Err_OUT_OF_MEMORY, -1, PF_Err_BAD_CALLBACK_PARAM,
    PF_Err_INVALID_INDEX,           0x7fffffff,           1,  A_Err(-2147483647 - 1)};

// The controls the host supervises, and a few it never reports.
constexpr PF_ParamIndex kChanged[] = {2,  17, 40, 41, 43, 47,  48,  49, 50, 51, 52,  53,
                                      57, 58, 59, 62, 96, 103, 114, 1,  0,  -1, 115, 1000};

const double kBadValues[] = {0,
                             -1,
                             5,
                             2147483647.0,
                             2,
                             1,
                             3,
                             4,
                             -2147483648.0,
                             1e308,
                             -1e308,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             0.5};

// A JavaScript string literal holding text byte for byte; with surrogates, bytes from
// 0x80 up become lone surrogates, which the engine hands out as bytes that are not UTF-8.
inline std::string Literal(const std::string& text, bool surrogates) {
  if (!surrogates) return reliability::JsStringLiteral(text);
  static const char digits[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x80) {
      out += "\\ud8";
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += reliability::JsStringLiteral(std::string(1, char(c))).substr(1, std::string::npos);
      out.pop_back();
    }
  }
  return out + "\"";
}

class Driver {
 public:
  // Told of every violation; the fuzz target aborts, a test records a failure.
  std::function<void(const std::string&)> violation;
  // Whether to make sure the companion script loads (a replay can afford it).
  bool check_script = false;
  // Puts the module's process-wide values back, so that a command sent while a suite is
  // left out can first be sent with every suite from the same start (see Check). Null,
  // or not available (the Windows build), leaves that out.
  const ModuleData* module_data = nullptr;
  int commands = 0;

  void Run(standin::Host& host, const uint8_t* data, size_t size) {
    Reader in(data, size);
    const uint8_t suite = in.Byte();
    missing_index_ = suite & 15;
    whole_session_ = (suite & 0x80) != 0;
    fault_command_ = in.Byte();
    fault_k_ = in.Byte();
    fault_mode_ = in.Byte();
    fault_error_ = kErrors[in.Byte() % (sizeof kErrors / sizeof kErrors[0])];

    std::vector<std::string> texts(9);
    std::vector<int> kinds(9, 0);  // 0 text, 1 long answer, 2 throws, 3 no function
    for (int i = 0; i < 9; ++i) {
      const uint8_t length = in.Byte();
      if (length == 255) {
        kinds[size_t(i)] = 1;
        texts[size_t(i)] = std::string(1, char(in.Byte()));
      } else if (length >= 253) {
        kinds[size_t(i)] = length == 254 ? 2 : 3;
      } else {
        texts[size_t(i)] = in.Bytes(length);
      }
    }
    const bool surrogates = in.Byte() & 1;
    // Each of the nine functions is one of two bound to its answer: compiling nine
    // functions for every session cost more than all of the session's queries.
    std::string script =
        "function answer(value) { return value; }\nfunction thrown(value) { throw value; }\n";
    for (int i = 0; i < 9; ++i) {
      const std::string& name = reliability::ScriptFunctions()[size_t(i)];
      const std::string literal = Literal(texts[size_t(i)], surrogates);
      switch (kinds[size_t(i)]) {
        case 0:
          script += "var " + name + " = answer.bind(null, " + literal + ");\n";
          break;
        case 1:
          // Made once, when the script loads. At most 96 KiB of text (three bytes a lone
          // surrogate): under ASan every larger allocation is mapped afresh, and a session
          // of mebibyte answers cost more in page faults than in all its commands. The
          // plug-in reads either to its end alike; a mebibyte stays in the sweep.
          script += "var " + name + " = answer.bind(null, " +
                    reliability::Repeated(literal, 1L << 15) + ");\n";
          break;
        case 2:
          script += "var " + name + " = thrown.bind(null, " + literal + ");\n";
          break;
        default:
          break;
      }
    }
    std::string why;
    if (check_script && !standin::CheckScript(script, &why))
      violation("the companion script does not load: " + why);

    host.on_breach = [this](const std::string& what) { breaches_.push_back(what); };
    host.Load();
    Check(host, PF_Cmd_PARAMS_SETUP, "load", host.last_calls(), PF_Err_NONE, false, false,
          Reference());
    std::vector<standin::Instance*> instances = {&host.NewInstance(16, 8)};
    for (standin::Instance* instance : instances) instance->script = script;
    size_t current = 0;
    if (whole_session_) Arrange(host, true);

    // A query runs nine scripts, the dearest command: a few of them per session reach
    // every state the answers can leave.
    int queries = 0;
    for (int op = 0; op < 48 && !in.empty(); ++op) {
      standin::Instance& instance = *instances[current];
      const uint8_t opcode = in.Byte() % 13;
      switch (opcode) {
        case 0:
          if (++queries > 3) break;
          Send(host, PF_Cmd_SEQUENCE_SETUP, "sequence setup",
               [&] { return host.SequenceSetup(instance); });
          break;
        case 1:
          Send(host, PF_Cmd_UPDATE_PARAMS_UI, "update parameters UI",
               [&] { return host.UpdateParamsUI(instance); });
          break;
        case 2: {
          const uint8_t pick = in.Byte();
          const PF_ParamIndex index =
              pick < 230 ? kChanged[pick % (sizeof kChanged / sizeof kChanged[0])] : in.Int32();
          Send(host, PF_Cmd_USER_CHANGED_PARAM, "user changed " + std::to_string(index),
               [&] { return host.UserChangedParam(instance, index); });
          break;
        }
        case 3:
        case 4: {
          const PF_ParamIndex index = 1 + in.Byte() % (standin::kNumParams - 1);
          PF_ParamDef& def = instance.params[size_t(index)];
          if (opcode == 4) {
            reliability::SetValue(
                instance, index,
                kBadValues[in.Byte() % (sizeof kBadValues / sizeof kBadValues[0])]);
          } else if (def.param_type == PF_Param_FLOAT_SLIDER) {
            def.u.fs_d.value = in.Double();
          } else if (def.param_type == PF_Param_COLOR) {
            const uint32_t v = in.Word();
            def.u.cd.value = {A_u_char(v), A_u_char(v >> 8), A_u_char(v >> 16), A_u_char(v >> 24)};
          } else {
            reliability::SetValue(instance, index, double(in.Int32()));
          }
          break;
        }
        case 5:
          Send(host, PF_Cmd_RENDER, "render", [&] { return host.Render(instance); });
          break;
        case 6:
          // As the host does, a frame whose pre-render failed is not rendered.
          if (Send(host, PF_Cmd_SMART_PRE_RENDER, "smart pre-render",
                   [&] { return host.SmartPreRender(instance); }) == PF_Err_NONE)
            Send(host, PF_Cmd_SMART_RENDER, "smart render",
                 [&] { return host.SmartRender(instance); });
          break;
        case 7:
          Send(host, PF_Cmd_ABOUT, "about", [&] { return host.About(&instance); });
          break;
        case 8: {
          // A raw code is checked, and counted among the queries, as the command it is.
          const PF_Cmd cmd = in.Int32();
          // These three carry an extra record the host always provides.
          if (cmd == PF_Cmd_USER_CHANGED_PARAM || cmd == PF_Cmd_SMART_PRE_RENDER ||
              cmd == PF_Cmd_SMART_RENDER)
            break;
          if (cmd == PF_Cmd_SEQUENCE_SETUP && ++queries > 3) break;
          Send(host, cmd, "command " + std::to_string(cmd),
               [&] { return host.Send(cmd, &instance); });
          break;
        }
        case 9:
          if (instances.size() < 4) {
            instances.push_back(&host.NewInstance((in.Byte() & 1) ? 0 : 16, 8));
            instances.back()->script = script;
          }
          break;
        case 10:
          current = in.Byte() % instances.size();
          break;
        case 11:
          host.appl_id = host.appl_id == 0x50724D72 ? 0x46585443 : 0x50724D72;  // 'PrMr', 'FXTC'
          break;
        default:
          Send(host, PF_Cmd_PARAMS_SETUP, "parameter setup", [&] { return host.ParamsSetup(); });
          break;
      }
    }
    host.on_breach = nullptr;
  }

 private:
  const reliability::SuiteInfo* Missing() const {
    return missing_index_ < reliability::Suites().size() ? &reliability::Suites()[missing_index_]
                                                         : nullptr;
  }

  void Arrange(standin::Host& host, bool on) {
    if (const reliability::SuiteInfo* suite = Missing()) {
      if (on)
        host.LeaveOutSuite(suite->name, suite->version);
      else
        host.RestoreSuites();
    }
    if (missing_index_ == 10) host.null_basic_suite = on;
  }

  // A call as a message shows it: its line, or where the host keeps none, name and result.
  static std::string Shown(const standin::Call& call) {
    return call.line.empty() ? call.name + " -> " + std::to_string(call.result) : call.line;
  }

  void ArmFaults(standin::Host& host) {
    if (!fault_k_) return;
    const bool other = (fault_mode_ & 2) != 0;
    host.FailNth(fault_k_, fault_error_, (fault_mode_ & 1) && !other);
    if ((fault_mode_ & 1) && other)
      host.FailNth(fault_k_ + 1, PF_Err_INTERNAL_STRUCT_DAMAGED, true);
  }

  // A command sent with every suite and no failing call, from the state the command found:
  // what it does, and whether and where it first calls a function of the suite left out.
  // (A failing call could end it before that use.)
  struct Reference {
    bool made = false;
    bool uses = true;
    size_t first_use = 0;
    PF_Err result = PF_Err_NONE;
    std::vector<standin::Call> calls;
  };

  // What a command may change in an instance besides its panel, kept to put it back.
  struct InstanceState {
    std::map<PF_ParamIndex, AEGP_ColorVal> stream_colors;
    std::vector<standin::UndoGroup> undo;
    decltype(standin::Instance::frames) frames;
  };

  template <typename Command>
  PF_Err Send(standin::Host& host, PF_Cmd cmd, const std::string& what, Command command) {
    const bool faulted = commands == fault_command_;
    const bool missing = whole_session_ || faulted;
    const auto& instances = host.instances();
    panels_.resize(instances.size());
    for (size_t i = 0; i < instances.size(); ++i) {
      panels_[i].params = instances[i]->params;
      panels_[i].hidden = instances[i]->hidden;
    }
    Reference reference;
    if (missing) reference = SendWithEverySuite(host, cmd, what, command);
    if (faulted) {
      ArmFaults(host);
      if (!whole_session_) Arrange(host, true);
    }
    const PF_Err result = command();
    commands++;
    if (faulted && !whole_session_) Arrange(host, false);
    host.ClearFaults();
    Check(host, cmd, what, host.last_calls(), result, missing, faulted && fault_k_, reference);
    for (size_t i = 0; i < panels_.size(); ++i) Compare(cmd, what, panels_[i], *instances[i]);
    return result;
  }

  // Sends the command with every suite, checks it as any command, then puts back what it
  // changed: the module's process-wide values, the instances (their panels from panels_)
  // and the output record, and what parameter setup registered. Without a way to put the
  // module back, no reference is made.
  template <typename Command>
  Reference SendWithEverySuite(standin::Host& host, PF_Cmd cmd, const std::string& what,
                               Command& command) {
    Reference reference;
    if (!Missing() || !module_data || !module_data->available()) return reference;
    module_data->Save(saved_module_);
    std::vector<InstanceState> saved;
    saved.reserve(host.instances().size());
    for (const auto& instance : host.instances())
      saved.push_back({instance->stream_colors, instance->undo, instance->frames});
    const PF_OutData out_data = host.out_data;
    std::vector<PF_ParamDef> registered;
    if (cmd == PF_Cmd_PARAMS_SETUP) registered = host.registered;

    if (whole_session_) Arrange(host, false);
    reference.result = command();
    reference.made = true;
    const std::vector<standin::Call>& calls = host.last_calls();
    reference.first_use = reliability::FirstUse(*Missing(), calls);
    reference.uses = reference.first_use < calls.size();
    reference.calls = calls;
    host.ClearFaults();
    Check(host, cmd, what + " with every suite", calls, reference.result, false, false,
          Reference());
    if (whole_session_) Arrange(host, true);

    module_data->Restore(saved_module_);
    for (size_t i = 0; i < saved.size(); ++i) {
      standin::Instance& instance = *host.instances()[i];
      instance.params = panels_[i].params;
      instance.hidden = panels_[i].hidden;
      instance.stream_colors = std::move(saved[i].stream_colors);
      instance.undo = std::move(saved[i].undo);
      instance.frames = std::move(saved[i].frames);
    }
    host.out_data = out_data;
    if (cmd == PF_Cmd_PARAMS_SETUP) host.registered = std::move(registered);
    return reference;
  }

  // The panel as a command found it: what no command may do to it is to show a control
  // other than the three pointer sizes, show a hidden row, touch a flag other than the
  // disabled bit, or (for an update-parameters-UI command) change a value.
  struct Panel {
    std::array<PF_ParamDef, standin::kNumParams> params;
    std::array<bool, standin::kNumParams> hidden;
  };

  void Compare(PF_Cmd cmd, const std::string& what, const Panel& before,
               const standin::Instance& after) {
    auto where = [&] { return what + ", instance " + std::to_string(after.id); };
    const bool panel = cmd == PF_Cmd_UPDATE_PARAMS_UI;
    for (int i = 1; i < standin::kNumParams; ++i) {
      const PF_ParamDef& a = before.params[size_t(i)];
      const PF_ParamDef& b = after.params[size_t(i)];
      const bool pointer_size = i >= NOTCHCRAFT_POINTER_SIZE && i <= NOTCHCRAFT_POINTER_SIZE_Y;
      if (before.hidden[size_t(i)] && !after.hidden[size_t(i)] && !pointer_size)
        violation(where() + ": showed " + std::to_string(i));
      if ((a.ui_flags & ~PF_PUI_DISABLED) != (b.ui_flags & ~PF_PUI_DISABLED))
        violation(where() + ": ui_flags of " + std::to_string(i) + " beyond the disabled bit");
      if (panel && !reliability::SameValue(a, b))
        violation(where() + ": changed the value of " + std::to_string(i));
    }
  }

  // The manners held (the host itself takes no handle for a breach that only a suite it
  // left out could give back), the result is the first failed call's error, only releases
  // follow a failure, and no function of a missing suite was called. A missing suite may
  // end the command with 516 where the command uses it: where its run with every suite
  // calls a function of it (without such a run, anywhere). Unless a call of it was made to
  // fail, the command then makes that run's calls up to that first call and only releases
  // after it, and ends with 516; otherwise it runs as with every suite. Without the basic
  // suite, a command whose handler makes a suite handler ends with 516 before any call.
  void Check(const standin::Host& host, PF_Cmd cmd, const std::string& what,
             const std::vector<standin::Call>& calls, PF_Err result, bool missing, bool failing,
             const Reference& reference) {
    const reliability::SuiteInfo* suite = missing ? Missing() : nullptr;
    const bool no_basic_suite = missing && missing_index_ == 10;
    const bool handler = reliability::MakesSuiteHandler(cmd, host.appl_id);
    const bool uses = suite && (!reference.made || reference.uses);
    for (const std::string& breach : breaches_) violation(what + ": manners: " + breach);
    breaches_.clear();
    if (no_basic_suite && handler) {
      if (result != PF_Err_BAD_CALLBACK_PARAM || !calls.empty())
        violation(what + ": result " + std::to_string(result) + " after " +
                  std::to_string(calls.size()) + " calls without a basic suite, not 516 at once");
      return;
    }
    size_t first_failed = calls.size();
    for (size_t i = 0; i < calls.size() && first_failed == calls.size(); ++i)
      if (calls[i].result != PF_Err_NONE && calls[i].number > 0) first_failed = i;
    const PF_Err expected = first_failed < calls.size() ? calls[first_failed].result : PF_Err_NONE;
    if (result != expected && !(uses && result == PF_Err_BAD_CALLBACK_PARAM))
      violation(what + ": result " + std::to_string(result) + ", expected " +
                std::to_string(expected));
    for (size_t i = first_failed + 1; i < calls.size(); ++i)
      if (!reliability::IsRelease(calls[i].name))
        violation(what + ": " + Shown(calls[i]) + " after " + Shown(calls[first_failed]));
    if (suite)
      for (const standin::Call& call : calls)
        if (reliability::CarriedBy(*suite, call.name))
          violation(what + ": " + Shown(call) + " of a suite the host left out");
    if (suite && reference.made && uses && !failing) {
      size_t same = 0;
      while (same < calls.size() && same < reference.first_use &&
             calls[same].name == reference.calls[same].name)
        same++;
      if (result != PF_Err_BAD_CALLBACK_PARAM || same < reference.first_use)
        violation(what + ": result " + std::to_string(result) + " after " + std::to_string(same) +
                  " of the " + std::to_string(reference.first_use) +
                  " calls made with every suite before its first use, not 516 there");
      for (size_t i = same; i < calls.size(); ++i)
        if (!reliability::IsRelease(calls[i].name))
          violation(what + ": " + Shown(calls[i]) + " after the first use of a suite left out");
    }
    if (suite && reference.made && !uses && !failing &&
        (result != reference.result || !reliability::SameCalls(calls, reference.calls)))
      violation(what + ": " + std::to_string(calls.size()) + " calls and result " +
                std::to_string(result) + " without a suite it does not use, " +
                std::to_string(reference.calls.size()) + " and " +
                std::to_string(reference.result) + " with every suite");
  }

  size_t missing_index_ = 15;
  bool whole_session_ = false;
  int fault_command_ = -1;
  int fault_k_ = 0;
  int fault_mode_ = 0;
  A_Err fault_error_ = 0;
  std::vector<std::string> breaches_;
  std::vector<Panel> panels_;
  std::vector<uint8_t> saved_module_;
};

}  // namespace fuzzdriver
