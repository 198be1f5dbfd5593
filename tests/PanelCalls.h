// What the panel handler sends the host: expected call lines, numbered as the stand-in host
// numbers its handles within one command, and the panel state it works from.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "Host.h"
#include "Notchcraft.h"

namespace panel {

inline std::vector<PF_ParamIndex> Range(PF_ParamIndex first, PF_ParamIndex last) {
  std::vector<PF_ParamIndex> indices;
  for (PF_ParamIndex i = first; i <= last; ++i) indices.push_back(i);
  return indices;
}

// Concatenates runs of indices.
inline std::vector<PF_ParamIndex> Join(std::initializer_list<std::vector<PF_ParamIndex>> parts) {
  std::vector<PF_ParamIndex> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class Calls {
 public:
  explicit Calls(int instance_id = 1) : instance_("I" + std::to_string(instance_id)) {}

  Calls& Update(PF_ParamIndex index, A_Err result = PF_Err_NONE) {
    return Line("PF_UpdateParamUI(" + instance_ + ", " + std::to_string(index) + ") -> " +
                std::to_string(result));
  }
  Calls& Updates(const std::vector<PF_ParamIndex>& indices) {
    for (PF_ParamIndex i : indices) Update(i);
    return *this;
  }

  // The parts of one stream step; a failed get makes no handle and takes no number.
  std::string GetEffect(A_Err result = PF_Err_NONE) {
    const std::string name = result ? "" : "E" + std::to_string(++effects_);
    Line("AEGP_GetNewEffectForEffect(0, " + instance_ + ") -> " + std::to_string(result) +
         (result ? "" : " " + name));
    return name;
  }
  std::string GetStream(const std::string& effect, PF_ParamIndex index,
                        A_Err result = PF_Err_NONE) {
    const std::string name = result ? "" : "S" + std::to_string(++streams_);
    Line("AEGP_GetNewEffectStreamByIndex(0, " + effect + ", " + std::to_string(index) + ") -> " +
         std::to_string(result) + (result ? "" : " " + name));
    return name;
  }
  Calls& SetHidden(const std::string& stream, bool hide, A_Err result = PF_Err_NONE) {
    return Line("AEGP_SetDynamicStreamFlag(" + stream + ", HIDDEN, 0, " +
                std::to_string(int(hide)) + ") -> " + std::to_string(result));
  }
  Calls& DisposeStream(const std::string& stream, A_Err result = PF_Err_NONE) {
    return Line("AEGP_DisposeStream(" + stream + ") -> " + std::to_string(result));
  }
  Calls& DisposeEffect(const std::string& effect, A_Err result = PF_Err_NONE) {
    return Line("AEGP_DisposeEffect(" + effect + ") -> " + std::to_string(result));
  }

  // One complete stream step with no failure.
  Calls& Stream(PF_ParamIndex index, bool hide) {
    const std::string effect = GetEffect();
    const std::string stream = GetStream(effect, index);
    SetHidden(stream, hide);
    DisposeStream(stream);
    return DisposeEffect(effect);
  }
  Calls& Hides(const std::vector<PF_ParamIndex>& indices) {
    for (PF_ParamIndex i : indices) Stream(i, true);
    return *this;
  }
  Calls& PointerSize(A_long shape) {
    const bool line = shape == 3;
    Stream(NOTCHCRAFT_POINTER_SIZE, line);
    Stream(NOTCHCRAFT_POINTER_SIZE_X, !line);
    return Stream(NOTCHCRAFT_POINTER_SIZE_Y, !line);
  }

  // Starts the handle numbers after count earlier stream steps of the command.
  Calls& SkipHandles(int count) {
    effects_ += count;
    streams_ += count;
    return *this;
  }

  Calls& Line(const std::string& line) {
    lines.push_back(line);
    return *this;
  }

  std::vector<std::string> lines;

 private:
  std::string instance_;
  int effects_ = 0;
  int streams_ = 0;
};

// The six values the enabling rules read.
struct PanelState {
  A_long auto_gap, wiggle, pointer, secondary, link, shape;
};

inline void Apply(standin::Instance& instance, const PanelState& state) {
  instance.params[NOTCHCRAFT_AUTO_GAP].u.bd.value = state.auto_gap;
  instance.params[NOTCHCRAFT_WIGGLE_ENABLE].u.bd.value = state.wiggle;
  instance.params[NOTCHCRAFT_POINTER_ENABLE].u.bd.value = state.pointer;
  instance.params[NOTCHCRAFT_SECONDARY_ENABLE].u.bd.value = state.secondary;
  instance.params[NOTCHCRAFT_SECONDARY_LINK_TO_POINTER_COMPLETION].u.bd.value = state.link;
  instance.params[NOTCHCRAFT_POINTER_SHAPE].u.pd.value = state.shape;
}

inline bool Disabled(const standin::Instance& instance, PF_ParamIndex index) {
  return (instance.params[size_t(index)].ui_flags & PF_PUI_DISABLED) != 0;
}

// Auto gap off, wiggle off, pointer on, secondary colour on, link off, "Triangle".
constexpr PanelState kPointerOn = {0, 0, 1, 1, 0, 1};

// The 50 update requests that kPointerOn gives, in order.
inline std::vector<PF_ParamIndex> PointerOnRequests() {
  return Join({{NOTCHCRAFT_GAP, NOTCHCRAFT_POINTER_COMPLETION},
               Range(NOTCHCRAFT_POINTER_LOCK_IN_PLACE, NOTCHCRAFT_EFFECTOR_DISTANCE_RANGE_FALLOFF),
               Range(NOTCHCRAFT_EFFECTOR_SCALE_GROUP, NOTCHCRAFT_EFFECTOR_SCALE_RANGE_FALLOFF),
               Range(NOTCHCRAFT_EFFECTOR_COLOR_GROUP, NOTCHCRAFT_EFFECTOR_COLOR_RANGE_FALLOFF),
               Range(NOTCHCRAFT_EFFECTOR_OPACITY_GROUP, NOTCHCRAFT_EFFECTOR_OPACITY_RANGE_FALLOFF),
               {NOTCHCRAFT_SECONDARY_COLOR_START, NOTCHCRAFT_SECONDARY_COLOR_END,
                NOTCHCRAFT_SECONDARY_LINK_TO_POINTER_COMPLETION, NOTCHCRAFT_SECONDARY_OFFSET},
               Range(NOTCHCRAFT_SECONDARY_AFFECT_MAIN, NOTCHCRAFT_SECONDARY_AFFECT_EIGHTH)});
}

}  // namespace panel
