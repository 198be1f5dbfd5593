// The parameter set: one row per control in index order, and the loop that registers it.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Notchcraft.h"

namespace {

// The underlying type matches the precision field beside it, but a bare number does not convert to
// this enum. A row that swaps precision and display, such as kPlain followed by 2, therefore fails
// to compile.
enum Display : A_short {
  kPlain = PF_ValueDisplayFlag_NONE,
  kPercent = PF_ValueDisplayFlag_PERCENT
};
// Converts to double for ParamRow::dephault, while a plain 0 or 1 passed to CheckBox is rejected
// by the compiler.
enum CheckDefault : A_long { kOff = 0, kOn = 1 };

// The user cannot set keyframes on a control with this flag.
constexpr PF_ParamFlags kStatic = PF_ParamFlag_CANNOT_TIME_VARY;
constexpr PF_ParamFlags kCollapsed = PF_ParamFlag_START_COLLAPSED;
// The host sends the user-changed-parameter command only for controls with this flag.
// UserChangedParam compares the index with six controls (both colour buttons, auto gap, pointer
// shape, reset trigger, default text distance), and an action stops running if its row loses the
// flag.
constexpr PF_ParamFlags kSupervise = PF_ParamFlag_SUPERVISE;
constexpr PF_ParamFlags kSkipReveal = PF_ParamFlag_SKIP_REVEAL_WHEN_UNHIDDEN;
// The control still takes an index and keeps a value, but the user does not see it. The version,
// the division count, the reset trigger and the stored defaults at the end of the table use this.
constexpr PF_ParamUIFlags kHidden = PF_PUI_INVISIBLE;

constexpr PF_Pixel kWhite = {255, 255, 255, 255};
// PF_Pixel puts alpha first, so this is opaque red: alpha 255, red 255, green 0, blue 0.
constexpr PF_Pixel kRed = {255, 255, 0, 0};

// Choices count from 1, so "Dot" is 2, the value that the roundness rules in the action and panel
// code test for. Projects store the number and not the name, so reordering the names changes what
// a saved value means.
constexpr const char* kShapeChoices = "Triangle|Dot|Line|Squared Pointer|";
constexpr const char* kFalloffChoices =
    "Linear|Sawtooth|Reverse Sawtooth|easeIn Quart|easeOut Qubic|easeInOut Quad";

// One control as plain data; which fields count depends on the type. Each member has an
// initializer because Row declares a local ParamRow without one, and before C++20 a constexpr
// function may not leave a member uninitialized.
struct ParamRow {
  PF_ParamType type = 0;
  const char* label = nullptr;
  PF_ParamFlags flags = 0;
  PF_ParamUIFlags ui_flags = 0;
  // Identifies the control in saved projects, apart from its position in the table. It must be
  // unique and must not change once projects have been saved with it.
  A_long disk_id = 0;
  // Ranges of sliders; the default also of angles, check boxes and pop-ups.
  double valid_min = 0, valid_max = 0, slider_min = 0, slider_max = 0, dephault = 0;
  // Decimal places shown; FillValueBlock reads this and the display flag for float sliders only.
  A_short precision = 0;
  // The percent flag does not change the scale of the number: "Prefix Size" has the default 100
  // for 100 percent, not 1.
  Display display = kPlain;
  // Check-box text, pop-up choices or button text.
  const char* text = nullptr;
  // Kept by hand beside the choice string: 4 for kShapeChoices, 6 for kFalloffChoices. Adding a
  // name means raising this number too.
  A_short num_choices = 0;
  PF_Pixel color = {};
  // The version row's default is the plug-in version, computed at registration.
  bool version_default = false;
};

// The base of the other row builders. Fields not passed here keep their member initializers, so a
// builder only sets what its own type needs.
constexpr ParamRow Row(PF_ParamType type, const char* label, PF_ParamFlags flags,
                       PF_ParamUIFlags ui_flags, A_long disk_id) {
  ParamRow row;
  row.type = type;
  row.label = label;
  row.flags = flags;
  row.ui_flags = ui_flags;
  row.disk_id = disk_id;
  return row;
}

// Works on a copy of the row and returns it. The valid range limits what the control accepts, the
// slider range only what dragging covers: "Gap" accepts -1000 to 1000 but its slider runs from
// -100 to 100.
constexpr ParamRow Ranged(ParamRow row, double valid_min, double valid_max, double slider_min,
                          double slider_max, double dephault) {
  row.valid_min = valid_min;
  row.valid_max = valid_max;
  row.slider_min = slider_min;
  row.slider_max = slider_max;
  row.dephault = dephault;
  return row;
}

constexpr ParamRow FloatSlider(const char* label, PF_ParamFlags flags, PF_ParamUIFlags ui_flags,
                               A_long disk_id, double valid_min, double valid_max,
                               double slider_min, double slider_max, double dephault,
                               A_short precision, Display display) {
  ParamRow row = Ranged(Row(PF_Param_FLOAT_SLIDER, label, flags, ui_flags, disk_id), valid_min,
                        valid_max, slider_min, slider_max, dephault);
  row.precision = precision;
  row.display = display;
  return row;
}

// The 0 passed as the default is only a filler. VersionNumber formats and parses text at run time,
// which a constexpr table cannot do, so the flag tells FillValueBlock to put the number in later.
constexpr ParamRow VersionSlider(const char* label, PF_ParamFlags flags, PF_ParamUIFlags ui_flags,
                                 A_long disk_id, double valid_min, double valid_max,
                                 double slider_min, double slider_max, A_short precision) {
  ParamRow row = FloatSlider(label, flags, ui_flags, disk_id, valid_min, valid_max, slider_min,
                             slider_max, 0, precision, kPlain);
  row.version_default = true;
  return row;
}

// The limits travel as doubles like those of a float slider and become integers in FillValueBlock,
// so they should be whole numbers.
constexpr ParamRow Slider(const char* label, PF_ParamFlags flags, PF_ParamUIFlags ui_flags,
                          A_long disk_id, double valid_min, double valid_max, double slider_min,
                          double slider_max, double dephault) {
  return Ranged(Row(PF_Param_SLIDER, label, flags, ui_flags, disk_id), valid_min, valid_max,
                slider_min, slider_max, dephault);
}

// The text, prefix and suffix position offsets: integer sliders on macOS, float
// sliders with two decimals on Windows, under the same disk ids.
constexpr ParamRow PositionOffset(const char* label, A_long disk_id) {
#ifdef _WIN32
  // The two builds fill different members of the value union, so code that reads these offsets
  // must use u.fs_d on Windows and u.sd elsewhere. The final 0, 2 are the default and the decimal
  // places.
  return FloatSlider(label, 0, 0, disk_id, -1000, 1000, -100, 100, 0, 2, kPlain);
#else
  return Slider(label, 0, 0, disk_id, -1000, 1000, -100, 100, 0);
#endif
}

// The default is given in degrees; the conversion to fixed point waits until FillValueBlock.
constexpr ParamRow Angle(const char* label, PF_ParamFlags flags, PF_ParamUIFlags ui_flags,
                         A_long disk_id, double dephault) {
  ParamRow row = Row(PF_Param_ANGLE, label, flags, ui_flags, disk_id);
  row.dephault = dephault;
  return row;
}

// The label names the control in the panel, while text is the caption beside the box itself and
// may be empty. It is stored as a pointer, so it should be a string literal or something that
// lives as long.
constexpr ParamRow CheckBox(const char* label, PF_ParamFlags flags, PF_ParamUIFlags ui_flags,
                            A_long disk_id, CheckDefault dephault, const char* text) {
  ParamRow row = Row(PF_Param_CHECKBOX, label, flags, ui_flags, disk_id);
  row.dephault = dephault;
  row.text = text;
  return row;
}

constexpr ParamRow Color(const char* label, PF_ParamFlags flags, PF_ParamUIFlags ui_flags,
                         A_long disk_id, PF_Pixel color) {
  ParamRow row = Row(PF_Param_COLOR, label, flags, ui_flags, disk_id);
  row.color = color;
  return row;
}

// The default is the 1-based number of a choice, from 1 to num_choices; 0 would name no choice.
constexpr ParamRow Popup(const char* label, PF_ParamFlags flags, PF_ParamUIFlags ui_flags,
                         A_long disk_id, A_short num_choices, const char* choices,
                         A_short dephault) {
  ParamRow row = Row(PF_Param_POPUP, label, flags, ui_flags, disk_id);
  row.num_choices = num_choices;
  row.text = choices;
  row.dephault = dephault;
  return row;
}

// The label is the control's name and text is what the button face shows, as in "Randomize Colors"
// and "Randomize". There is no default, since a button holds no value.
constexpr ParamRow Button(const char* label, PF_ParamFlags flags, PF_ParamUIFlags ui_flags,
                          A_long disk_id, const char* text) {
  ParamRow row = Row(PF_Param_BUTTON, label, flags, ui_flags, disk_id);
  row.text = text;
  return row;
}

// Each start needs a matching GroupEnd row later in the table. Groups nest: "Prefix Settings"
// opens and closes inside "Text Settings".
constexpr ParamRow GroupStart(const char* label, PF_ParamFlags flags, PF_ParamUIFlags ui_flags,
                              A_long disk_id) {
  return Row(PF_Param_GROUP_START, label, flags, ui_flags, disk_id);
}

// A group end closes the most recent open group and has no label.
constexpr ParamRow GroupEnd(A_long disk_id) {
  // The null label is why ParamsSetup tests the type before it copies a name.
  return Row(PF_Param_GROUP_END, nullptr, 0, 0, disk_id);
}

// Position decides the index: the input layer is 0, so the first row, "Gap", becomes 1 and row n
// (from 0) becomes n + 1. The order must match the NOTCHCRAFT_ index constants, group ends
// included. Other code also walks runs of indices, such as the "Affect" boxes or a whole settings
// group, so a row inserted into such a run is enabled or hidden along with it.
constexpr ParamRow kParamRows[] = {
    FloatSlider("Gap", kCollapsed, 0, GAP_DISK_ID, -1000, 1000, -100, 100, 15, 2, kPlain),
    CheckBox("Auto-Gap (closed circle)", kSupervise, 0, AUTO_GAP_DISK_ID, kOff, ""),
    FloatSlider("Width", 0, 0, WIDTH_DISK_ID, 0, 1000, 0, 100, 4, 2, kPlain),
    FloatSlider("Height", 0, 0, HEIGHT_DISK_ID, -1000, 1000, -100, 100, 20, 2, kPlain),
    FloatSlider("Height Bias", 0, 0, HEIGHT_BIAS_DISK_ID, 0, 1000, 0, 100, 10, 2, kPlain),
    FloatSlider("Dots Scale", 0, 0, DOTS_SCALE_DISK_ID, -1000, 1000, -100, 100, 10, 2, kPlain),
    FloatSlider("Dots Scale Bias", 0, 0, DOTS_SCALE_BIAS_DISK_ID, -1000, 1000, -100, 100, 0, 2,
                kPlain),
    FloatSlider("Sides Distance", 0, 0, SIDES_DISTANCE_DISK_ID, -1000, 1000, -100, 100, -120, 2,
                kPlain),
    Angle("Rotation Offset", kCollapsed, 0, ROTATION_OFFSET_DISK_ID, 0),
    GroupStart("Text Settings", kCollapsed, 0, TEXT_SETTINGS_GROUP_DISK_ID),
    Color("Color", 0, 0, TEXT_COLOR_DISK_ID, kWhite),
    Slider("Scale", 0, 0, TEXT_SCALE_DISK_ID, -1000, 1000, -200, 200, 100),
    PositionOffset("Position Offset X", TEXT_POSITION_OFFSET_X_DISK_ID),
    PositionOffset("Position Offset Y", TEXT_POSITION_OFFSET_Y_DISK_ID),
    Slider("Distance", 0, 0, TEXT_DISTANCE_DISK_ID, -1000, 1000, -100, 100, 0),
    Angle("Rotation", kCollapsed, 0, TEXT_ROTATION_DISK_ID, 0),
    CheckBox("Rotation Follow", kSupervise, 0, TEXT_ROTATION_FOLLOW_DISK_ID, kOff, ""),
    FloatSlider("Opacity", kCollapsed, 0, TEXT_OPACITY_DISK_ID, 0, 100, 0, 100, 100, 2, kPlain),
    Slider("Tracking", 0, 0, TEXT_TRACKING_DISK_ID, -1000, 1000, -100, 100, 0),
    GroupStart("Prefix Settings", kCollapsed, 0, PREFIX_SETTINGS_GROUP_DISK_ID),
    FloatSlider("Prefix Size", kCollapsed, 0, PREFIX_SIZE_DISK_ID, 0, 1000, 0, 500, 100, 2,
                kPercent),
    PositionOffset("Prefix Offset X", PREFIX_OFFSET_X_DISK_ID),
    PositionOffset("Prefix Offset Y", PREFIX_OFFSET_Y_DISK_ID),
    Slider("Prefix Tracking", 0, 0, PREFIX_TRACKING_DISK_ID, -1000, 1000, -100, 100, 0),
    GroupEnd(PREFIX_SETTINGS_GROUP_END_DISK_ID),
    GroupStart("Suffix Settings", kCollapsed, 0, SUFFIX_SETTINGS_GROUP_DISK_ID),
    FloatSlider("Suffix Size", kCollapsed, 0, SUFFIX_SIZE_DISK_ID, 0, 1000, 0, 500, 100, 2,
                kPercent),
    PositionOffset("Suffix Offset X", SUFFIX_OFFSET_X_DISK_ID),
    PositionOffset("Suffix Offset Y", SUFFIX_OFFSET_Y_DISK_ID),
    Slider("Suffix Tracking", 0, 0, SUFFIX_TRACKING_DISK_ID, -1000, 1000, -100, 100, 0),
    GroupEnd(SUFFIX_SETTINGS_GROUP_END_DISK_ID),
    GroupEnd(TEXT_SETTINGS_GROUP_END_DISK_ID),
    GroupStart("Division Colors", kCollapsed, 0, DIVISION_COLORS_GROUP_DISK_ID),
    Color("Main Divisions", 0, 0, MAIN_DIVISIONS_COLOR_DISK_ID, kWhite),
    Color("Big Subdivisions", 0, 0, BIG_SUBDIVISIONS_COLOR_DISK_ID, kWhite),
    Color("Half Subdivisions", 0, 0, HALF_SUBDIVISIONS_COLOR_DISK_ID, kWhite),
    Color("Quarter Subdivisions", 0, 0, QUARTER_SUBDIVISIONS_COLOR_DISK_ID, kWhite),
    Color("Fifth Subdivisions", 0, 0, FIFTH_SUBDIVISIONS_COLOR_DISK_ID, kWhite),
    Color("Eighth Subdivisions", 0, 0, EIGHTH_SUBDIVISIONS_COLOR_DISK_ID, kWhite),
    Button("Randomize Colors", kSupervise, 0, RANDOMIZE_COLORS_DISK_ID, "Randomize"),
    Button("Reset Colors", kSupervise, 0, RESET_COLORS_DISK_ID, "Reset"),
    GroupStart("Secondary Color", kCollapsed, 0, SECONDARY_COLOR_GROUP_DISK_ID),
    CheckBox("Enable", kSupervise, 0, SECONDARY_ENABLE_DISK_ID, kOff, ""),
    Color("Secondary Color Start", 0, 0, SECONDARY_COLOR_START_DISK_ID, kRed),
    Color("Secondary Color End", 0, 0, SECONDARY_COLOR_END_DISK_ID, kRed),
    FloatSlider("Offset %", kCollapsed, 0, SECONDARY_OFFSET_DISK_ID, -100, 100, -100, 100, 50, 2,
                kPercent),
    CheckBox("Link to Pointer Completion %", kSupervise, 0,
             SECONDARY_LINK_TO_POINTER_COMPLETION_DISK_ID, kOff, ""),
    CheckBox("Affect Main", kSupervise, 0, SECONDARY_AFFECT_MAIN_DISK_ID, kOn, "1:1"),
    CheckBox("Affect Big", kSupervise, 0, SECONDARY_AFFECT_BIG_DISK_ID, kOn, "1/Preset Divider"),
    CheckBox("Affect Half", kSupervise, 0, SECONDARY_AFFECT_HALF_DISK_ID, kOn, "1/2"),
    CheckBox("Affect Quarter", kSupervise, 0, SECONDARY_AFFECT_QUARTER_DISK_ID, kOn, "1/4"),
    CheckBox("Affect Fifth", kSupervise, 0, SECONDARY_AFFECT_FIFTH_DISK_ID, kOn, "1/5"),
    CheckBox("Affect Eighth", kSupervise, 0, SECONDARY_AFFECT_EIGHTH_DISK_ID, kOn, "1/8"),
    GroupEnd(SECONDARY_COLOR_GROUP_END_DISK_ID),
    GroupEnd(DIVISION_COLORS_GROUP_END_DISK_ID),
    GroupStart("Pointer Settings", kCollapsed, 0, POINTER_SETTINGS_GROUP_DISK_ID),
    CheckBox("Enable", kSupervise | kStatic, 0, POINTER_ENABLE_DISK_ID, kOff, ""),
    CheckBox("Lock Pointer In Place", kSupervise | kStatic, 0, POINTER_LOCK_IN_PLACE_DISK_ID, kOff,
             ""),
    Popup("Shape", kSupervise | kStatic, 0, POINTER_SHAPE_DISK_ID, 4, kShapeChoices, 1),
    FloatSlider("Completion", kCollapsed, 0, POINTER_COMPLETION_DISK_ID, -200, 200, 0, 100, 0, 2,
                kPercent),
    GroupStart("Wiggle", kCollapsed, 0, WIGGLE_GROUP_DISK_ID),
    CheckBox("Enable", kSupervise | kStatic, 0, WIGGLE_ENABLE_DISK_ID, kOff, ""),
    FloatSlider("Wiggle Speed", kCollapsed | kSkipReveal, 0, WIGGLE_SPEED_DISK_ID, -200, 200, 0,
                100, 2, 2, kPlain),
    FloatSlider("Wiggle From", kCollapsed, 0, WIGGLE_FROM_DISK_ID, -200, 200, 0, 100, 0, 2,
                kPercent),
    FloatSlider("Wiggle To", kCollapsed, 0, WIGGLE_TO_DISK_ID, -200, 200, 0, 100, 100, 2, kPercent),
    FloatSlider("Seed", kCollapsed, 0, WIGGLE_SEED_DISK_ID, 0, 999, 0, 999, 0, 0, kPlain),
    GroupEnd(WIGGLE_GROUP_END_DISK_ID),
    FloatSlider("Blink Rate", kCollapsed | kSkipReveal, 0, POINTER_BLINK_RATE_DISK_ID, 0, 100, 0,
                100, 0, 2, kPlain),
    FloatSlider("Size", kCollapsed | kSkipReveal, 0, POINTER_SIZE_DISK_ID, -200, 200, 0, 100, 25, 2,
                kPlain),
    FloatSlider("Size X", kCollapsed | kSkipReveal, 0, POINTER_SIZE_X_DISK_ID, -1000, 1000, -100,
                100, 4, 2, kPlain),
    FloatSlider("Size Y", kCollapsed | kSkipReveal, 0, POINTER_SIZE_Y_DISK_ID, -1000, 1000, -100,
                100, 50, 2, kPlain),
    FloatSlider("Distance", kCollapsed, 0, POINTER_DISTANCE_DISK_ID, -1000, 1000, -200, 200, 65, 2,
                kPlain),
    FloatSlider("Roundness", kCollapsed, 0, POINTER_ROUNDNESS_DISK_ID, 0, 200, 0, 100, 0, 2,
                kPlain),
    Color("Fill Color", 0, 0, POINTER_FILL_COLOR_DISK_ID, kWhite),
    FloatSlider("Fill Opacity", kCollapsed, 0, POINTER_FILL_OPACITY_DISK_ID, 0, 100, 0, 100, 100, 2,
                kPlain),
    Color("Stroke Color", 0, 0, POINTER_STROKE_COLOR_DISK_ID, kRed),
    FloatSlider("Stroke Width", kCollapsed, 0, POINTER_STROKE_WIDTH_DISK_ID, -1000, 1000, 0, 200, 0,
                2, kPlain),
    FloatSlider("Stroke Opacity", kCollapsed, 0, POINTER_STROKE_OPACITY_DISK_ID, 0, 100, 0, 100,
                100, 2, kPlain),
    GroupStart("Effector: DISTANCE", kCollapsed, 0, EFFECTOR_DISTANCE_GROUP_DISK_ID),
    FloatSlider("Distance", kCollapsed, 0, EFFECTOR_DISTANCE_DISK_ID, -200, 200, 0, 100, 0, 2,
                kPlain),
    FloatSlider("Distance Range", kCollapsed, 0, EFFECTOR_DISTANCE_RANGE_DISK_ID, -200, 200, 0, 100,
                20, 2, kPlain),
    Popup("Distance Range Falloff", kStatic, 0, EFFECTOR_DISTANCE_RANGE_FALLOFF_DISK_ID, 6,
          kFalloffChoices, 1),
    GroupEnd(EFFECTOR_DISTANCE_GROUP_END_DISK_ID),
    GroupStart("Effector: SCALE", kCollapsed, 0, EFFECTOR_SCALE_GROUP_DISK_ID),
    FloatSlider("Scale", kCollapsed, 0, EFFECTOR_SCALE_DISK_ID, -200, 200, 0, 100, 0, 2, kPlain),
    FloatSlider("Scale Range", kCollapsed, 0, EFFECTOR_SCALE_RANGE_DISK_ID, -200, 200, 0, 100, 20,
                2, kPlain),
    Popup("Scale Range Falloff", kStatic, 0, EFFECTOR_SCALE_RANGE_FALLOFF_DISK_ID, 6,
          kFalloffChoices, 1),
    GroupEnd(EFFECTOR_SCALE_GROUP_END_DISK_ID),
    GroupStart("Effector: COLOR", kCollapsed, 0, EFFECTOR_COLOR_GROUP_DISK_ID),
    Color("Color", 0, 0, EFFECTOR_COLOR_DISK_ID, kRed),
    FloatSlider("Color Range", kCollapsed, 0, EFFECTOR_COLOR_RANGE_DISK_ID, 0, 200, 0, 100, 0, 2,
                kPlain),
    Popup("Color Range Falloff", kStatic, 0, EFFECTOR_COLOR_RANGE_FALLOFF_DISK_ID, 6,
          kFalloffChoices, 1),
    GroupEnd(EFFECTOR_COLOR_GROUP_END_DISK_ID),
    GroupStart("Effector: OPACITY", kCollapsed, 0, EFFECTOR_OPACITY_GROUP_DISK_ID),
    FloatSlider("Opacity", kCollapsed, 0, EFFECTOR_OPACITY_DISK_ID, 0, 100, 0, 100, 0, 2, kPlain),
    CheckBox("Invert selection", kSupervise, 0, EFFECTOR_OPACITY_INVERT_SELECTION_DISK_ID, kOn, ""),
    FloatSlider("Opacity Range", kCollapsed, 0, EFFECTOR_OPACITY_RANGE_DISK_ID, 0, 200, 0, 100, 0,
                2, kPlain),
    Popup("Opacity Range Falloff", kStatic, 0, EFFECTOR_OPACITY_RANGE_FALLOFF_DISK_ID, 6,
          kFalloffChoices, 1),
    GroupEnd(EFFECTOR_OPACITY_GROUP_END_DISK_ID),
    GroupEnd(POINTER_SETTINGS_GROUP_END_DISK_ID),
    VersionSlider("Notchcraft version", 0, kHidden, VERSION_DISK_ID, 0, 10, 0, 10, 2),
    FloatSlider("Number Of Divisions", 0, kHidden, NUMBER_OF_DIVISIONS_DISK_ID, 0, 10000, 0, 10000,
                0, 0, kPlain),
    CheckBox("Reset Triggered", kSupervise, kHidden, RESET_TRIGGERED_DISK_ID, kOn, ""),
    FloatSlider("default Number Of Divisions", 0, kHidden, DEFAULT_NUMBER_OF_DIVISIONS_DISK_ID, 0,
                10000, 0, 10000, 0, 0, kPlain),
    FloatSlider("default Gap", 0, kHidden, DEFAULT_GAP_DISK_ID, -1000, 1000, -100, 100, 15, 2,
                kPlain),
    FloatSlider("default Width", 0, kHidden, DEFAULT_WIDTH_DISK_ID, 0, 1000, 0, 100, 4, 2, kPlain),
    FloatSlider("default Height", 0, kHidden, DEFAULT_HEIGHT_DISK_ID, -1000, 1000, -100, 100, 20, 2,
                kPlain),
    FloatSlider("default Height Bias", 0, kHidden, DEFAULT_HEIGHT_BIAS_DISK_ID, -1000, 1000, -100,
                100, 10, 2, kPlain),
    FloatSlider("default Dots Scale", 0, kHidden, DEFAULT_DOTS_SCALE_DISK_ID, -1000, 1000, -100,
                100, 10, 2, kPlain),
    FloatSlider("default Dots Scale Bias", 0, kHidden, DEFAULT_DOTS_SCALE_BIAS_DISK_ID, -1000, 1000,
                -100, 100, 0, 2, kPlain),
    FloatSlider("default Sides Distance", 0, kHidden, DEFAULT_SIDES_DISTANCE_DISK_ID, -1000, 1000,
                -100, 100, -120, 2, kPlain),
    FloatSlider("default Pointer Distance", 0, kHidden, DEFAULT_POINTER_DISTANCE_DISK_ID, -1000,
                1000, -200, 200, 65, 2, kPlain),
    Color("default Text Color", 0, kHidden, DEFAULT_TEXT_COLOR_DISK_ID, kWhite),
    Slider("default Text Distance", kSupervise, kHidden, DEFAULT_TEXT_DISTANCE_DISK_ID, -1000, 1000,
           -100, 100, 0),
};

// Catches a missing or surplus row at compile time. Two swapped rows keep the count right and
// pass, so the order still has to be checked by eye.
static_assert(sizeof(kParamRows) / sizeof(kParamRows[0]) == NOTCHCRAFT_NUM_PARAMS - 1,
              "one row per control after the input layer");

// The version "2.20" read as the single-precision number nearest to it. strtof reads the
// decimal separator of the C locale in force, so the text carries that separator: a plain "."
// would read as 2 under a host's comma-decimal locale. (The floating-point from_chars is missing
// from libc++ before 20; a stream in the classic locale allocates, and with MinGW it switches the
// whole process to the "C" locale while it reads.)
float VersionNumber() {
  char text[64];
  // Minor and bug number become the two decimals: 2, 2 and 0 give "2.20". Each has to stay a
  // single digit, because a bug number of 10 would give "2.210", which reads as the same number as
  // 2, 2 and 1.
  std::snprintf(text, sizeof text, "%d%s%d%d", MAJOR_VERSION, std::localeconv()->decimal_point,
                MINOR_VERSION, BUG_VERSION);
  return std::strtof(text, nullptr);
}

// Fills the one member of the union def.u that belongs to the row's type. It expects a zeroed def,
// since fields not assigned here are left as they are.
void FillValueBlock(const ParamRow& row, PF_ParamDef& def) {
  switch (row.type) {
    case PF_Param_FLOAT_SLIDER: {
      PF_FloatSliderDef& fs = def.u.fs_d;
      // PF_FpShort is single precision, while the slider's value stays double; the whole-number
      // limits in the table survive the narrowing exactly.
      fs.valid_min = PF_FpShort(row.valid_min);
      fs.valid_max = PF_FpShort(row.valid_max);
      fs.slider_min = PF_FpShort(row.slider_min);
      fs.slider_max = PF_FpShort(row.slider_max);
      // The flag is tested first because a version row carries only the filler 0. Widening the
      // float to double is exact, so narrowing it again on the next line gives the same number,
      // and the control starts out equal to its default.
      fs.value = row.version_default ? double(VersionNumber()) : row.dephault;
      fs.dephault = PF_FpShort(fs.value);
      fs.precision = row.precision;
      fs.display_flags = row.display;
      // This and the curve tolerance are the same for each float slider, so ParamRow has no field
      // for them.
      fs.fs_flags = PF_FSliderFlag_WANT_PHASE;
      fs.curve_tolerance = AEFX_AUDIO_DEFAULT_CURVE_TOLERANCE;
      break;
    }
    case PF_Param_SLIDER: {
      PF_SliderDef& sd = def.u.sd;
      // The casts drop any fraction, so a limit of 0.5 would turn into 0.
      sd.valid_min = PF_ParamValue(row.valid_min);
      sd.valid_max = PF_ParamValue(row.valid_max);
      sd.slider_min = PF_ParamValue(row.slider_min);
      sd.slider_max = PF_ParamValue(row.slider_max);
      sd.value = sd.dephault = PF_ParamValue(row.dephault);
      break;
    }
    case PF_Param_ANGLE:
      // Angles are 16.16 fixed point, with 65536 standing for one degree: a default of 90 would be
      // stored as 5898240. The 32-bit result holds only defaults below 32768 degrees.
      def.u.ad.value = def.u.ad.dephault = PF_Fixed(row.dephault * 65536.0);
      break;
    case PF_Param_CHECKBOX:
      def.u.bd.value = PF_ParamValue(row.dephault);
      // The default field is narrower than the value field, hence the second cast; CheckDefault
      // only supplies 0 or 1, which fit both.
      def.u.bd.dephault = PF_Boolean(def.u.bd.value);
      // Only the pointer is handed over. The table's texts are literals with static storage, so it
      // stays valid after ParamsSetup returns.
      def.u.bd.u.nameptr = row.text;
      break;
    case PF_Param_COLOR:
      def.u.cd.value = def.u.cd.dephault = row.color;
      break;
    case PF_Param_POPUP:
      def.u.pd.num_choices = row.num_choices;
      // The row keeps the choice number as a double, so it is cast back here, and the starting
      // value is then taken from the default to keep both equal.
      def.u.pd.dephault = A_short(row.dephault);
      def.u.pd.value = def.u.pd.dephault;
      def.u.pd.u.namesptr = row.text;
      break;
    case PF_Param_BUTTON:
      // Nothing else to fill: a press arrives as a user-changed-parameter command carrying the
      // button's index.
      def.u.button_d.u.namesptr = row.text;
      break;
    // A type without a case of its own also ends up here and would be registered with a zeroed
    // value block, so a new kind of row needs a case above.
    default:  // group starts and ends have no value block
      break;
  }
}

}  // namespace

// Registers the rows in table order, building each in the same local PF_ParamDef. The first error
// from the host ends the loop and is returned; rows added before it are not taken back, and
// num_params is then left unset.
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*) {
  PF_ParamDef def;
  for (const ParamRow& row : kParamRows) {
    // Needed for each row, not just once: the value blocks share a union, so bytes of a colour row
    // could otherwise turn up in the next slider, and a group end would keep the previous
    // control's name.
    std::memset(&def, 0, sizeof(def));
    def.flags = row.flags;
    def.ui_flags = row.ui_flags;
    def.param_type = row.type;
    // The copy does not check length, so a label must fit def.name with its terminating zero. The
    // longest one now, "Link to Pointer Completion %", has 28 characters. Group ends have no label
    // to copy and keep the empty name left by the memset.
    if (row.type != PF_Param_GROUP_END) in_data->utils->ansi.strcpy(def.name, row.label);
    FillValueBlock(row, def);
    // The id shares its storage with change_flags, which the action and panel code set on live
    // parameters; during registration the field means the id.
    def.uu.id = row.disk_id;
    // Index -1 appends the control after those already added, which is what turns table order into
    // index order.
    if (PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def)) return err;
  }
  // Counts the input layer too, which the host provides without an add_param call, so this is one
  // more than the number of rows.
  out_data->num_params = NOTCHCRAFT_NUM_PARAMS;
  return PF_Err_NONE;
}
