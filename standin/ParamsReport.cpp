/*
 * Turns parameter definitions into tab-separated text, with fixed columns first and then
 * name=value columns that depend on the parameter type. ParamsReport builds a fresh Line for each
 * record, fills the fixed columns and passes that Line on to ValueBlock for the rest. Text taken
 * from a record is escaped on the way, so a tab or line break inside it cannot shift the columns.
 * Nothing is kept between calls, and the small formatters can be used without the report.
 */
#include "ParamsReport.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "Host.h"

namespace standin {

namespace {

// Null tells ParamsReport to print the number of a type not listed here.
const char* TypeName(PF_ParamType type) {
  switch (type) {
    case PF_Param_LAYER:
      return "PF_Param_LAYER";
    case PF_Param_SLIDER:
      return "PF_Param_SLIDER";
    case PF_Param_FIX_SLIDER:
      return "PF_Param_FIX_SLIDER";
    case PF_Param_ANGLE:
      return "PF_Param_ANGLE";
    case PF_Param_CHECKBOX:
      return "PF_Param_CHECKBOX";
    case PF_Param_COLOR:
      return "PF_Param_COLOR";
    case PF_Param_POINT:
      return "PF_Param_POINT";
    case PF_Param_POPUP:
      return "PF_Param_POPUP";
    case PF_Param_FLOAT_SLIDER:
      return "PF_Param_FLOAT_SLIDER";
    case PF_Param_GROUP_START:
      return "PF_Param_GROUP_START";
    case PF_Param_GROUP_END:
      return "PF_Param_GROUP_END";
    case PF_Param_BUTTON:
      return "PF_Param_BUTTON";
    default:
      return nullptr;
  }
}

// Tabs and line breaks would split the line, so text fields escape them.
std::string Escaped(const char* text, size_t max_length) {
  std::string out;
  // Stops at the terminator or at max_length, so a fixed array without a terminator is not read
  // past its end.
  for (size_t i = 0; i < max_length && text[i]; ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters
    // below. As unsigned they pass through, which leaves UTF-8 text intact.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The backslash is escaped too, so a backslash followed by "t" in the text stays distinct from
    // an escaped tab.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out;
}

// The texts a record points to are static in the loaded plug-in.
std::string PointedText(const A_char* text) {
  return text ? Escaped(text, std::strlen(text)) : "(null)";
}

class Line {
 public:
  // The tab goes in front of each column, so the caller must put the first column, the index,
  // before text().
  template <typename Text>
  void Column(const Text& text) {
    text_ += '\t';
    text_ += text;
  }
  void Field(const char* name, const std::string& value) {
    Column(std::string(name) + "=" + value);
  }
  void Field(const char* name, long long value) { Field(name, std::to_string(value)); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// One field=value column for each field of the value block that registration fills.
void ValueBlock(const PF_ParamDef& def, Line& line) {
  switch (def.param_type) {
    case PF_Param_FLOAT_SLIDER: {
      const PF_FloatSliderDef& fs = def.u.fs_d;
      // The limits are floats but value is a double, so each uses the formatter of its own width.
      // Printed as a double, 0.1f would read 0.10000000149011612.
      line.Field("valid_min", FormatFloat(fs.valid_min));
      line.Field("valid_max", FormatFloat(fs.valid_max));
      line.Field("slider_min", FormatFloat(fs.slider_min));
      line.Field("slider_max", FormatFloat(fs.slider_max));
      line.Field("value", FormatDouble(fs.value));
      line.Field("dephault", FormatFloat(fs.dephault));
      line.Field("precision", fs.precision);
      line.Field("display_flags", fs.display_flags);
      line.Field("fs_flags", fs.fs_flags);
      line.Field("curve_tolerance", FormatFloat(fs.curve_tolerance));
      break;
    }
    case PF_Param_SLIDER: {
      const PF_SliderDef& sd = def.u.sd;
      line.Field("valid_min", sd.valid_min);
      line.Field("valid_max", sd.valid_max);
      line.Field("slider_min", sd.slider_min);
      line.Field("slider_max", sd.slider_max);
      line.Field("value", sd.value);
      line.Field("dephault", sd.dephault);
      // These two strings are arrays inside the record, so their size is the bound, unlike the
      // pointed-to texts that rely on a terminator.
      line.Field("value_str", Escaped(sd.value_str, sizeof sd.value_str));
      line.Field("value_desc", Escaped(sd.value_desc, sizeof sd.value_desc));
      break;
    }
    case PF_Param_ANGLE:
      // The raw fixed-point number is given, not degrees: 90 degrees appears as 5898240.
      line.Field("value", def.u.ad.value);
      line.Field("dephault", def.u.ad.dephault);
      break;
    case PF_Param_CHECKBOX:
      line.Field("value", def.u.bd.value);
      line.Field("dephault", def.u.bd.dephault);
      line.Field("nameptr", PointedText(def.u.bd.u.nameptr));
      break;
    case PF_Param_COLOR:
      line.Field("value", FormatPixel(def.u.cd.value));
      line.Field("dephault", FormatPixel(def.u.cd.dephault));
      break;
    case PF_Param_POPUP:
      line.Field("num_choices", def.u.pd.num_choices);
      line.Field("dephault", def.u.pd.dephault);
      line.Field("value", def.u.pd.value);
      line.Field("namesptr", PointedText(def.u.pd.u.namesptr));
      break;
    case PF_Param_BUTTON:
      line.Field("namesptr", PointedText(def.u.button_d.u.namesptr));
      line.Field("value", def.u.button_d.value);
      break;
    default:  // group starts and ends have no value block
      break;
  }
}

}  // namespace

std::string Flags(A_long value) {
  if (value == 0) return "0";
  char buf[16];
  // The cast matches %X and shows a negative word by its bits, so -1 gives 0xFFFFFFFF.
  std::snprintf(buf, sizeof buf, "0x%X", unsigned(value));
  return buf;
}

std::string FormatPixel(const PF_Pixel& pixel) {
  return std::to_string(pixel.alpha) + "," + std::to_string(pixel.red) + "," +
         std::to_string(pixel.green) + "," + std::to_string(pixel.blue);
}

std::string FormatFloat(float value) {
  char buf[32];
  // to_chars writes no terminator, so the string is built from the range up to result.ptr.
  auto result = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, result.ptr);
}

std::string ParamsReport(const std::vector<PF_ParamDef>& registered) {
  std::string out = "index\tdisk_id\tparam_type\tname\tflags\tui_flags\n";
  for (size_t i = 0; i < registered.size(); ++i) {
    const PF_ParamDef& def = registered[i];
    Line line;
    line.Column(std::to_string(def.uu.id));
    const char* type = TypeName(def.param_type);
    line.Column(type ? std::string(type) : std::to_string(def.param_type));
    line.Column(Escaped(def.name, sizeof def.name));
    line.Column(Flags(def.flags));
    line.Column(Flags(def.ui_flags));
    ValueBlock(def, line);
    // Numbering starts at 1, matching the number AddParam gives a definition when it is
    // registered.
    out += std::to_string(i + 1) + line.text() + "\n";
  }
  return out;
}

}  // namespace standin
