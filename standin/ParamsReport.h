// The registered parameter set as tab-separated text.
#pragma once

#include <string>
#include <vector>

#include "AE_Effect.h"

namespace standin {

// A header line, then one line per definition in registration order.
std::string ParamsReport(const std::vector<PF_ParamDef>& registered);

// Shortest text that reads back as the same float (not the same double).
std::string FormatFloat(float value);

// Flag words in hexadecimal ("0" for none), as the report gives them.
std::string Flags(A_long value);

// A colour as "alpha,red,green,blue".
std::string FormatPixel(const PF_Pixel& pixel);

}  // namespace standin
