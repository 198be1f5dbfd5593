// The effect-controls panel of one instance as text, as a user would see it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Host.h"

namespace standin {

// The panel of one instance: a tree by group nesting with each control's label and value,
// of the registered controls (the count the plug-in registered in the last parameter
// setup); the records past them are the host's blanks, no control of the plug-in's.
// Hidden controls (stream hidden or invisible) are left out, or marked when all is set;
// disabled ones are marked.
std::string PanelText(const Instance& instance, size_t registered, bool all);

// A control's label, as its record holds it.
std::string Label(const PF_ParamDef& def);

// A pop-up's choices, as many as it says it has.
std::vector<std::string> Choices(const PF_PopupDef& popup);

}  // namespace standin
