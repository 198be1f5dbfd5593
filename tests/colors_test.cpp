// The colour buttons: one undo group per press, one stream write per division colour, random
// channels drawn from the process's generator.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "Fixture.h"
#include "Notchcraft.h"
#include "StepLines.h"

#ifndef _WIN32
#include <dlfcn.h>

// The plug-in's rand binds to this one: it hands out the draws a test queued, and otherwise
// the C library's.
namespace {
std::deque<int> g_queued_draws;
}

extern "C" __attribute__((visibility("default"))) int rand() noexcept {
  if (!g_queued_draws.empty()) {
    const int draw = g_queued_draws.front();
    g_queued_draws.pop_front();
    return draw;
  }
  using Rand = int (*)();
  static const Rand next = reinterpret_cast<Rand>(dlsym(RTLD_NEXT, "rand"));
  return next();
}
#endif

namespace {

using namespace steplines;

constexpr A_Err kHostError = PF_Err_INTERNAL_STRUCT_DAMAGED;
constexpr PF_ParamIndex kColors[] = {34, 35, 36, 37, 38, 39};

struct Rgb {
  double red, green, blue;
};

std::string Text(A_Err error) { return std::to_string(error); }

// The five calls of the n-th colour (1-based) writing its value.
Lines ColorStep(int n, const Rgb& rgb) {
  const std::string e = "E" + std::to_string(n), s = "S" + std::to_string(n);
  using standin::FormatDouble;
  return {"AEGP_GetNewEffectForEffect(0, I1) -> 0 " + e,
          "AEGP_GetNewEffectStreamByIndex(0, " + e + ", " + std::to_string(kColors[n - 1]) +
              ") -> 0 " + s,
          "AEGP_SetStreamValue(0, " + s + ", {" + s + ", 1, " + FormatDouble(rgb.red) + ", " +
              FormatDouble(rgb.green) + ", " + FormatDouble(rgb.blue) + "}) -> 0",
          "AEGP_DisposeStream(" + s + ") -> 0", "AEGP_DisposeEffect(" + e + ") -> 0"};
}

std::string GroupStart(const char* name, A_Err result = 0) {
  return std::string("AEGP_StartUndoGroup(\"") + name + "\") -> " + Text(result);
}

// The 32 calls of an error-free press.
Lines Press(const char* name, const std::vector<Rgb>& colors) {
  Lines lines = {GroupStart(name)};
  for (int n = 1; n <= 6; ++n) Append(lines, ColorStep(n, colors[size_t(n - 1)]));
  lines.push_back("AEGP_EndUndoGroup() -> 0");
  return lines;
}

const std::vector<Rgb> kWhite(6, Rgb{1.0, 1.0, 1.0});

// Six colours from the generator as the plug-in draws them: red, green, blue per colour.
std::vector<Rgb> Draw() {
  auto channel = [] { return double(float(std::rand()) / float(RAND_MAX)); };
  std::vector<Rgb> colors;
  for (int i = 0; i < 6; ++i) {
    Rgb rgb;
    rgb.red = channel();
    rgb.green = channel();
    rgb.blue = channel();
    colors.push_back(rgb);
  }
  return colors;
}

bool SameColor(const AEGP_ColorVal& c, double alpha, const Rgb& rgb) {
  return c.alphaF == alpha && c.redF == rgb.red && c.greenF == rgb.green && c.blueF == rgb.blue;
}

class ColorsTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    standin::Instance& instance = LoadWithInstance();
    instance_ = &instance;
    // Colours that neither button would give, some of them on hidden controls.
    for (PF_ParamIndex index : kColors) instance.params[size_t(index)].u.cd.value = {9, 8, 7, 6};
    for (PF_ParamIndex index : {36, 37, 38, 39}) instance.hidden[size_t(index)] = true;
  }
  standin::Instance& instance() { return *instance_; }

  // The group's writes are the six colours in order, with these values.
  void ExpectGroup(const standin::UndoGroup& group, const char* name,
                   const std::vector<Rgb>& colors) {
    EXPECT_EQ(group.name, name);
    EXPECT_TRUE(group.closed);
    ASSERT_EQ(group.writes.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(group.writes[i].first, kColors[i]);
      EXPECT_TRUE(SameColor(group.writes[i].second, 1.0, colors[i])) << "colour " << kColors[i];
    }
  }

  standin::Instance* instance_ = nullptr;
};

TEST_F(ColorsTest, ResetWritesWhiteIntoAllSixColoursInOneUndoGroupPerPress) {
  for (size_t press = 1; press <= 2; ++press) {
    SCOPED_TRACE(press);
    EXPECT_EQ(host->UserChangedParam(instance(), NOTCHCRAFT_RESET_COLORS), PF_Err_NONE);
    Lines lines = Press("Reset Colors", kWhite);
    Append(lines, PointerSizeStep(false, 7));
    EXPECT_EQ(host->LastLines(), lines);
    ASSERT_EQ(instance().undo.size(), press);
    ExpectGroup(instance().undo.back(), "Reset Colors", kWhite);
    for (PF_ParamIndex index : kColors)
      EXPECT_TRUE(SameColor(instance().stream_colors[index], 1.0, kWhite[0]));
    for (PF_ParamIndex index : kColors) {
      const PF_Pixel& pixel = instance().params[size_t(index)].u.cd.value;
      EXPECT_TRUE(pixel.alpha == 255 && pixel.red == 255 && pixel.green == 255 && pixel.blue == 255)
          << "colour " << index;
    }
  }
}

TEST_F(ColorsTest, RandomizeDrawsEighteenChannelsInTableOrderAndResetDrawsNone) {
  constexpr unsigned kSeed = 20240611;
  std::srand(kSeed);
  EXPECT_EQ(host->UserChangedParam(instance(), NOTCHCRAFT_RANDOMIZE_COLORS), PF_Err_NONE);
  const Lines first_press = host->LastLines();
  EXPECT_EQ(host->UserChangedParam(instance(), NOTCHCRAFT_RESET_COLORS), PF_Err_NONE);
  EXPECT_EQ(host->UserChangedParam(instance(), NOTCHCRAFT_RANDOMIZE_COLORS), PF_Err_NONE);
  const Lines second_press = host->LastLines();

  std::srand(kSeed);
  const std::vector<Rgb> first = Draw();
  const std::vector<Rgb> second = Draw();
  Lines lines = Press("Randomize Colors", first);
  Append(lines, PointerSizeStep(false, 7));
  EXPECT_EQ(first_press, lines);
  lines = Press("Randomize Colors", second);
  Append(lines, PointerSizeStep(false, 7));
  EXPECT_EQ(second_press, lines);
  ASSERT_EQ(instance().undo.size(), 3u);
  ExpectGroup(instance().undo[0], "Randomize Colors", first);
  ExpectGroup(instance().undo[2], "Randomize Colors", second);

  for (const Rgb& rgb : first) {
    for (double channel : {rgb.red, rgb.green, rgb.blue}) {
      EXPECT_GE(channel, 0.0);
      EXPECT_LE(channel, 1.0);
#ifdef _WIN32
      // Each channel is k / 32767 in single precision for a whole k.
      const double k = std::round(channel * 32767.0);
      EXPECT_EQ(channel, double(float(k) / 32767.0f));
#endif
    }
  }
}

// The channels for a known seed from the generator of the C library the build links: each is
// the draw over RAND_MAX in single precision. The sequences of the two libraries the
// deliverables are tested with are written out, and the library must give those draws;
// under any other, the expectation is that library's own draws for the seed.
TEST_F(ColorsTest, RandomizeGivesTheLibrarysSequenceForAKnownSeed) {
  constexpr unsigned kSeed = 12345;
#if defined(_WIN32)
  // msvcrt, the C library of the MinGW-w64 build: RAND_MAX 32767.
  const std::vector<int> draws = {7584,  19164, 25795, 22125, 5828,  23405, 27477, 5413,  29072,
                                  23404, 14959, 14800, 20443, 21732, 9534,  14076, 21966, 10216};
  const std::vector<Rgb> expected = {
      {0.231452376f, 0.584856689f, 0.787224948f}, {0.675222039f, 0.177861869f, 0.714285731f},
      {0.838557065f, 0.165196687f, 0.887234092f}, {0.714255214f, 0.456526369f, 0.451673955f},
      {0.623889863f, 0.663228273f, 0.290963471f}, {0.429578543f, 0.670369565f, 0.311777085f}};
#elif defined(__GLIBC__)
  // glibc, the C library of both native builds (libstdc++ and libc++ alike): RAND_MAX
  // 2147483647.
  const std::vector<int> draws = {383100999, 858300821,  357768173, 455528251, 133005921,
                                  116285904, 591987137,  102557902, 689413528, 585691128,
                                  789708827, 477528897,  471709721, 433228053, 94737806,
                                  738562773, 1390825938, 320971712};
  const std::vector<Rgb> expected = {
      {0.178395301f, 0.399677455f, 0.166598782f},  {0.212121874f, 0.0619357079f, 0.0541498438f},
      {0.275665492f, 0.0477572456f, 0.32103318f},  {0.272733688f, 0.367736816f, 0.22236672f},
      {0.219656959f, 0.201737538f, 0.0441157296f}, {0.343920082f, 0.647653818f, 0.149464101f}};
#else
  // Another C library (the macOS bundle's, say): no build here links it, so none of its
  // draws are written out to check; the channels come from its own draws for the seed.
  const std::vector<int> draws;
  std::srand(kSeed);
  const std::vector<Rgb> expected = Draw();
#endif
  std::srand(kSeed);
  for (size_t i = 0; i < draws.size(); ++i) EXPECT_EQ(std::rand(), draws[i]) << "draw " << i;
  std::srand(kSeed);
  EXPECT_EQ(host->UserChangedParam(instance(), NOTCHCRAFT_RANDOMIZE_COLORS), PF_Err_NONE);
  ASSERT_EQ(instance().undo.size(), 1u);
  ExpectGroup(instance().undo[0], "Randomize Colors", expected);
}

#ifndef _WIN32
TEST_F(ColorsTest, RandomChannelsAreTheDrawNarrowedToSinglePrecisionOverRandMax) {
  ASSERT_EQ(RAND_MAX, 2147483647);
  // Draws near RAND_MAX round to 2^31 in single precision and so give exactly 1.0.
  g_queued_draws = {0,          1073741824, 2147483584, 2147483647, 2147483583, 1,
                    536870912,  2147483520, 1610612736, 0,          0,          0,
                    2147483647, 2147483647, 2147483647, 1073741824, 1073741824, 1073741824};
  const std::vector<Rgb> expected = {{0.0, 0.5, 1.0},
                                     {1.0, 0x1.fffffep-1, 0x1p-31},
                                     {0.25, 0x1.fffffep-1, 0.75},
                                     {0.0, 0.0, 0.0},
                                     {1.0, 1.0, 1.0},
                                     {0.5, 0.5, 0.5}};
  EXPECT_EQ(host->UserChangedParam(instance(), NOTCHCRAFT_RANDOMIZE_COLORS), PF_Err_NONE);
  EXPECT_TRUE(g_queued_draws.empty());
  g_queued_draws.clear();
  ASSERT_EQ(instance().undo.size(), 1u);
  ExpectGroup(instance().undo[0], "Randomize Colors", expected);
}
#endif

TEST_F(ColorsTest, APressChangesNoRecordSetsNoOutputFlagAndRequestsNoUpdate) {
  for (PF_ParamIndex button : {NOTCHCRAFT_RANDOMIZE_COLORS, NOTCHCRAFT_RESET_COLORS}) {
    SCOPED_TRACE(button);
    const Records handed = AsHanded(instance().params);
    std::memset(&host->out_data, 0xA5, sizeof host->out_data);
    const PF_OutData before = host->out_data;
    EXPECT_EQ(host->UserChangedParam(instance(), button), PF_Err_NONE);
    ExpectRecords(host->records(), handed);
    EXPECT_EQ(std::memcmp(&host->out_data, &before, sizeof before), 0);
    EXPECT_TRUE(host->LastIndices("PF_UpdateParamUI").empty());
  }
}

// A failing host call inside a press: the calls up to it, the disposals of what its colour's
// step holds, the group's close; nothing after it, and the first error returned.
TEST_F(ColorsTest, AFailingCallEndsThePressWithItsHandlesDisposedAndTheGroupClosed) {
  struct Case {
    const char* function;
    PF_ParamIndex index;
    int full_steps;  // colours done before the failing one
    int colors_written;
    Lines tail;  // the failing colour's calls and what follows
  };
  const std::string err = Text(kHostError);
  const Case cases[] = {
      {"AEGP_GetNewEffectStreamByIndex",
       37,
       3,
       3,
       {"AEGP_GetNewEffectForEffect(0, I1) -> 0 E4",
        "AEGP_GetNewEffectStreamByIndex(0, E4, 37) -> " + err, "AEGP_DisposeEffect(E4) -> 0",
        "AEGP_EndUndoGroup() -> 0"}},
      {"AEGP_GetNewEffectForEffect",
       -1,
       0,
       0,
       {"AEGP_GetNewEffectForEffect(0, I1) -> " + err, "AEGP_EndUndoGroup() -> 0"}},
      {"AEGP_SetStreamValue",
       35,
       1,
       1,
       {"AEGP_GetNewEffectForEffect(0, I1) -> 0 E2",
        "AEGP_GetNewEffectStreamByIndex(0, E2, 35) -> 0 S2",
        "AEGP_SetStreamValue(0, S2, {S2, 1, 1, 1, 1}) -> " + err, "AEGP_DisposeStream(S2) -> 0",
        "AEGP_DisposeEffect(E2) -> 0", "AEGP_EndUndoGroup() -> 0"}},
      {"AEGP_DisposeStream",
       36,
       2,
       3,
       {"AEGP_GetNewEffectForEffect(0, I1) -> 0 E3",
        "AEGP_GetNewEffectStreamByIndex(0, E3, 36) -> 0 S3",
        "AEGP_SetStreamValue(0, S3, {S3, 1, 1, 1, 1}) -> 0", "AEGP_DisposeStream(S3) -> " + err,
        "AEGP_DisposeEffect(E3) -> 0", "AEGP_EndUndoGroup() -> 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    const auto before = instance().params;
    host->FailFunction(c.function, kHostError, c.index);
    EXPECT_EQ(host->UserChangedParam(instance(), NOTCHCRAFT_RESET_COLORS), kHostError);
    Lines lines = {GroupStart("Reset Colors")};
    for (int n = 1; n <= c.full_steps; ++n) Append(lines, ColorStep(n, kWhite[0]));
    Append(lines, c.tail);
    EXPECT_EQ(host->LastLines(), lines);
    const standin::UndoGroup& group = instance().undo.back();
    EXPECT_TRUE(group.closed);
    EXPECT_EQ(group.writes.size(), size_t(c.colors_written));
    for (size_t i = 0; i < 6; ++i) {
      const PF_Pixel& pixel = instance().params[size_t(kColors[i])].u.cd.value;
      if (int(i) < c.colors_written)
        EXPECT_EQ(pixel.red, 255) << "colour " << kColors[i];
      else
        EXPECT_EQ(std::memcmp(&pixel, &before[size_t(kColors[i])].u.cd.value, sizeof pixel), 0)
            << "colour " << kColors[i];
    }
    for (PF_ParamIndex index : kColors) instance().params[size_t(index)].u.cd.value = {9, 8, 7, 6};
  }
}

TEST_F(ColorsTest, AFailedColourDrawsNothingForItselfOrTheColoursAfterIt) {
  constexpr unsigned kSeed = 7;
  std::srand(kSeed);
  host->FailFunction("AEGP_GetNewEffectStreamByIndex", kHostError, 37);
  EXPECT_EQ(host->UserChangedParam(instance(), NOTCHCRAFT_RANDOMIZE_COLORS), kHostError);
  const int next_draw = std::rand();
  std::srand(kSeed);
  for (int i = 0; i < 9; ++i) std::rand();
  EXPECT_EQ(next_draw, std::rand());
}

TEST_F(ColorsTest, AFailedGroupStartWritesNothingAndClosesNothing) {
  constexpr unsigned kSeed = 99;
  for (PF_ParamIndex button : {NOTCHCRAFT_RANDOMIZE_COLORS, NOTCHCRAFT_RESET_COLORS}) {
    SCOPED_TRACE(button);
    std::srand(kSeed);
    host->FailFunction("AEGP_StartUndoGroup", kHostError);
    EXPECT_EQ(host->UserChangedParam(instance(), button), kHostError);
    const int next_draw = std::rand();
    EXPECT_EQ(
        host->LastLines(),
        Lines{GroupStart(button == NOTCHCRAFT_RESET_COLORS ? "Reset Colors" : "Randomize Colors",
                         kHostError)});
    EXPECT_TRUE(instance().undo.empty());
    EXPECT_TRUE(instance().stream_colors.empty());
    std::srand(kSeed);
    EXPECT_EQ(next_draw, std::rand());
  }
}

TEST_F(ColorsTest, AFailedGroupCloseIsTheResultOnlyWithoutAnEarlierError) {
  host->FailFunction("AEGP_EndUndoGroup", kHostError);
  EXPECT_EQ(host->UserChangedParam(instance(), NOTCHCRAFT_RESET_COLORS), kHostError);
  Lines lines = Press("Reset Colors", kWhite);
  lines.back() = "AEGP_EndUndoGroup() -> " + Text(kHostError);
  EXPECT_EQ(host->LastLines(), lines);

  host->FailFunction("AEGP_SetStreamValue", PF_Err_OUT_OF_MEMORY, 34);
  host->FailFunction("AEGP_EndUndoGroup", kHostError);
  EXPECT_EQ(host->UserChangedParam(instance(), NOTCHCRAFT_RESET_COLORS), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(host->LastNames().back(), "AEGP_EndUndoGroup");
}

// A suite is acquired where the press first calls it, and a missing one ends the press
// there with 516: the colour written before stays written, inside the group, and on the way
// out the press gives back the handles it can and closes its group. Without the stream
// disposal suite, Randomize writes "Main Divisions" and leaves its stream to the host.
TEST_F(ColorsTest, AMissingSuiteEndsThePressWith516AtItsFirstUse) {
  const std::string group_end = "AEGP_EndUndoGroup() -> 0";
  const std::string get_effect = "AEGP_GetNewEffectForEffect(0, I1) -> 0 E1";
  const std::string get_stream = "AEGP_GetNewEffectStreamByIndex(0, E1, 34) -> 0 S1";
  const std::string dispose_stream = "AEGP_DisposeStream(S1) -> 0";
  const std::string dispose_effect = "AEGP_DisposeEffect(E1) -> 0";
  struct Case {
    const char* suite;
    A_long version;
    Lines before_write;  // after the group start
    bool writes;         // the first colour
    Lines after_write;
  };
  const Case cases[] = {
      {"AEGP Utility Suite", 7, {}, false, {}},
      {"AEGP PF Interface Suite", 1, {}, false, {group_end}},
      {"AEGP Stream Suite", 7, {get_effect}, false, {dispose_effect, group_end}},
      // "Main Divisions" keeps the colour written before its stream's disposal.
      {"AEGP Stream Suite", 9, {get_effect, get_stream}, true, {dispose_effect, group_end}},
      {"AEGP Effect Suite", 3, {get_effect, get_stream}, true, {dispose_stream, group_end}},
  };
  constexpr unsigned kSeed = 4711;
  for (PF_ParamIndex button : {NOTCHCRAFT_RANDOMIZE_COLORS, NOTCHCRAFT_RESET_COLORS}) {
    const bool random = button == NOTCHCRAFT_RANDOMIZE_COLORS;
    const char* name = random ? "Randomize Colors" : "Reset Colors";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + " without " + c.suite + " " + std::to_string(c.version));
      instance().undo.clear();
      instance().stream_colors.clear();
      host->RestoreSuites();
      host->LeaveOutSuite(c.suite, c.version);
      std::srand(kSeed);
      EXPECT_EQ(host->UserChangedParam(instance(), button), PF_Err_BAD_CALLBACK_PARAM);
      std::srand(kSeed);
      const Rgb color = random ? Draw()[0] : kWhite[0];
      Lines lines;
      if (std::strcmp(c.suite, "AEGP Utility Suite") != 0) {
        lines = {GroupStart(name)};
        Append(lines, c.before_write);
        if (c.writes) lines.push_back(ColorStep(1, color)[2]);
        Append(lines, c.after_write);
      }
      EXPECT_EQ(host->LastLines(), lines);
      if (lines.empty()) {
        EXPECT_TRUE(instance().undo.empty());
      } else {
        ASSERT_EQ(instance().undo.size(), 1u);
        EXPECT_EQ(instance().undo[0].name, name);
        EXPECT_TRUE(instance().undo[0].closed);
        EXPECT_EQ(instance().undo[0].writes.size(), c.writes ? 1u : 0u);
      }
      EXPECT_EQ(instance().stream_colors.size(), c.writes ? 1u : 0u);
      if (c.writes) {
        EXPECT_TRUE(
            SameColor(instance().stream_colors[NOTCHCRAFT_MAIN_DIVISIONS_COLOR], 1.0, color));
      }
    }
  }
}

}  // namespace
