// Every value of every row of the parameter set, against tests/fixtures/parameter_values.tsv:
// flags, UI flags and the definition of each row's type, on the deliverable this build is.
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Fixture.h"
#include "Notchcraft.h"
#include "ParamsReport.h"

namespace {

constexpr int kRows = NOTCHCRAFT_NUM_PARAMS - 1;

#ifdef _WIN32
const char kDeliverable[] = "windows";
#else
const char kDeliverable[] = "macos";
#endif

std::string Label(const PF_ParamDef& def) {
  return std::string(def.name, strnlen(def.name, sizeof def.name));
}

// The clauses that each type's definition must give, those it may give, and the type's word.
struct TypeClauses {
  const char* word;
  std::set<std::string> must, may;
};
const std::map<PF_ParamType, TypeClauses> kClausesOfType = {
    {PF_Param_FLOAT_SLIDER,
     {"float slider", {"valid", "slider", "default", "precision"}, {"percent", "value"}}},
    {PF_Param_SLIDER, {"slider", {"valid", "slider", "default"}, {}}},
    {PF_Param_ANGLE, {"angle", {"default"}, {}}},
    {PF_Param_CHECKBOX, {"check box", {"default", "text"}, {}}},
    {PF_Param_COLOR, {"colour", {}, {"white", "red"}}},
    {PF_Param_POPUP, {"pop-up", {"choices", "default"}, {}}},
    {PF_Param_BUTTON, {"button", {"button text"}, {}}},
    {PF_Param_GROUP_START, {"group start", {"holds"}, {}}},
    {PF_Param_GROUP_END, {"group end", {"closes"}, {}}},
};

// One row's registered fields against its line of the table: each difference names the row,
// the field and both values. A table value is read into the field's own type first, so that
// only the value counts, not how the table spells it.
class RowComparison {
 public:
  RowComparison(PF_ParamIndex index, const PF_ParamDef& def)
      : row_("index " + std::to_string(index) + " " +
             (def.param_type == PF_Param_GROUP_END ? "(group end)" : "\"" + Label(def) + "\"") +
             " (" + kDeliverable + ")") {}

  void Field(const std::string& field, const std::string& registered, const std::string& table) {
    if (registered != table)
      ADD_FAILURE() << row_ << ": " << field << " is " << registered << ", the table gives "
                    << table;
  }
  // A field in the record's own type: single-precision ranges and defaults of float sliders,
  // 32-bit ones of sliders.
  void Value(const std::string& field, PF_FpShort registered, const std::string& table) {
    Field(field, standin::FormatFloat(registered), standin::FormatFloat(PF_FpShort(Number(table))));
  }
  void Double(const std::string& field, double registered, const std::string& table) {
    Field(field, standin::FormatDouble(registered), standin::FormatDouble(Number(table)));
  }
  void Value(const std::string& field, A_long registered, const std::string& table) {
    Integer(field, registered, table);
  }
  void Integer(const std::string& field, long long registered, const std::string& table) {
    Field(field, std::to_string(registered), std::to_string(IntegerIn(table, 10)));
  }
  void Flags(const std::string& field, A_long registered, const std::string& table) {
    const bool hex = table.rfind("0x", 0) == 0;
    Field(field, standin::Flags(registered),
          standin::Flags(A_long(IntegerIn(hex ? table.substr(2) : table, hex ? 16 : 10))));
  }
  // A pointed-to text, quoted as the table quotes it.
  void Text(const std::string& field, const A_char* registered, const std::string& table) {
    Field(field, registered ? "\"" + std::string(registered) + "\"" : "(null)", table);
  }

  // "A to B" as its two ends.
  std::pair<std::string, std::string> Range(const std::string& text) {
    const size_t to = text.find(" to ");
    if (to != std::string::npos) return {text.substr(0, to), text.substr(to + 4)};
    Malformed("a range", text);
    return {"0", "0"};
  }
  double Number(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end) Malformed("a number", text);
    return value;
  }
  void Malformed(const char* what, const std::string& text) {
    ADD_FAILURE() << row_ << ": the table's \"" << text << "\" is not " << what;
  }
  // The definition is not of the registered type, so its fields cannot be compared one by one.
  void OfAnotherType(PF_ParamType type, const std::string& definition) {
    const auto found = kClausesOfType.find(type);
    ADD_FAILURE() << row_ << ": the registered type is "
                  << (found != kClausesOfType.end() ? found->second.word
                                                    : "param_type " + std::to_string(type))
                  << ", the table gives \"" << definition << "\"";
  }

 private:
  long long IntegerIn(const std::string& text, int base) {
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, base);
    if (text.empty() || *end) Malformed("an integer", text);
    return value;
  }

  std::string row_;
};

// The clauses of a definition by keyword: "valid -1000 to 1000" is {"valid", "-1000 to 1000"},
// "4 choices \"a|b\"" is {"choices", "4 \"a|b\""}, "button text \"Reset\"" is
// {"button text", "\"Reset\""} and "percent" is {"percent", ""}.
std::map<std::string, std::string> Clauses(const std::string& definition) {
  std::map<std::string, std::string> clauses;
  for (size_t start = 0; start <= definition.size();) {
    size_t end = definition.find("; ", start);
    if (end == std::string::npos) end = definition.size();
    const std::string clause = definition.substr(start, end - start);
    const size_t space = clause.find(' ');
    std::string keyword = clause.substr(0, space);
    std::string rest = space == std::string::npos ? "" : clause.substr(space + 1);
    if (keyword == "button" && rest.rfind("text ", 0) == 0) {
      keyword = "button text";
      rest = rest.substr(5);
    } else if (rest.rfind("choices ", 0) == 0) {
      rest = keyword + " " + rest.substr(8);
      keyword = "choices";
    }
    EXPECT_TRUE(clauses.emplace(keyword, rest).second) << "\"" << keyword << "\" twice";
    start = end + 2;
  }
  return clauses;
}

bool ClausesFitType(PF_ParamType type, const std::map<std::string, std::string>& clauses) {
  const auto found = kClausesOfType.find(type);
  if (found == kClausesOfType.end()) return false;
  for (const std::string& keyword : found->second.must)
    if (!clauses.count(keyword)) return false;
  for (const auto& clause : clauses)
    if (!found->second.must.count(clause.first) && !found->second.may.count(clause.first))
      return false;
  // A colour is white or red, one of them.
  return type != PF_Param_COLOR || clauses.size() == 1;
}

// Where each group start is closed, and which start each group end closes.
struct Groups {
  std::map<PF_ParamIndex, PF_ParamIndex> end_of, start_of;
};

Groups GroupsOf(const std::vector<PF_ParamDef>& registered) {
  Groups groups;
  std::vector<PF_ParamIndex> open;
  for (PF_ParamIndex i = 1; i <= PF_ParamIndex(registered.size()); ++i) {
    const PF_ParamType type = registered[size_t(i) - 1].param_type;
    if (type == PF_Param_GROUP_START) open.push_back(i);
    if (type == PF_Param_GROUP_END && !open.empty()) {
      groups.end_of[open.back()] = i;
      groups.start_of[i] = open.back();
      open.pop_back();
    }
  }
  return groups;
}

// The valid and slider ranges of a float slider or a slider.
template <typename SliderDef>
void CompareRanges(const SliderDef& def, const std::map<std::string, std::string>& clauses,
                   RowComparison& row) {
  const auto valid = row.Range(clauses.at("valid")), slider = row.Range(clauses.at("slider"));
  row.Value("valid_min", def.valid_min, valid.first);
  row.Value("valid_max", def.valid_max, valid.second);
  row.Value("slider_min", def.slider_min, slider.first);
  row.Value("slider_max", def.slider_max, slider.second);
}

void CompareDefinition(PF_ParamIndex index, const std::vector<PF_ParamDef>& registered,
                       const Groups& groups, const std::map<std::string, std::string>& clauses,
                       RowComparison& row) {
  const PF_ParamDef& def = registered[size_t(index) - 1];
  const auto clause = [&clauses](const char* keyword) { return clauses.at(keyword); };
  switch (def.param_type) {
    case PF_Param_FLOAT_SLIDER: {
      const PF_FloatSliderDef& fs = def.u.fs_d;
      CompareRanges(fs, clauses, row);
      row.Double("value", fs.value, clauses.count("value") ? clause("value") : clause("default"));
      row.Value("dephault", fs.dephault, clause("default"));
      row.Integer("precision", fs.precision, clause("precision"));
      row.Integer("display_flags", fs.display_flags,
                  std::to_string(clauses.count("percent") ? PF_ValueDisplayFlag_PERCENT
                                                          : PF_ValueDisplayFlag_NONE));
      break;
    }
    case PF_Param_SLIDER:
      CompareRanges(def.u.sd, clauses, row);
      row.Value("value", def.u.sd.value, clause("default"));
      row.Value("dephault", def.u.sd.dephault, clause("default"));
      break;
    case PF_Param_ANGLE: {
      // Degrees, in 16.16 fixed point.
      const std::string fixed = std::to_string(PF_Fixed(row.Number(clause("default")) * 65536.0));
      row.Integer("value", def.u.ad.value, fixed);
      row.Integer("dephault", def.u.ad.dephault, fixed);
      break;
    }
    case PF_Param_CHECKBOX: {
      const std::string dephault = clause("default");
      if (dephault != "on" && dephault != "off") row.Malformed("on or off", dephault);
      const std::string value = dephault == "on" ? "1" : "0";
      row.Integer("value", def.u.bd.value, value);
      row.Integer("dephault", def.u.bd.dephault, value);
      row.Text("nameptr", def.u.bd.u.nameptr, clause("text"));
      break;
    }
    case PF_Param_COLOR: {
      const std::string colour = clauses.count("red") ? "255,255,0,0" : "255,255,255,255";
      row.Field("value (alpha,red,green,blue)", standin::FormatPixel(def.u.cd.value), colour);
      row.Field("dephault (alpha,red,green,blue)", standin::FormatPixel(def.u.cd.dephault), colour);
      break;
    }
    case PF_Param_POPUP: {
      const std::string choices = clause("choices");
      const size_t space = choices.find(' ');
      row.Integer("num_choices", def.u.pd.num_choices, choices.substr(0, space));
      row.Text("namesptr", def.u.pd.u.namesptr, choices.substr(space + 1));
      row.Integer("dephault", def.u.pd.dephault, clause("default"));
      row.Integer("value", def.u.pd.value, clause("default"));
      break;
    }
    case PF_Param_BUTTON:
      row.Text("namesptr", def.u.button_d.u.namesptr, clause("button text"));
      row.Integer("value", def.u.button_d.value, "0");
      break;
    case PF_Param_GROUP_START: {
      const std::string holds = clause("holds");
      const auto held = row.Range(holds.substr(holds.find(' ') + 1));
      const auto end = groups.end_of.find(index);
      row.Integer("first index held", index + 1, held.first);
      row.Integer("last index held", end == groups.end_of.end() ? -1 : end->second - 1,
                  held.second);
      break;
    }
    case PF_Param_GROUP_END: {
      const auto start = groups.start_of.find(index);
      row.Field("group closed",
                start == groups.start_of.end()
                    ? "(none open)"
                    : "\"" + Label(registered[size_t(start->second) - 1]) + "\"",
                clause("closes"));
      break;
    }
  }
}

class ParamValuesTest : public PluginTest {};

// The values are what every new instance starts from and what a user drags. They are kept
// apart from the code: a change to any range, default, precision, flag or text of a row must
// edit the table too.
TEST_F(ParamValuesTest, EveryRowRegistersTheValuesOfItsTableLine) {
  host->Load();
  const std::vector<PF_ParamDef>& registered = host->registered;
  ASSERT_EQ(registered.size(), size_t(kRows));
  const Groups groups = GroupsOf(registered);

  std::map<PF_ParamIndex, int> lines_of_row;
  PF_ParamIndex last = 0;
  for (const FixtureLine& line : ReadFixtureTable("parameter_values.tsv")) {
    SCOPED_TRACE(line.text);
    const std::vector<std::string>& fields = line.fields;
    ASSERT_EQ(fields.size(), 5u);
    const PF_ParamIndex index = std::atoi(fields[0].c_str());
    ASSERT_EQ(fields[0], std::to_string(index));
    ASSERT_TRUE(index >= 1 && index <= kRows);
    ASSERT_GE(index, last) << "out of index order";
    last = index;
    const std::string& deliverable = fields[1];
    ASSERT_TRUE(deliverable == "both" || deliverable == "macos" || deliverable == "windows");
    if (deliverable != "both" && deliverable != kDeliverable) continue;
    ++lines_of_row[index];

    const PF_ParamDef& def = registered[size_t(index) - 1];
    RowComparison row(index, def);
    row.Flags("flags", def.flags, fields[2]);
    row.Flags("ui_flags", def.ui_flags, fields[3]);
    const std::map<std::string, std::string> clauses = Clauses(fields[4]);
    if (ClausesFitType(def.param_type, clauses))
      CompareDefinition(index, registered, groups, clauses, row);
    else
      row.OfAnotherType(def.param_type, fields[4]);
  }
  for (PF_ParamIndex i = 1; i <= kRows; ++i)
    EXPECT_EQ(lines_of_row[i], 1) << "lines for index " << i << " on " << kDeliverable;
}

}  // namespace
