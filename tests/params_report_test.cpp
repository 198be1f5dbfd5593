// The registered-set report: one tab-separated line per definition the host received.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Fixture.h"
#include "Notchcraft.h"
#include "ParamsReport.h"

namespace {

// A closing newline yields no extra empty element here, so the vector's size is the number of
// report lines. That also means the split hides whether the last newline exists, which is why the
// header test looks at report.back() itself.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Loads the plug-in through the host and reports on the set it registered. Tests read `lines` for
// single rows and `report` for what the split loses. The base SetUp has to run first, since `host`
// is used straight after it.
class ParamsReportTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    host->Load();
    report = standin::ParamsReport(host->registered);
    lines = Lines(report);
  }
  std::string report;
  std::vector<std::string> lines;
};

TEST_F(ParamsReportTest, HasAHeaderAndOneLinePerAddCall) {
  ASSERT_EQ(lines.size(), size_t(NOTCHCRAFT_NUM_PARAMS));
  EXPECT_EQ(report.back(), '\n');
  EXPECT_EQ(lines[0], "index\tdisk_id\tparam_type\tname\tflags\tui_flags");
  EXPECT_EQ(lines[114].substr(0, 4), "114\t");
}

TEST_F(ParamsReportTest, WritesEachTypesValueBlockUnderTheRecordsFieldNames) {
  // Stops the test on a short report, because the loop below indexes `lines` without a bounds
  // check.
  ASSERT_EQ(lines.size(), size_t(NOTCHCRAFT_NUM_PARAMS));
  // One row for each parameter type, plus the version row. Flags print in hex when set and as a
  // plain 0 otherwise, and group rows end after ui_flags because they have no value block.
  const std::pair<PF_ParamIndex, std::string> cases[] = {
      {NOTCHCRAFT_GAP,
       "1\t1\tPF_Param_FLOAT_SLIDER\tGap\t0x20\t0\tvalid_min=-1000\tvalid_max=1000\tslider_min=-100"
       "\tslider_max=100\tvalue=15\tdephault=15\tprecision=2\tdisplay_flags=0\tfs_flags=1"
       "\tcurve_tolerance=0.05"},
      {NOTCHCRAFT_TEXT_SCALE,
       "12\t12\tPF_Param_SLIDER\tScale\t0\t0\tvalid_min=-1000\tvalid_max=1000\tslider_min=-200"
       "\tslider_max=200\tvalue=100\tdephault=100\tvalue_str=\tvalue_desc="},
      {NOTCHCRAFT_ROTATION_OFFSET,
       "9\t9\tPF_Param_ANGLE\tRotation Offset\t0x20\t0\tvalue=0\tdephault=0"},
      {NOTCHCRAFT_SECONDARY_AFFECT_BIG,
       "49\t35\tPF_Param_CHECKBOX\tAffect Big\t0x40\t0\tvalue=1\tdephault=1"
       "\tnameptr=1/Preset Divider"},
      {NOTCHCRAFT_SECONDARY_COLOR_START,
       "44\t31\tPF_Param_COLOR\tSecondary Color Start\t0\t0\tvalue=255,255,0,0"
       "\tdephault=255,255,0,0"},
      {NOTCHCRAFT_POINTER_SHAPE,
       "59\t44\tPF_Param_POPUP\tShape\t0x42\t0\tnum_choices=4\tdephault=1\tvalue=1"
       "\tnamesptr=Triangle|Dot|Line|Squared Pointer|"},
      {NOTCHCRAFT_RESET_COLORS,
       "41\t28\tPF_Param_BUTTON\tReset Colors\t0x40\t0\tnamesptr=Reset\tvalue=0"},
      {NOTCHCRAFT_TEXT_SETTINGS_GROUP, "10\t10\tPF_Param_GROUP_START\tText Settings\t0x20\t0"},
      {NOTCHCRAFT_PREFIX_SETTINGS_GROUP_END, "25\t101\tPF_Param_GROUP_END\t\t0\t0"},
      // The value is the float nearest 2.2 widened, so its shortest double form is long.
      {NOTCHCRAFT_VERSION,
       "101\t78\tPF_Param_FLOAT_SLIDER\tNotchcraft version\t0\t0x200\tvalid_min=0\tvalid_max=10"
       "\tslider_min=0\tslider_max=10\tvalue=2.200000047683716\tdephault=2.2\tprecision=2"
       "\tdisplay_flags=0\tfs_flags=1\tcurve_tolerance=0.05"},
  };
  for (const auto& c : cases) EXPECT_EQ(lines[size_t(c.first)], c.second);
}

TEST(ParamsReport, EscapesTextThatWouldBreakTheLineAndShowsUnknownTypesByNumber) {
  std::vector<PF_ParamDef> defs(2);
  // Zeroed records make the expected text exact: the second one's unset value prints as 0 and its
  // unset text pointer as (null).
  std::memset(defs.data(), 0, defs.size() * sizeof defs[0]);
  defs[0].param_type = 99;
  defs[0].uu.id = 7;
  std::strcpy(defs[0].name, "a\tb\\c\n");
  defs[1].param_type = PF_Param_CHECKBOX;
  defs[1].flags = -1;
  std::memset(defs[1].name, 'x', sizeof defs[1].name);  // no terminator
  // A raw newline in the first name would split its row and give four elements instead of three.
  // The index column counts position, 1 and 2, while the disk ids are 7 and 0.
  EXPECT_EQ(Lines(standin::ParamsReport(defs)),
            (std::vector<std::string>{
                "index\tdisk_id\tparam_type\tname\tflags\tui_flags",
                "1\t7\t99\ta\\tb\\\\c\\n\t0\t0",
                "2\t0\tPF_Param_CHECKBOX\t" + std::string(32, 'x') +
                    "\t0xFFFFFFFF\t0\tvalue=0\tdephault=0\tnameptr=(null)",
            }));
}

}  // namespace
