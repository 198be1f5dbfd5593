// The commands whose allocations the tests count and whose cost the benchmarks measure.
// Each case readies a loaded host and an instance of its own, then sends one command.
#pragma once

#include <functional>
#include <vector>

#include "Host.h"
#include "Notchcraft.h"

namespace standin {

// A companion script with a non-zero answer for most of the nine questions.
inline const char* const kCompanionScript =
    "function GETrulerType() { return 1; }\n"
    "function GETsides() { return 2; }\n"
    "function GETbaseline() { return 0; }\n"
    "function GETshapeOfDivisions() { return 1; }\n"
    "function GETtypeOfDivisions() { return 2; }\n"
    "function GETenableNumbers() { return 1; }\n"
    "function GETenableTracking() { return 0; }\n"
    "function GETenablePrefix() { return 1; }\n"
    "function GETenableSuffix() { return 0; }\n";

struct CommandCase {
  typedef std::function<void(Host&, Instance&)> Step;
  const char* name;
  Step once;    // after the instance is made, or empty
  Step before;  // before every command, outside what is measured, or empty
  std::function<PF_Err(Host&, Instance&)> command;

  void Before(Host& host, Instance& instance) const {
    if (before) before(host, instance);
  }
};

inline const std::vector<CommandCase>& CommandCases() {
  using C = CommandCase;
  const C::Step nothing;
  auto set_value = [](PF_ParamIndex index, A_long value) -> C::Step {
    return [index, value](Host&, Instance& instance) {
      instance.params[size_t(index)].u.bd.value = value;
    };
  };
  auto changed = [](PF_ParamIndex index) {
    return
        [index](Host& host, Instance& instance) { return host.UserChangedParam(instance, index); };
  };
  static const std::vector<C> cases = {
      {"about", nothing, nothing, [](Host& h, Instance& i) { return h.About(&i); }},
      {"global setup", nothing, nothing, [](Host& h, Instance&) { return h.GlobalSetup(); }},
      {"parameter setup", nothing, nothing, [](Host& h, Instance&) { return h.ParamsSetup(); }},
      {"sequence setup", nothing, nothing, [](Host& h, Instance& i) { return h.SequenceSetup(i); }},
      {"update UI, fresh answers", nothing, [](Host& h, Instance& i) { h.SequenceSetup(i); },
       [](Host& h, Instance& i) { return h.UpdateParamsUI(i); }},
      {"update UI, no fresh answers",
       [](Host& h, Instance& i) {
         h.SequenceSetup(i);
         h.UpdateParamsUI(i);
       },
       nothing, [](Host& h, Instance& i) { return h.UpdateParamsUI(i); }},
      {"changed 2, auto gap on", nothing, set_value(NOTCHCRAFT_AUTO_GAP, 1),
       changed(NOTCHCRAFT_AUTO_GAP)},
      {"changed 2, auto gap off", nothing, set_value(NOTCHCRAFT_AUTO_GAP, 0),
       changed(NOTCHCRAFT_AUTO_GAP)},
      {"changed 40, randomize", nothing, nothing, changed(NOTCHCRAFT_RANDOMIZE_COLORS)},
      {"changed 41, reset colours", nothing, nothing, changed(NOTCHCRAFT_RESET_COLORS)},
      {"changed 59, shape", set_value(NOTCHCRAFT_POINTER_SHAPE, 2), nothing,
       changed(NOTCHCRAFT_POINTER_SHAPE)},
      {"changed 103, stored defaults in", nothing, nothing, changed(NOTCHCRAFT_RESET_TRIGGERED)},
      {"changed 114, stored defaults out", nothing, nothing,
       changed(NOTCHCRAFT_DEFAULT_TEXT_DISTANCE)},
      {"changed 17, no own action", nothing, nothing, changed(NOTCHCRAFT_TEXT_ROTATION_FOLLOW)},
      {"render", nothing, nothing, [](Host& h, Instance& i) { return h.Render(i); }},
      {"smart pre-render", nothing, nothing,
       [](Host& h, Instance& i) { return h.SmartPreRender(i); }},
      {"smart render", nothing, [](Host& h, Instance& i) { h.SmartPreRender(i); },
       [](Host& h, Instance& i) { return h.SmartRender(i); }},
  };
  return cases;
}

// Makes the case's instance on a loaded host and readies it for the first command.
inline Instance& ReadyInstance(Host& host, const CommandCase& c) {
  Instance& instance = host.NewInstance();
  instance.script = kCompanionScript;
  if (c.once) c.once(host, instance);
  return instance;
}

}  // namespace standin
