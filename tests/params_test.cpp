// Parameter setup: what the host is given for each of the 114 controls, and what happens
// when the host refuses one.
#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Fixture.h"
#include "Notchcraft.h"

namespace {

// NOTCHCRAFT_NUM_PARAMS also counts index 0, for which the plug-in makes no add call: 115 - 1 =
// 114 rows.
constexpr int kRows = NOTCHCRAFT_NUM_PARAMS - 1;

// Drives the plug-in's setup through the host, then reads back host->registered, the records taken
// from the add calls. At, Name and Type look up one row by its parameter index, and Where and
// OfType gather the indices of matching rows, so tests can compare whole sets and a stray row
// shows up as well as a missing one.
class ParamsTest : public PluginTest {
 protected:
  // Registration and global setup as the host does them, then the parameter setup.
  PF_Err RunSetup() {
    host->Register();
    host->GlobalSetup();
    return host->ParamsSetup();
  }

  // Registers the whole set; a test that depends on every row stops if that fails.
  void SetupAll() {
    ASSERT_EQ(RunSetup(), PF_Err_NONE);
    ASSERT_EQ(host->registered.size(), size_t(kRows));
  }

  // Parameter indices start at 1 and the vector at 0, so index 1 is element 0. An index of 0 wraps
  // to a huge position and at() throws, as it does past the last row, rather than reading outside
  // the vector.
  const PF_ParamDef& At(PF_ParamIndex index) const {
    return host->registered.at(size_t(index) - 1);
  }
  // The length is bounded by the array, so a name without a terminator gives at most the array's
  // size instead of running into the next field.
  std::string Name(PF_ParamIndex index) const {
    const PF_ParamDef& def = At(index);
    return std::string(def.name, strnlen(def.name, sizeof def.name));
  }
  PF_ParamType Type(PF_ParamIndex index) const { return At(index).param_type; }

  // The indices of the rows that satisfy a condition.
  template <typename Condition>
  std::set<PF_ParamIndex> Where(Condition condition) const {
    std::set<PF_ParamIndex> found;
    // Runs to the number of rows actually registered, so it stays in range after a partial setup
    // too.
    for (PF_ParamIndex i = 1; i <= PF_ParamIndex(host->registered.size()); ++i)
      if (condition(i, At(i))) found.insert(i);
    return found;
  }
  std::set<PF_ParamIndex> OfType(PF_ParamType type) const {
    return Where([type](PF_ParamIndex, const PF_ParamDef& def) { return def.param_type == type; });
  }
};

// Both ends are included, so Range(1, 17) holds seventeen indices; a first above last gives an
// empty set.
std::set<PF_ParamIndex> Range(PF_ParamIndex first, PF_ParamIndex last) {
  std::set<PF_ParamIndex> range;
  for (PF_ParamIndex i = first; i <= last; ++i) range.insert(i);
  return range;
}

// Building a std::string from a null pointer is undefined, so null becomes visible text that
// differs from an empty string.
std::string Text(const A_char* text) { return text ? text : "(null)"; }

// Serves both slider records, which share these six field names but not their number types. Fields
// that only one of them has are left to the caller.
template <typename SliderDef>
void CopyRangesAndDefaults(const SliderDef& got, SliderDef& want) {
  want.valid_min = got.valid_min;
  want.valid_max = got.valid_max;
  want.slider_min = got.slider_min;
  want.slider_max = got.slider_max;
  want.value = got.value;
  want.dephault = got.dephault;
}

// A zeroed record into which only the fields that the record's type names are copied:
// any other byte the plug-in left nonzero makes the two differ.
PF_ParamDef OnlyNamedFields(const PF_ParamDef& got) {
  PF_ParamDef want;
  // Clears padding and the whole union as well as the named fields, since the caller compares the
  // two records byte by byte.
  std::memset(&want, 0, sizeof want);
  want.uu.id = got.uu.id;
  want.ui_flags = got.ui_flags;
  want.param_type = got.param_type;
  want.flags = got.flags;
  // A group end has no label, so its name stays zero here and text left in the array shows up as a
  // difference.
  if (got.param_type != PF_Param_GROUP_END)
    std::memcpy(want.name, got.name, strnlen(got.name, sizeof got.name));
  // The type decides which union member is meaningful, and only that member is copied. Bytes
  // belonging to a larger member stay zero in `want`, so leftovers there are noticed.
  switch (got.param_type) {
    case PF_Param_FLOAT_SLIDER:
      CopyRangesAndDefaults(got.u.fs_d, want.u.fs_d);
      want.u.fs_d.precision = got.u.fs_d.precision;
      want.u.fs_d.display_flags = got.u.fs_d.display_flags;
      want.u.fs_d.fs_flags = got.u.fs_d.fs_flags;
      want.u.fs_d.curve_tolerance = got.u.fs_d.curve_tolerance;
      break;
    case PF_Param_SLIDER:  // value_str and value_desc stay empty
      CopyRangesAndDefaults(got.u.sd, want.u.sd);
      break;
    case PF_Param_ANGLE:
      want.u.ad = got.u.ad;
      break;
    case PF_Param_CHECKBOX:
      // Copied field by field, unlike the angle and colour records, so that a nonzero byte
      // elsewhere in the check box record still counts as a difference.
      want.u.bd.value = got.u.bd.value;
      want.u.bd.dephault = got.u.bd.dephault;
      want.u.bd.u.nameptr = got.u.bd.u.nameptr;
      break;
    case PF_Param_COLOR:
      want.u.cd = got.u.cd;
      break;
    case PF_Param_POPUP:
      want.u.pd.value = got.u.pd.value;
      want.u.pd.num_choices = got.u.pd.num_choices;
      want.u.pd.dephault = got.u.pd.dephault;
      want.u.pd.u.namesptr = got.u.pd.u.namesptr;
      break;
    case PF_Param_BUTTON:  // its value stays 0
      want.u.button_d.u.namesptr = got.u.button_d.u.namesptr;
      break;
    case PF_Param_GROUP_START:
    case PF_Param_GROUP_END:
      break;
    default:
      // Records a failure but lets the function return, so the caller's byte comparison still runs
      // for the row.
      ADD_FAILURE() << "unexpected param_type " << got.param_type;
  }
  return want;
}

// ---- the whole registration

TEST_F(ParamsTest, RegistersEveryRowWithOneAppendCallAndSetsTheCount) {
  // A count the plug-in would never set, so the 115 expected below can only come from the setup
  // call.
  host->out_data.num_params = -5;
  ASSERT_EQ(RunSetup(), PF_Err_NONE);
  EXPECT_EQ(host->registered.size(), size_t(kRows));
  EXPECT_EQ(host->out_data.num_params, 115);

  // Each label goes through the host's string copy just before its own add call; group
  // ends copy nothing; every add call appends (index -1); nothing else is called.
  std::vector<std::string> want;
  // The expected log is built from the registered records themselves, so this comparison proves
  // the order and shape of the calls, not their content. The literal lines further down pin some
  // labels and ids.
  for (const PF_ParamDef& def : host->registered) {
    if (def.param_type != PF_Param_GROUP_END)
      want.push_back("ansi.strcpy(\"" + std::string(def.name) + "\") -> 0");
    want.push_back("add_param(I0, -1, id=" + std::to_string(def.uu.id) + ") -> 0");
  }
  EXPECT_EQ(host->LastLines(), want);

  const std::vector<std::string>& lines = host->LastLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
            (std::vector<std::string>{"ansi.strcpy(\"Gap\") -> 0", "add_param(I0, -1, id=1) -> 0",
                                      "ansi.strcpy(\"Auto-Gap (closed circle)\") -> 0",
                                      "add_param(I0, -1, id=2) -> 0"}));
  // Two group ends in a row, ids 100 and 101, show that no label copy comes between them; the next
  // copy belongs to the group that follows. The assertion on prefix_end comes first because its
  // neighbours are dereferenced.
  const auto prefix_end = std::find(lines.begin(), lines.end(), "add_param(I0, -1, id=101) -> 0");
  ASSERT_NE(prefix_end, lines.end());
  EXPECT_EQ(*(prefix_end - 1), "add_param(I0, -1, id=100) -> 0");
  EXPECT_EQ(*(prefix_end + 1), "ansi.strcpy(\"Suffix Settings\") -> 0");
  // The last row, index 114, carries disk id 93, so the log ends on 93 and not on the highest id.
  EXPECT_EQ(lines.back(), "add_param(I0, -1, id=93) -> 0");
}

TEST_F(ParamsTest, DiskIdsAreOneTo114EachOnce) {
  SetupAll();
  // A multiset keeps duplicates, so an id used twice fails the comparison, as does one that is
  // absent or out of range.
  std::multiset<A_long> ids;
  for (const PF_ParamDef& def : host->registered) ids.insert(def.uu.id);
  std::multiset<A_long> want;
  for (A_long id = 1; id <= kRows; ++id) want.insert(id);
  EXPECT_EQ(ids, want);
}

TEST_F(ParamsTest, CountsOfEachTypeAreThoseOfThisDeliverable) {
  SetupAll();
  std::map<PF_ParamType, int> counts;
  for (const PF_ParamDef& def : host->registered) counts[def.param_type]++;
#ifdef _WIN32
  // The six position offsets are float sliders on Windows and integer sliders elsewhere. Both
  // splits give 55 sliders, and with the other types, 15 + 13 + 11 + 11 + 5 + 2 + 2, the total is
  // 114. Adding a row means changing these counts.
  const int float_sliders = 49, sliders = 6;
#else
  const int float_sliders = 43, sliders = 12;
#endif
  EXPECT_EQ(counts, (std::map<PF_ParamType, int>{{PF_Param_FLOAT_SLIDER, float_sliders},
                                                 {PF_Param_SLIDER, sliders},
                                                 {PF_Param_CHECKBOX, 15},
                                                 {PF_Param_COLOR, 13},
                                                 {PF_Param_GROUP_START, 11},
                                                 {PF_Param_GROUP_END, 11},
                                                 {PF_Param_POPUP, 5},
                                                 {PF_Param_ANGLE, 2},
                                                 {PF_Param_BUTTON, 2}}));
}

TEST_F(ParamsTest, EveryRecordCarriesOnlyTheFieldsOfItsType) {
  SetupAll();
  for (PF_ParamIndex i = 1; i <= kRows; ++i) {
    SCOPED_TRACE("index " + std::to_string(i) + " \"" + Name(i) + "\"");
    const PF_ParamDef& got = At(i);
    // The byte comparison below would also catch a nonzero width, height or group-end name;
    // checking them here first names the field instead of a byte offset.
    EXPECT_EQ(got.ui_width, 0);
    EXPECT_EQ(got.ui_height, 0);
    if (got.param_type == PF_Param_GROUP_END) {
      EXPECT_EQ(Name(i), "");
    }
    const PF_ParamDef want = OnlyNamedFields(got);
    const auto* g = reinterpret_cast<const unsigned char*>(&got);
    const auto* w = reinterpret_cast<const unsigned char*>(&want);
    // Finds the first byte that differs, or the end if none does. The message dereferences
    // diff.first, which would be past the record on a match, but the streamed part of an
    // expectation is evaluated only when it fails.
    const auto diff = std::mismatch(g, g + sizeof got, w);
    EXPECT_EQ(diff.first, g + sizeof got)
        << "byte " << (diff.first - g) << " is " << int(*diff.first) << ", not 0";
  }
}

TEST_F(ParamsTest, DefaultsFollowTheRulesOfEachType) {
  SetupAll();
  for (PF_ParamIndex i = 1; i <= kRows; ++i) {
    SCOPED_TRACE("index " + std::to_string(i) + " \"" + Name(i) + "\"");
    const PF_ParamDefUnion& u = At(i).u;
    switch (Type(i)) {
      case PF_Param_FLOAT_SLIDER:
        // `value` is a double and `dephault` a float, so the comparison narrows first. Without the
        // cast, a row whose value has no exact float form could be judged by its rounding.
        EXPECT_EQ(u.fs_d.dephault, PF_FpShort(u.fs_d.value));
        EXPECT_EQ(u.fs_d.fs_flags, A_u_long(PF_FSliderFlag_WANT_PHASE));
        EXPECT_EQ(u.fs_d.curve_tolerance, 0.05f);
        EXPECT_TRUE(u.fs_d.display_flags == PF_ValueDisplayFlag_NONE ||
                    u.fs_d.display_flags == PF_ValueDisplayFlag_PERCENT);
        // The slider's range must lie within the valid range and may equal it, but it must not be
        // empty, hence the strict comparison in the middle. The starting value is held to the
        // valid range only, so it may lie beyond the slider's ends.
        EXPECT_LE(u.fs_d.valid_min, u.fs_d.slider_min);
        EXPECT_LT(u.fs_d.slider_min, u.fs_d.slider_max);
        EXPECT_LE(u.fs_d.slider_max, u.fs_d.valid_max);
        EXPECT_GE(u.fs_d.value, u.fs_d.valid_min);
        EXPECT_LE(u.fs_d.value, u.fs_d.valid_max);
        break;
      case PF_Param_SLIDER:
        EXPECT_EQ(u.sd.dephault, u.sd.value);
        EXPECT_EQ(u.sd.value_str[0], '\0');
        EXPECT_EQ(u.sd.value_desc[0], '\0');
        EXPECT_LE(u.sd.valid_min, u.sd.slider_min);
        EXPECT_LT(u.sd.slider_min, u.sd.slider_max);
        EXPECT_LE(u.sd.slider_max, u.sd.valid_max);
        break;
      case PF_Param_ANGLE:
        EXPECT_EQ(u.ad.value, 0);
        EXPECT_EQ(u.ad.dephault, 0);
        break;
      case PF_Param_CHECKBOX:
        EXPECT_TRUE(u.bd.value == 0 || u.bd.value == 1) << u.bd.value;
        // The two fields have different integer types, so the default is converted before it is
        // compared.
        EXPECT_EQ(PF_ParamValue(u.bd.dephault), u.bd.value);
        break;
      case PF_Param_COLOR:
        EXPECT_EQ(u.cd.value.alpha, 255);
        EXPECT_EQ(std::memcmp(&u.cd.dephault, &u.cd.value, sizeof(PF_Pixel)), 0);
        break;
      case PF_Param_POPUP:
        EXPECT_EQ(u.pd.value, PF_ParamValue(u.pd.dephault));
        // Pop-up choices are numbered from 1, so a default of 1 selects the first entry and 0
        // would select none.
        EXPECT_EQ(u.pd.dephault, 1);
        break;
      case PF_Param_BUTTON:
        EXPECT_EQ(u.button_d.value, 0);
        break;
    }
  }
}

TEST_F(ParamsTest, GroupsAreBalancedAndNestAsTheControlSurfaceIsLaidOut) {
  SetupAll();
  struct Group {
    std::string label;
    PF_ParamIndex start, end;
    // Orders by start index alone, which is enough because two groups can't start on the same row.
    bool operator<(const Group& o) const { return start < o.start; }
  };
  // `open` is a stack. A group start pushes its label and index, and a group end closes the group
  // on top, which is the innermost. For example, 10 and 20 are pushed, 25 closes the group from
  // 20, 26 is pushed and closed by 31, and 32 closes the group from 10.
  std::vector<Group> open, closed;
  for (PF_ParamIndex i = 1; i <= kRows; ++i) {
    if (Type(i) == PF_Param_GROUP_START) open.push_back({Name(i), i, 0});
    if (Type(i) != PF_Param_GROUP_END) continue;
    // An end without a start would otherwise call back() on an empty vector, so the test stops
    // here.
    ASSERT_FALSE(open.empty()) << "index " << i << " closes no group";
    closed.push_back(open.back());
    closed.back().end = i;
    open.pop_back();
  }
  EXPECT_TRUE(open.empty());
  // Groups were stored in the order they closed, inner before outer, while `want` lists them by
  // start. Sorting puts Text Settings, 10 to 32, ahead of Prefix Settings, 20 to 25.
  std::sort(closed.begin(), closed.end());
  const std::vector<Group> want = {
      {"Text Settings", 10, 32},   {"Prefix Settings", 20, 25},    {"Suffix Settings", 26, 31},
      {"Division Colors", 33, 55}, {"Secondary Color", 42, 54},    {"Pointer Settings", 56, 100},
      {"Wiggle", 61, 67},          {"Effector: DISTANCE", 79, 83}, {"Effector: SCALE", 84, 88},
      {"Effector: COLOR", 89, 93}, {"Effector: OPACITY", 94, 99},
  };
  ASSERT_EQ(closed.size(), want.size());
  for (size_t g = 0; g < want.size(); ++g) {
    EXPECT_EQ(closed[g].label, want[g].label);
    EXPECT_EQ(closed[g].start, want[g].start) << want[g].label;
    EXPECT_EQ(closed[g].end, want[g].end) << want[g].label;
  }
}

TEST_F(ParamsTest, LabelsAreTerminatedNonEmptyAndAtMost31Characters) {
  SetupAll();
  size_t longest = 0;
  for (PF_ParamIndex i = 1; i <= kRows; ++i) {
    if (Type(i) == PF_Param_GROUP_END) continue;
    // A name that fills the array without a terminator gives the full array size, 32, and so fails
    // the limit of 31 below.
    const size_t length = strnlen(At(i).name, sizeof At(i).name);
    EXPECT_GT(length, 0u) << "index " << i;
    EXPECT_LE(length, size_t(PF_MAX_NAME_LEN)) << "index " << i;
    longest = std::max(longest, length);
  }
  // Pins the longest label as it stands, which also shows that it was not cut short on the way to
  // the host. A longer new label has to update this number and the name checked next.
  EXPECT_EQ(longest, 28u);
  EXPECT_EQ(Name(NOTCHCRAFT_SECONDARY_LINK_TO_POINTER_COMPLETION), "Link to Pointer Completion %");
}

TEST_F(ParamsTest, OnlyTheFourteenStoredValuesRegisterInvisible) {
  SetupAll();
  // Rows 1 to 100 must have no UI flags at all, and rows 101 to 114 exactly the invisible flag, so
  // another bit on either side fails.
  for (PF_ParamIndex i = 1; i <= kRows; ++i)
    EXPECT_EQ(At(i).ui_flags, i < NOTCHCRAFT_VERSION ? 0 : PF_PUI_INVISIBLE) << "index " << i;
}

TEST_F(ParamsTest, FlagsAreOnTheRowsTheControlSurfaceNames) {
  SetupAll();
  // Whole flag words, not single bits: 0x42 is 0x40 and 0x2 together, and 0x220 is 0x200 and 0x20.
  // A new combination fails here even if each of its bits is already in use.
  const std::set<PF_ParamFlags> occurring = {0, 0x2, 0x20, 0x40, 0x42, 0x220};
  for (PF_ParamIndex i = 1; i <= kRows; ++i)
    EXPECT_EQ(occurring.count(At(i).flags), 1u) << "index " << i << " flags " << At(i).flags;

  // Every check box and button is supervised, and of the rest only "Shape" and the
  // hidden "default Text Distance".
  std::set<PF_ParamIndex> supervised = OfType(PF_Param_CHECKBOX);
  for (PF_ParamIndex i : OfType(PF_Param_BUTTON)) supervised.insert(i);
  supervised.insert(NOTCHCRAFT_POINTER_SHAPE);
  supervised.insert(NOTCHCRAFT_DEFAULT_TEXT_DISTANCE);
  EXPECT_EQ(Where([](PF_ParamIndex, const PF_ParamDef& def) {
              return (def.flags & PF_ParamFlag_SUPERVISE) != 0;
            }),
            supervised);

  // Compares the whole word, so the rows with 0x42 are not among those listed for 0x2.
  auto with_flags = [&](PF_ParamFlags flags) {
    return Where([flags](PF_ParamIndex, const PF_ParamDef& def) { return def.flags == flags; });
  };
  EXPECT_EQ(with_flags(0x42), (std::set<PF_ParamIndex>{57, 58, 59, 62}));
  EXPECT_EQ(with_flags(0x2), (std::set<PF_ParamIndex>{82, 87, 92, 98}));
  EXPECT_EQ(with_flags(0x220), (std::set<PF_ParamIndex>{63, 68, 69, 70, 71}));
  for (PF_ParamIndex i : OfType(PF_Param_GROUP_START)) EXPECT_EQ(At(i).flags, 0x20) << i;
  for (PF_ParamIndex i : OfType(PF_Param_ANGLE)) EXPECT_EQ(At(i).flags, 0x20) << i;
  // Float sliders of the pointer group start collapsed; the hidden ones carry no flag.
  for (PF_ParamIndex i : OfType(PF_Param_FLOAT_SLIDER)) {
    if (i > NOTCHCRAFT_POINTER_SETTINGS_GROUP && i < NOTCHCRAFT_POINTER_SETTINGS_GROUP_END) {
      // Tests the bit rather than the whole word, because some rows in this group carry 0x220.
      EXPECT_TRUE(At(i).flags & PF_ParamFlag_START_COLLAPSED) << i;
    }
    if (i >= NOTCHCRAFT_VERSION) {
      EXPECT_EQ(At(i).flags, 0) << i;
    }
  }
}

// The fixture is the contract with saved projects and users, kept apart from the code: a
// change to a row's disk id, type or label must edit it too.
TEST_F(ParamsTest, EveryRowKeepsTheIndexDiskIdTypeAndLabelThatSavedProjectsReferTo) {
  SetupAll();
  const std::map<std::string, PF_ParamType> types = {{"float slider", PF_Param_FLOAT_SLIDER},
                                                     {"slider", PF_Param_SLIDER},
                                                     {"angle", PF_Param_ANGLE},
                                                     {"check box", PF_Param_CHECKBOX},
                                                     {"colour", PF_Param_COLOR},
                                                     {"pop-up", PF_Param_POPUP},
                                                     {"button", PF_Param_BUTTON},
                                                     {"group start", PF_Param_GROUP_START},
                                                     {"group end", PF_Param_GROUP_END}};
#ifdef _WIN32
  // The table has two type columns, as the position offsets differ by platform. Its fields are the
  // index, the disk id, the type elsewhere, the type on Windows and the label.
  const size_t type_column = 3;
#else
  const size_t type_column = 2;
#endif
  // Counts table lines and doubles as the parameter index. It is checked against kRows before it
  // is raised, so a table with too many lines stops before At() can throw, and the comparison
  // after the loop catches a table that is short or empty.
  PF_ParamIndex index = 0;
  for (const FixtureLine& line : ReadFixtureTable("parameter_identity.tsv")) {
    const std::vector<std::string>& fields = line.fields;
    SCOPED_TRACE(line.text);
    ASSERT_EQ(fields.size(), 5u);
    ASSERT_LT(index, kRows);
    ++index;
    EXPECT_EQ(fields[0], std::to_string(index));
    EXPECT_EQ(std::to_string(At(index).uu.id), fields[1]);
    // An unknown type word stops the test here with a clear failure, where types.at() would throw.
    ASSERT_EQ(types.count(fields[type_column]), 1u);
    EXPECT_EQ(Type(index), types.at(fields[type_column]));
    EXPECT_EQ(Name(index), fields[4]);
  }
  EXPECT_EQ(index, kRows);
}

// ---- single rows

TEST_F(ParamsTest, DiskIdsFollowTheSavedProjectNumberingNotTheIndex) {
  SetupAll();
  // Holds each header constant next to its literal number. Comparing the rows with the constants
  // alone would let a renumbered constant pass, since plug-in and test would change together.
  struct Pinned {
    PF_ParamIndex index_constant, index;
    A_long disk_id_constant, disk_id;
    const char* label;
  };
  const Pinned pinned[] = {
      {NOTCHCRAFT_GAP, 1, GAP_DISK_ID, 1, "Gap"},
      {NOTCHCRAFT_AUTO_GAP, 2, AUTO_GAP_DISK_ID, 2, "Auto-Gap (closed circle)"},
      {NOTCHCRAFT_TEXT_ROTATION_FOLLOW, 17, TEXT_ROTATION_FOLLOW_DISK_ID, 17, "Rotation Follow"},
      {NOTCHCRAFT_TEXT_OPACITY, 18, TEXT_OPACITY_DISK_ID, 80, "Opacity"},
      {NOTCHCRAFT_TEXT_TRACKING, 19, TEXT_TRACKING_DISK_ID, 18, "Tracking"},
      {NOTCHCRAFT_PREFIX_SETTINGS_GROUP, 20, PREFIX_SETTINGS_GROUP_DISK_ID, 96, "Prefix Settings"},
      {NOTCHCRAFT_SUFFIX_SETTINGS_GROUP_END, 31, SUFFIX_SETTINGS_GROUP_END_DISK_ID, 107, ""},
      {NOTCHCRAFT_TEXT_SETTINGS_GROUP_END, 32, TEXT_SETTINGS_GROUP_END_DISK_ID, 19, ""},
      {NOTCHCRAFT_DIVISION_COLORS_GROUP, 33, DIVISION_COLORS_GROUP_DISK_ID, 20, "Division Colors"},
      {NOTCHCRAFT_SECONDARY_COLOR_END, 45, SECONDARY_COLOR_END_DISK_ID, 79, "Secondary Color End"},
      {NOTCHCRAFT_SECONDARY_OFFSET, 46, SECONDARY_OFFSET_DISK_ID, 32, "Offset %"},
      {NOTCHCRAFT_DIVISION_COLORS_GROUP_END, 55, DIVISION_COLORS_GROUP_END_DISK_ID, 41, ""},
      {NOTCHCRAFT_POINTER_LOCK_IN_PLACE, 58, POINTER_LOCK_IN_PLACE_DISK_ID, 94,
       "Lock Pointer In Place"},
      {NOTCHCRAFT_WIGGLE_GROUP, 61, WIGGLE_GROUP_DISK_ID, 108, "Wiggle"},
      {NOTCHCRAFT_WIGGLE_GROUP_END, 67, WIGGLE_GROUP_END_DISK_ID, 114, ""},
      {NOTCHCRAFT_POINTER_BLINK_RATE, 68, POINTER_BLINK_RATE_DISK_ID, 95, "Blink Rate"},
      {NOTCHCRAFT_EFFECTOR_DISTANCE_GROUP, 79, EFFECTOR_DISTANCE_GROUP_DISK_ID, 56,
       "Effector: DISTANCE"},
      {NOTCHCRAFT_VERSION, 101, VERSION_DISK_ID, 78, "Notchcraft version"},
      {NOTCHCRAFT_NUMBER_OF_DIVISIONS, 102, NUMBER_OF_DIVISIONS_DISK_ID, 81, "Number Of Divisions"},
      {NOTCHCRAFT_DEFAULT_TEXT_DISTANCE, 114, DEFAULT_TEXT_DISTANCE_DISK_ID, 93,
       "default Text Distance"},
  };
  for (const Pinned& p : pinned) {
    SCOPED_TRACE(p.label);
    EXPECT_EQ(p.index_constant, p.index);
    EXPECT_EQ(p.disk_id_constant, p.disk_id);
    EXPECT_EQ(At(p.index).uu.id, p.disk_id);
    EXPECT_EQ(Name(p.index), p.label);
  }
  // Index and id agree on the first seventeen rows and nowhere after.
  EXPECT_EQ(Where([](PF_ParamIndex i, const PF_ParamDef& def) { return def.uu.id == i; }),
            Range(1, 17));
}

TEST_F(ParamsTest, RepeatedLabelsAreToldApartOnlyByIndexAndDiskId) {
  SetupAll();
  // Labels that occur more than once, with the rows they occur on. A label not listed here must be
  // unique, so a new repeat has to be entered deliberately.
  const std::map<std::string, std::set<PF_ParamIndex>> repeated = {
      {"Enable", {43, 57, 62}}, {"Distance", {15, 72, 80}}, {"Scale", {12, 85}},
      {"Opacity", {18, 95}},    {"Color", {11, 90}},
  };
  std::map<std::string, std::set<PF_ParamIndex>> by_label;
  for (PF_ParamIndex i = 1; i <= kRows; ++i)
    if (Type(i) != PF_Param_GROUP_END) by_label[Name(i)].insert(i);
  for (const auto& entry : by_label) {
    const auto want = repeated.find(entry.first);
    if (want == repeated.end())
      EXPECT_EQ(entry.second.size(), 1u) << "\"" << entry.first << "\" repeats";
    else
      EXPECT_EQ(entry.second, want->second) << entry.first;
  }
}

TEST_F(ParamsTest, PercentDisplayIsOnTheSixSizeAndCompletionSliders) {
  SetupAll();
  // The type is tested first because display_flags lies in a union: for another type those bytes
  // belong to a different member.
  EXPECT_EQ(Where([](PF_ParamIndex, const PF_ParamDef& def) {
              return def.param_type == PF_Param_FLOAT_SLIDER &&
                     def.u.fs_d.display_flags == PF_ValueDisplayFlag_PERCENT;
            }),
            (std::set<PF_ParamIndex>{NOTCHCRAFT_PREFIX_SIZE, NOTCHCRAFT_SUFFIX_SIZE,
                                     NOTCHCRAFT_SECONDARY_OFFSET, NOTCHCRAFT_POINTER_COMPLETION,
                                     NOTCHCRAFT_WIGGLE_FROM, NOTCHCRAFT_WIGGLE_TO}));
  const PF_FloatSliderDef& offset = At(NOTCHCRAFT_SECONDARY_OFFSET).u.fs_d;
  EXPECT_EQ(offset.valid_min, -100.0f);
  EXPECT_EQ(offset.valid_max, 100.0f);
  EXPECT_EQ(offset.slider_min, -100.0f);
  EXPECT_EQ(offset.slider_max, 100.0f);
  for (PF_ParamIndex i : {NOTCHCRAFT_PREFIX_SIZE, NOTCHCRAFT_SUFFIX_SIZE}) {
    EXPECT_EQ(At(i).u.fs_d.valid_max, 1000.0f);
    EXPECT_EQ(At(i).u.fs_d.slider_max, 500.0f);
  }
}

TEST_F(ParamsTest, PopupsAndButtonsReachTheHostWithTheirStringsAsQuoted) {
  SetupAll();
  // The closing separator is part of the expected string but adds no choice: the count is 4. The
  // falloff string has five separators, none at its end, and six choices.
  const std::string shape = "Triangle|Dot|Line|Squared Pointer|";
  const std::string falloff =
      "Linear|Sawtooth|Reverse Sawtooth|easeIn Quart|easeOut Qubic|easeInOut Quad";
  const std::map<PF_ParamIndex, std::pair<std::string, A_short>> popups = {
      {NOTCHCRAFT_POINTER_SHAPE, {shape, 4}},
      {NOTCHCRAFT_EFFECTOR_DISTANCE_RANGE_FALLOFF, {falloff, 6}},
      {NOTCHCRAFT_EFFECTOR_SCALE_RANGE_FALLOFF, {falloff, 6}},
      {NOTCHCRAFT_EFFECTOR_COLOR_RANGE_FALLOFF, {falloff, 6}},
      {NOTCHCRAFT_EFFECTOR_OPACITY_RANGE_FALLOFF, {falloff, 6}},
  };
  std::set<PF_ParamIndex> popup_indices;
  for (const auto& entry : popups) popup_indices.insert(entry.first);
  // The map's keys must be exactly the registered pop-ups, so one added to the plug-in fails until
  // its text and count are entered above.
  EXPECT_EQ(OfType(PF_Param_POPUP), popup_indices);
  for (const auto& entry : popups) {
    SCOPED_TRACE(entry.first);
    const PF_PopupDef& pd = At(entry.first).u.pd;
    EXPECT_EQ(Text(pd.u.namesptr), entry.second.first);
    EXPECT_EQ(pd.num_choices, entry.second.second);
    EXPECT_EQ(pd.dephault, 1);
    EXPECT_EQ(pd.value, 1);
  }

  EXPECT_EQ(OfType(PF_Param_BUTTON),
            (std::set<PF_ParamIndex>{NOTCHCRAFT_RANDOMIZE_COLORS, NOTCHCRAFT_RESET_COLORS}));
  EXPECT_EQ(Text(At(NOTCHCRAFT_RANDOMIZE_COLORS).u.button_d.u.namesptr), "Randomize");
  EXPECT_EQ(Text(At(NOTCHCRAFT_RESET_COLORS).u.button_d.u.namesptr), "Reset");
}

TEST_F(ParamsTest, CheckBoxesStartAsTheirRowsSayWithTheirTexts) {
  SetupAll();
  // The boxes that start on, with the text beside each; every other box starts off with "".
  const std::map<PF_ParamIndex, std::string> on = {
      {NOTCHCRAFT_SECONDARY_AFFECT_MAIN, "1:1"},
      {NOTCHCRAFT_SECONDARY_AFFECT_BIG, "1/Preset Divider"},
      {NOTCHCRAFT_SECONDARY_AFFECT_HALF, "1/2"},
      {NOTCHCRAFT_SECONDARY_AFFECT_QUARTER, "1/4"},
      {NOTCHCRAFT_SECONDARY_AFFECT_FIFTH, "1/5"},
      {NOTCHCRAFT_SECONDARY_AFFECT_EIGHTH, "1/8"},
      {NOTCHCRAFT_EFFECTOR_OPACITY_INVERT_SELECTION, ""},
      {NOTCHCRAFT_RESET_TRIGGERED, ""},
  };
  for (PF_ParamIndex i : OfType(PF_Param_CHECKBOX)) {
    SCOPED_TRACE("index " + std::to_string(i) + " \"" + Name(i) + "\"");
    const auto found = on.find(i);
    EXPECT_EQ(At(i).u.bd.value, found != on.end() ? 1 : 0);
    // The expected text for the other boxes is an empty string, and Text() turns a null pointer
    // into "(null)", so a box whose text pointer was never set fails here.
    EXPECT_EQ(Text(At(i).u.bd.u.nameptr), found != on.end() ? found->second : "");
  }
  // The loop above visits check boxes only, so an entry in `on` that had become another type would
  // go unnoticed without this pass.
  for (const auto& entry : on) EXPECT_EQ(Type(entry.first), PF_Param_CHECKBOX) << entry.first;
}

TEST_F(ParamsTest, ColoursStartRedOrWhite) {
  SetupAll();
  const std::set<PF_ParamIndex> red = {NOTCHCRAFT_SECONDARY_COLOR_START,
                                       NOTCHCRAFT_SECONDARY_COLOR_END,
                                       NOTCHCRAFT_POINTER_STROKE_COLOR, NOTCHCRAFT_EFFECTOR_COLOR};
  // The loop below visits colour rows only; this catches a listed row that is no longer one.
  for (PF_ParamIndex i : red) EXPECT_EQ(Type(i), PF_Param_COLOR) << i;
  for (PF_ParamIndex i : OfType(PF_Param_COLOR)) {
    SCOPED_TRACE("index " + std::to_string(i) + " \"" + Name(i) + "\"");
    const PF_Pixel& value = At(i).u.cd.value;
    // Red and white differ only in green and blue: 255,0,0 for the listed rows and 255,255,255 for
    // the others.
    const A_u_char other = red.count(i) ? 0 : 255;
    EXPECT_EQ(value.alpha, 255);
    EXPECT_EQ(value.red, 255);
    EXPECT_EQ(value.green, other);
    EXPECT_EQ(value.blue, other);
  }
}

TEST_F(ParamsTest, StoredDefaultsRegisterLikeTheirControls) {
  SetupAll();
  // Each pair is a stored default and then the control it mirrors. The division count is itself
  // one of the invisible rows, at index 102, so not every control on the right is visible.
  const std::pair<PF_ParamIndex, PF_ParamIndex> stored[] = {
      {NOTCHCRAFT_DEFAULT_NUMBER_OF_DIVISIONS, NOTCHCRAFT_NUMBER_OF_DIVISIONS},
      {NOTCHCRAFT_DEFAULT_GAP, NOTCHCRAFT_GAP},
      {NOTCHCRAFT_DEFAULT_WIDTH, NOTCHCRAFT_WIDTH},
      {NOTCHCRAFT_DEFAULT_HEIGHT, NOTCHCRAFT_HEIGHT},
      {NOTCHCRAFT_DEFAULT_HEIGHT_BIAS, NOTCHCRAFT_HEIGHT_BIAS},
      {NOTCHCRAFT_DEFAULT_DOTS_SCALE, NOTCHCRAFT_DOTS_SCALE},
      {NOTCHCRAFT_DEFAULT_DOTS_SCALE_BIAS, NOTCHCRAFT_DOTS_SCALE_BIAS},
      {NOTCHCRAFT_DEFAULT_SIDES_DISTANCE, NOTCHCRAFT_SIDES_DISTANCE},
      {NOTCHCRAFT_DEFAULT_POINTER_DISTANCE, NOTCHCRAFT_POINTER_DISTANCE},
      {NOTCHCRAFT_DEFAULT_TEXT_COLOR, NOTCHCRAFT_TEXT_COLOR},
      {NOTCHCRAFT_DEFAULT_TEXT_DISTANCE, NOTCHCRAFT_TEXT_DISTANCE},
  };
  for (const auto& pair : stored) {
    SCOPED_TRACE("\"" + Name(pair.first) + "\" for \"" + Name(pair.second) + "\"");
    ASSERT_EQ(Type(pair.first), Type(pair.second));
    // Takes a copy of the control's whole value block, so ranges, precision and display flags must
    // match byte for byte along with the value. Label, ids and flags lie outside the union and are
    // not compared.
    PF_ParamDefUnion want = At(pair.second).u;
    // The one stored default whose ranges differ from its control's.
    if (pair.first == NOTCHCRAFT_DEFAULT_HEIGHT_BIAS) {
      // Confirms that the control really starts at 0 before replacing both minimums, so if the
      // control's range changes, the test fails here rather than hiding it.
      EXPECT_EQ(want.fs_d.valid_min, 0.0f);
      EXPECT_EQ(want.fs_d.slider_min, 0.0f);
      want.fs_d.valid_min = -1000;
      want.fs_d.slider_min = -100;
    }
    EXPECT_EQ(std::memcmp(&At(pair.first).u, &want, sizeof want), 0);
  }
}

TEST_F(ParamsTest, VersionDefaultIsTheFloatNearestTheVersionWidenedToDouble) {
  host->Load();
  ASSERT_EQ(host->registered.size(), size_t(kRows));
  const PF_FloatSliderDef& version = At(NOTCHCRAFT_VERSION).u.fs_d;
  // A float can't hold 2.2 exactly; its nearest value, widened to double, is this longer number.
  // The next line rules out a value parsed directly as a double, while the default stays a float
  // and so equals 2.2f.
  EXPECT_EQ(version.value, 2.2000000476837158203125);
  EXPECT_NE(version.value, 2.2);
  EXPECT_EQ(version.dephault, 2.2f);
  EXPECT_EQ(version.precision, 2);
  EXPECT_EQ(version.valid_max, 10.0f);
  EXPECT_EQ(version.slider_max, 10.0f);

  standin::Instance& instance = host->NewInstance();
  // An instance's params are indexed by the parameter index itself, without the shift by one that
  // At() makes for host->registered.
  EXPECT_EQ(instance.params[NOTCHCRAFT_VERSION].u.fs_d.value, 2.2000000476837158203125);
}

// A decimal comma for the C library's conversions and for C++ streams alike, both restored
// when the test ends. The C library's comes from a named locale (tools/setup makes
// de_DE.UTF-8); a statically linked C++ library, as in the .aex, keeps a global locale of its
// own that this does not reach.
class DecimalComma {
 public:
  // setlocale returns a pointer into storage that a later call may overwrite, so the name is
  // copied into a string before the body changes anything.
  DecimalComma() : saved_c_(std::setlocale(LC_ALL, nullptr)) {
    // Locale names vary by system, so each is tried until one both exists and really uses a comma.
    // If none does, the constructor still finishes, and the test that uses it has to check the
    // effect itself.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "German_Germany.1252"})
      if (std::setlocale(LC_NUMERIC, name) && *std::localeconv()->decimal_point == ',') break;
    // The new locale takes ownership of the facet and deletes it with its last reference. A locale
    // built this way has no name, so making it global leaves the C library's setting from the loop
    // above in place.
    std::locale::global(std::locale(std::locale::classic(), new Comma));
  }
  ~DecimalComma() {
    // The C++ locale goes back first because setting a named one as global also resets the C
    // library's locale. The setlocale call after it then has the last word.
    std::locale::global(saved_cxx_);
    std::setlocale(LC_ALL, saved_c_.c_str());
  }

 private:
  struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  std::string saved_c_;
  // Default construction copies the global C++ locale in force at that moment, which is before the
  // constructor's body replaces it.
  std::locale saved_cxx_;
};

TEST_F(ParamsTest, VersionDefaultDoesNotDependOnTheHostsDecimalSeparator) {
  // Has to be in force before the setup runs, and lasts until the test returns, also when an
  // assertion stops it early.
  DecimalComma comma;
  // With a decimal comma, parsing "2.20" stops at the point and gives 2. This and the stream check
  // below prove that the changed locales are really active; otherwise the version check would pass
  // without testing anything.
  ASSERT_EQ(std::strtof("2.20", nullptr), 2.0f)
      << "no C locale with a decimal comma here (tools/setup makes de_DE.UTF-8)";
  float streamed = 0;
  // A stream takes the global C++ locale when it is constructed, so it has to be created after
  // `comma`.
  std::istringstream("2.20") >> streamed;
  ASSERT_EQ(streamed, 2.0f);
  SetupAll();
  EXPECT_EQ(At(NOTCHCRAFT_VERSION).u.fs_d.value, 2.2000000476837158203125);
}

TEST_F(ParamsTest, PositionOffsetsAreIntegerSlidersOnMacAndFloatSlidersOnWindows) {
  SetupAll();
  const std::pair<PF_ParamIndex, A_long> offsets[] = {
      {NOTCHCRAFT_TEXT_POSITION_OFFSET_X, 13}, {NOTCHCRAFT_TEXT_POSITION_OFFSET_Y, 14},
      {NOTCHCRAFT_PREFIX_OFFSET_X, 98},        {NOTCHCRAFT_PREFIX_OFFSET_Y, 99},
      {NOTCHCRAFT_SUFFIX_OFFSET_X, 104},       {NOTCHCRAFT_SUFFIX_OFFSET_Y, 105},
  };
  // The expected block starts as zeros and only the nonzero fields are filled in, so the byte
  // comparison also requires value and default to be 0 and unused bytes to be clear.
  PF_ParamDefUnion want;
  std::memset(&want, 0, sizeof want);
#ifdef _WIN32
  const PF_ParamType type = PF_Param_FLOAT_SLIDER;
  want.fs_d.valid_min = -1000;
  want.fs_d.valid_max = 1000;
  want.fs_d.slider_min = -100;
  want.fs_d.slider_max = 100;
  want.fs_d.precision = 2;
  want.fs_d.display_flags = PF_ValueDisplayFlag_NONE;
  want.fs_d.fs_flags = PF_FSliderFlag_WANT_PHASE;
  want.fs_d.curve_tolerance = 0.05f;
#else
  const PF_ParamType type = PF_Param_SLIDER;
  want.sd.valid_min = -1000;
  want.sd.valid_max = 1000;
  want.sd.slider_min = -100;
  want.sd.slider_max = 100;
#endif
  for (const auto& offset : offsets) {
    SCOPED_TRACE(Name(offset.first));
    EXPECT_EQ(Type(offset.first), type);
    EXPECT_EQ(At(offset.first).uu.id, offset.second);
    EXPECT_EQ(At(offset.first).flags, 0);
    EXPECT_EQ(At(offset.first).ui_flags, 0);
    EXPECT_EQ(std::memcmp(&At(offset.first).u, &want, sizeof want), 0);
  }
  EXPECT_EQ(Name(NOTCHCRAFT_TEXT_POSITION_OFFSET_X), "Position Offset X");
  EXPECT_EQ(Name(NOTCHCRAFT_SUFFIX_OFFSET_Y), "Suffix Offset Y");
}

// ---- refusals

struct Refusal {
  // Counts from 1 and serves both as the parameter index and as the number of the add call to
  // refuse, since each row makes exactly one such call.
  int row;
  A_Err error;
};

class ParamsRefusalTest : public ParamsTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ParamsRefusalTest, StopsAtTheRefusedRowAndLeavesTheCountUnwritten) {
  const Refusal refusal = GetParam();
  host->Register();
  host->GlobalSetup();
  // Arms the fault after registration and global setup, so it is in place just for the parameter
  // setup under test.
  host->FailFunction("add_param", refusal.error, refusal.row);
  // An arbitrary marker: still finding 77 afterwards shows that the count was not touched on the
  // failure path.
  host->out_data.num_params = 77;

  EXPECT_EQ(host->ParamsSetup(), refusal.error);
  EXPECT_EQ(host->out_data.num_params, 77);
  // The refused record is not kept, though its call is logged. Refusing row 25 leaves 24 records
  // and 25 add calls.
  ASSERT_EQ(host->registered.size(), size_t(refusal.row - 1));
  const std::vector<std::string> names = host->LastNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "add_param"), refusal.row);
  // The refused call is the last one made.
  const std::vector<std::string> lines = host->LastLines();
  ASSERT_FALSE(lines.empty());
  // rfind with position 0 matches only at the start of the line, so this is a prefix test; the end
  // of the same line must be the error number.
  EXPECT_EQ(lines.back().rfind("add_param(I0, -1, id=", 0), 0u) << lines.back();
  EXPECT_EQ(lines.back().substr(lines.back().size() - std::to_string(refusal.error).size()),
            std::to_string(refusal.error));

  // What was registered before the refusal is the start of the full set, unchanged.
  std::vector<PF_ParamDef> before = host->registered;
  host->ClearFaults();
  ASSERT_EQ(host->ParamsSetup(), PF_Err_NONE);
  ASSERT_EQ(host->registered.size(), size_t(kRows));
  // memcmp must not be given the null data of an empty vector, even for no bytes.
  if (!before.empty()) {
    EXPECT_EQ(std::memcmp(before.data(), host->registered.data(), before.size() * sizeof before[0]),
              0);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ParamsRefusalTest,
                         ::testing::Values(Refusal{1, PF_Err_INVALID_INDEX}, Refusal{25, A_Err(-7)},
                                           Refusal{57, PF_Err_OUT_OF_MEMORY}, Refusal{114, 0x7FFF}),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                           // Test names may hold only letters, digits and underscores, so the row
                           // number is used, as in row25, and not the error, which can be
                           // negative.
                           return "row" + std::to_string(info.param.row);
                         });

TEST_F(ParamsTest, ARefusalOfTheFirstRowRegistersNothing) {
  host->FailFunction("add_param", PF_Err_OUT_OF_MEMORY, 1);
  host->out_data.num_params = 3;
  EXPECT_EQ(RunSetup(), PF_Err_OUT_OF_MEMORY);
  EXPECT_TRUE(host->registered.empty());
  EXPECT_EQ(host->out_data.num_params, 3);
  // The whole log has two lines: the label is copied before the add call is refused, and no
  // further row is tried. The 4 is PF_Err_OUT_OF_MEMORY as the log prints it.
  EXPECT_EQ(host->LastLines(), (std::vector<std::string>{"ansi.strcpy(\"Gap\") -> 0",
                                                         "add_param(I0, -1, id=1) -> 4"}));
}

TEST_F(ParamsTest, ARefusalOfTheVersionRowLeavesTheFirstHundredRegistered) {
  host->Register();
  host->GlobalSetup();
  // The parameter index, 101, doubles as the number of the call to fail, so the hundred rows
  // before it are accepted.
  host->FailFunction("add_param", PF_Err_INTERNAL_STRUCT_DAMAGED, NOTCHCRAFT_VERSION);
  host->out_data.num_params = 0;
  EXPECT_EQ(host->ParamsSetup(), PF_Err_INTERNAL_STRUCT_DAMAGED);
  ASSERT_EQ(host->registered.size(), 100u);
  EXPECT_EQ(host->registered.back().uu.id, POINTER_SETTINGS_GROUP_END_DISK_ID);
  EXPECT_EQ(host->out_data.num_params, 0);
  const std::vector<std::string> lines = host->LastLines();
  ASSERT_GE(lines.size(), 2u);
  // The version's label is copied before its add call, so this line is present although the row
  // itself was refused.
  EXPECT_EQ(lines[lines.size() - 2], "ansi.strcpy(\"Notchcraft version\") -> 0");
  EXPECT_EQ(lines.back(), "add_param(I0, -1, id=78) -> 512");
}

TEST_F(ParamsTest, EveryCallRegistersTheSameSetAgainFromTheFirstRow) {
  SetupAll();
  // Kept as a copy because the next setup call refills host->registered.
  const std::vector<PF_ParamDef> first = host->registered;
  host->out_data.num_params = 0;
  ASSERT_EQ(host->ParamsSetup(), PF_Err_NONE);
  EXPECT_EQ(host->out_data.num_params, 115);
  // An equal size shows that the second set replaced the first; appended rows would have made 228.
  ASSERT_EQ(host->registered.size(), first.size());
  // The bytes compared include the text pointers of check boxes, pop-ups and buttons, so both
  // calls must hand over the same string addresses, not just equal text.
  EXPECT_EQ(std::memcmp(first.data(), host->registered.data(), first.size() * sizeof first[0]), 0);
}

}  // namespace
