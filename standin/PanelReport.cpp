// The effect-controls panel as text: groups, labels, values, hidden and disabled controls.
#include "PanelReport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace standin {

namespace {

// The format must take an int for the "*" and then a double, in that order. Text beyond 63
// characters is cut.
std::string Printed(const char* format, double value, int precision) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, precision, value);
  return buffer;
}

std::string ShownValue(const PF_ParamDef& def) {
  switch (def.param_type) {
    case PF_Param_FLOAT_SLIDER:
      return Printed("%.*f", def.u.fs_d.value, def.u.fs_d.precision) +
             (def.u.fs_d.display_flags & PF_ValueDisplayFlag_PERCENT ? "%" : "");
    case PF_Param_SLIDER:
      return std::to_string(def.u.sd.value);
    case PF_Param_ANGLE:
      // Angles are 16.16 fixed point, 65536 to the degree: 2949120 / 65536.0 prints as 45.0. The
      // two bytes added are the degree sign in UTF-8.
      return Printed("%.*f", def.u.ad.value / 65536.0, 1) + "\xC2\xB0";
    case PF_Param_CHECKBOX: {
      const std::string text = def.u.bd.u.nameptr ? def.u.bd.u.nameptr : "";
      return std::string(def.u.bd.value ? "on" : "off") + (text.empty() ? "" : "  " + text);
    }
    case PF_Param_COLOR: {
      const PF_Pixel& c = def.u.cd.value;
      return "RGB " + std::to_string(c.red) + ", " + std::to_string(c.green) + ", " +
             std::to_string(c.blue);
    }
    case PF_Param_POPUP: {
      const std::vector<std::string> choices = Choices(def.u.pd);
      const A_long value = def.u.pd.value;
      // Pop-up values count from 1, so value 2 picks choices[1]. Zero, negatives and values past
      // the end fall through to the numbered text.
      if (value >= 1 && value <= A_long(choices.size())) return choices[size_t(value - 1)];
      return "(choice " + std::to_string(value) + ")";
    }
    case PF_Param_BUTTON:
      return std::string("[") + (def.u.button_d.u.namesptr ? def.u.button_d.u.namesptr : "") + "]";
    case PF_Param_GROUP_START:
      return "";
    default:
      return "(type " + std::to_string(def.param_type) + ")";
  }
}

std::string Indent(size_t depth) { return std::string(2 * depth, ' '); }

}  // namespace

std::string PanelText(const Instance& instance, size_t registered, bool all) {
  struct Line {
    size_t depth;
    std::string label, value;
    bool hidden, disabled;
  };
  std::vector<Line> lines;
  // Whether each open group is hidden: a hidden group hides all it holds.
  std::vector<bool> groups;
  // Record 0 is skipped, hence the + 1: with 5 registered, i runs from 1 to 5. The minimum keeps
  // the loop inside params.
  const size_t rows = std::min(registered + 1, instance.params.size());
  for (size_t i = 1; i < rows; ++i) {
    const PF_ParamDef& def = instance.params[i];
    if (def.param_type == PF_Param_GROUP_END) {
      // A group end with no open group is ignored, since pop_back on an empty vector is undefined.
      if (!groups.empty()) groups.pop_back();
      continue;
    }
    // Looking at the innermost group is enough, because the flag pushed for it already includes
    // what it inherited.
    const bool inside_hidden = !groups.empty() && groups.back();
    const bool hidden = inside_hidden || instance.hidden[i] || (def.ui_flags & PF_PUI_INVISIBLE);
    // Depth is taken before the push, so a group's heading lines up with its siblings and its
    // contents go one level deeper.
    const size_t depth = groups.size();
    if (def.param_type == PF_Param_GROUP_START) groups.push_back(hidden);
    // This has to follow the push: a hidden group that was skipped earlier would leave its end to
    // close the outer group.
    if (hidden && !all) continue;
    lines.push_back(
        {depth, Label(def), ShownValue(def), hidden, (def.ui_flags & PF_PUI_DISABLED) != 0});
  }
  size_t column = 0;
  for (const Line& line : lines) column = std::max(column, 2 * line.depth + line.label.size());
  std::string text;
  for (const Line& line : lines) {
    std::string row = Indent(line.depth) + line.label;
    // Values start two spaces after the widest indented label. With column 10 and a row of 6
    // characters, 6 spaces are added. column is at least row.size() here, so the subtraction
    // cannot wrap.
    if (!line.value.empty()) row += std::string(column + 2 - row.size(), ' ') + line.value;
    if (line.disabled) row += "  [disabled]";
    if (line.hidden) row += "  [hidden]";
    text += row + "\n";
  }
  return text;
}

std::string Label(const PF_ParamDef& def) {
  // A name that fills the whole array has no terminator, so the length is bounded by the array.
  return std::string(def.name, strnlen(def.name, sizeof def.name));
}

std::vector<std::string> Choices(const PF_PopupDef& popup) {
  std::vector<std::string> choices;
  if (popup.u.namesptr) {
    std::stringstream stream(popup.u.namesptr);
    for (std::string choice; std::getline(stream, choice, '|');) choices.push_back(choice);
  }
  // The count in the record wins over the text: "A|B" with num_choices 3 gives "A", "B" and "",
  // and with 1 just "A". A negative count gives an empty list.
  choices.resize(size_t(std::max<A_short>(popup.num_choices, 0)));
  return choices;
}

}  // namespace standin
