// The stand-in host's command line: the main road, the panel it prints and its answers to
// bad input.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>

#include "CommandLine.h"
#include "Fixture.h"
#include "Notchcraft.h"
#include "PanelReport.h"
#include "ParamsReport.h"
#include "Reliability.h"
#include "Scratch.h"
#include "ScriptEngine.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <iostream>

#include "LinkSwapper.h"
#endif

namespace {

struct HostRun {
  int code = -1;
  std::string out, err;
};

HostRun RunHost(const std::vector<std::string>& args,
                const std::function<void(standin::Host&)>& prepare = nullptr) {
  std::ostringstream out, err;
  HostRun run;
  run.code = standin::RunCommandLine(args, out, err, prepare);
  run.out = out.str();
  run.err = err.str();
  return run;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> CommandHeaders(const std::string& out) {
  std::vector<std::string> headers;
  for (const std::string& line : Lines(out))
    if (line.rfind("== ", 0) == 0) headers.push_back(line);
  return headers;
}

// The panel's lines: those after the "Effect Controls" header up to the blank line, or
// the whole text when it has no header.
std::vector<std::string> PanelLines(const std::string& out) {
  std::vector<std::string> lines = Lines(out);
  auto header = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("Effect Controls: ", 0) == 0;
  });
  if (header == lines.end()) return lines;
  auto end = std::find(header, lines.end(), "");
  return std::vector<std::string>(header + 1, end);
}

struct Shown {
  size_t depth = 0;
  std::string value;
  bool hidden = false, disabled = false;
};

std::string TakeSuffix(std::string* text, const std::string& suffix, bool* found) {
  *found = text->size() >= suffix.size() &&
           text->compare(text->size() - suffix.size(), suffix.size(), suffix) == 0;
  if (*found) text->erase(text->size() - suffix.size());
  return *text;
}

// The occurrence-th panel line of a control labelled label (labels repeat across groups).
std::optional<Shown> Find(const std::string& out, const std::string& label, int occurrence = 1) {
  for (const std::string& line : PanelLines(out)) {
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line.compare(start, label.size(), label) != 0) continue;
    std::string rest = line.substr(start + label.size());
    if (!rest.empty() && rest.rfind("  ", 0) != 0) continue;
    if (--occurrence > 0) continue;
    Shown shown;
    shown.depth = start / 2;
    TakeSuffix(&rest, "  [hidden]", &shown.hidden);
    TakeSuffix(&rest, "  [disabled]", &shown.disabled);
    const size_t value = rest.find_first_not_of(' ');
    shown.value = value == std::string::npos ? "" : rest.substr(value);
    return shown;
  }
  return std::nullopt;
}

std::string Fixture(const std::string& name) {
  return std::string(NOTCHCRAFT_FIXTURES) + "/" + name;
}
std::string Example(const std::string& name) {
  return std::string(NOTCHCRAFT_EXAMPLES) + "/" + name;
}

const std::vector<std::string> kRoadHeaders = {"== PluginDataEntryFunction",
                                               "== PF_Cmd_ABOUT",
                                               "== PF_Cmd_GLOBAL_SETUP",
                                               "== PF_Cmd_PARAMS_SETUP",
                                               "== PF_Cmd_SEQUENCE_SETUP I1",
                                               "== PF_Cmd_UPDATE_PARAMS_UI I1",
                                               "== PF_Cmd_SMART_PRE_RENDER I1",
                                               "== PF_Cmd_SMART_RENDER I1",
                                               "== PF_Cmd_RENDER I1"};

// The road's headers with extra commands placed after the one at position after.
std::vector<std::string> RoadWith(size_t after, const std::vector<std::string>& extra) {
  std::vector<std::string> headers = kRoadHeaders;
  headers.insert(headers.begin() + long(after) + 1, extra.begin(), extra.end());
  return headers;
}

constexpr size_t kAfterSequenceSetup = 4;
constexpr size_t kAfterUpdate = 5;

// ---- the main road

TEST(CommandLineTest, DefaultRoadPrintsThePanelTreeThenTheAboutText) {
  const HostRun run = RunHost({});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Lines(run.out).front(), "Effect Controls: Notchcraft 2.20");
  EXPECT_TRUE(CommandHeaders(run.out).empty());

  struct Case {
    const char* label;
    int occurrence;
    size_t depth;
    const char* value;
  };
  const Case cases[] = {
      {"Gap", 1, 0, "15.00"},
      {"Text Settings", 1, 0, ""},
      {"Color", 1, 1, "RGB 255, 255, 255"},
      {"Scale", 1, 1, "100"},
      {"Prefix Settings", 1, 1, ""},
      {"Prefix Size", 1, 2, "100.00%"},
      {"Suffix Tracking", 1, 2, "0"},
      {"Division Colors", 1, 0, ""},
      {"Randomize Colors", 1, 1, "[Randomize]"},
      {"Secondary Color", 1, 1, ""},
      {"Secondary Color Start", 1, 2, "RGB 255, 0, 0"},
      {"Pointer Settings", 1, 0, ""},
      {"Shape", 1, 1, "Triangle"},
      {"Enable", 3, 2, "off"},  // the wiggle switch, inside "Wiggle"
      {"Distance Range Falloff", 1, 2, "Linear"},
      {"Invert selection", 1, 2, "on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::optional<Shown> shown = Find(run.out, c.label, c.occurrence);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->depth, c.depth);
    EXPECT_EQ(shown->value, c.value);
    EXPECT_FALSE(shown->hidden);
  }
  // Group ends are no lines of their own; the invisible stored values are left out.
  EXPECT_FALSE(Find(run.out, "default Gap"));
  EXPECT_FALSE(Find(run.out, "Notchcraft version"));

  // The About text as the plug-in writes it, one line per carriage-return-separated part.
  std::string about;
  {
    standin::Host host(standin::DefaultPluginPath());
    host.Register();
    host.About();
    about = host.out_data.return_msg;
  }
  std::vector<std::string> expected = {"About:"};
  std::istringstream parts(about);
  for (std::string part; std::getline(parts, part, '\r');) expected.push_back("  " + part);
  if (about.empty()) expected.push_back("  (no text)");
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.end() - long(expected.size()), lines.end()), expected);
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
}

TEST(CommandLineTest, AllAddsTheHiddenControlsMarked) {
  const HostRun plain = RunHost({});
  const HostRun all = RunHost({"--all"});
  ASSERT_EQ(all.code, 0) << all.err;
  for (const char* label : {"Notchcraft version", "Number Of Divisions", "default Gap",
                            "default Text Color", "default Text Distance"}) {
    SCOPED_TRACE(label);
    const std::optional<Shown> shown = Find(all.out, label);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->hidden);
    EXPECT_EQ(shown->depth, 0u);
  }
  EXPECT_EQ(Find(all.out, "default Gap")->value, "15.00");
  EXPECT_EQ(Find(all.out, "Notchcraft version")->value, "2.20");
  // Every control the plain panel shows is shown with --all too, and unmarked.
  for (const std::string& line : PanelLines(plain.out)) {
    SCOPED_TRACE(line);
    const std::vector<std::string> lines = PanelLines(all.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end());
  }
}

TEST(CommandLineTest, TraceShowsTheRoadsCommandsInOrderWithTheirHostCalls) {
  const HostRun run = RunHost({"--trace"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(CommandHeaders(run.out), kRoadHeaders);
  const std::vector<std::string> lines = Lines(run.out);
  for (const char* call : {"add_param(I0, -1, id=1) -> 0", "checkout_layer_pixels(I1, 0) -> 0",
                           "copy(I1, input, output, null, null) -> 0"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), call), lines.end()) << call;
  }
  // The trace comes first, the panel after it.
  EXPECT_LT(run.out.find("== PF_Cmd_RENDER I1"), run.out.find("Effect Controls: "));
}

// The lines of the trace from the header of the first command named command up to the
// next command's header.
std::vector<std::string> TraceOf(const std::string& out, const std::string& command) {
  const std::vector<std::string> lines = Lines(out);
  auto begin = std::find(lines.begin(), lines.end(), command);
  if (begin == lines.end()) return {};
  auto end = std::find_if(begin + 1, lines.end(),
                          [](const std::string& line) { return line.rfind("== ", 0) == 0; });
  return std::vector<std::string>(begin + 1, end);
}

TEST(CommandLineTest, TraceShowsEachSuiteAcquisitionAndReleaseInItsPlace) {
  const HostRun run = RunHost({"--trace"});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::vector<std::string> about = TraceOf(run.out, "== PF_Cmd_ABOUT");
  ASSERT_EQ(about.size(), 3u);
  EXPECT_EQ(about[0], "AcquireSuite(\"PF ANSI Suite\", 1) -> 0");
  EXPECT_EQ(about[1].rfind("sprintf(return_msg, ", 0), 0u) << about[1];
  EXPECT_EQ(about[2], "ReleaseSuite(\"PF ANSI Suite\", 1) -> 0");

  // A suite the host does not have shows with the host's answer where it is first used,
  // and only what was acquired is released. The first query's result handle, which only
  // the missing suite could free, is no breach: the run ends with the command's 516.
  const HostRun missing = RunHost({"--trace"}, [](standin::Host& host) {
    host.LeaveOutSuite(kAEGPMemorySuite, kAEGPMemorySuiteVersion1);
  });
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err.find("manners"), std::string::npos) << missing.err;
  const std::vector<std::string> setup = TraceOf(missing.out, "== PF_Cmd_SEQUENCE_SETUP I1");
  ASSERT_EQ(setup.size(), 4u);
  EXPECT_EQ(setup[0], "AcquireSuite(\"AEGP Utility Suite\", 11) -> 0");
  EXPECT_EQ(setup[1].rfind("AEGP_ExecuteScript(0, \"try { GETrulerType() }", 0), 0u) << setup[1];
  EXPECT_EQ(setup[2],
            "AcquireSuite(\"AEGP Memory Suite\", 1) -> " + std::to_string(kSPSuiteNotFoundError));
  EXPECT_EQ(setup[3], "ReleaseSuite(\"AEGP Utility Suite\", 11) -> 0");
}

// Each suite is acquired right before the first call of one of its functions in a
// command, never earlier: on roads through every handler, with every suite and with each
// one left out (where the road ends at the command that first needs it).
TEST(CommandLineTest, TraceShowsEachSuiteAcquiredRightBeforeItsFirstCall) {
  const std::vector<std::vector<std::string>> roads = {
      {"--trace"},
      {"--trace", "--script", Example("dotted-dial.js"), "--set", "2=on", "--set", "59=3",
       "--press", "40", "--press", "41", "--set", "103=1", "--set", "114=20"},
  };
  std::vector<std::function<void(standin::Host&)>> hosts = {nullptr};
  for (const reliability::SuiteInfo& suite : reliability::Suites())
    hosts.push_back(
        [&suite](standin::Host& host) { host.LeaveOutSuite(suite.name, suite.version); });
  for (const auto& road : roads) {
    SCOPED_TRACE(road.size() == 1 ? "the plain road" : "the road through every action");
    std::vector<std::string> every_suite;
    for (size_t i = 0; i < hosts.size(); ++i) {
      const reliability::SuiteInfo* missing = i ? &reliability::Suites()[i - 1] : nullptr;
      SCOPED_TRACE(missing ? std::string("without ") + missing->name + " " +
                                 std::to_string(missing->version)
                           : std::string("every suite"));
      const HostRun run = RunHost(road, hosts[i]);
      if (!missing) every_suite = Lines(run.out);
      // The road ends with 516 where it first needs the missing suite.
      const bool needed =
          missing &&
          std::any_of(every_suite.begin(), every_suite.end(), [&](const std::string& line) {
            return reliability::CarriedBy(*missing, line.substr(0, line.find('(')));
          });
      EXPECT_EQ(run.code, needed ? 1 : 0) << run.err;
      EXPECT_EQ(run.err.find("manners"), std::string::npos) << run.err;
      EXPECT_EQ(reliability::AcquiredBeforeUse(Lines(run.out)), "");
    }
  }
}

TEST(CommandLineTest, SetSendsUserChangedOnlyForSupervisedControls) {
  // "Scale" (12) is not supervised; the pointer "Enable" (57) is.
  const HostRun run = RunHost({"--trace", "--all", "--set", "12=150", "--set", "57=on"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(CommandHeaders(run.out),
            RoadWith(kAfterSequenceSetup, {"== PF_Cmd_USER_CHANGED_PARAM I1 param_index=57"}));
  EXPECT_EQ(Find(run.out, "Scale")->value, "150");
  EXPECT_EQ(Find(run.out, "Enable", 2)->value, "on");
}

TEST(CommandLineTest, SetReadsEachTypeOfValue) {
  struct Case {
    const char* set;
    const char* label;
    const char* shown;
  };
  const Case cases[] = {
      {"1=-12.5", "Gap", "-12.50"},
      {"12=-7", "Scale", "-7"},
      {"9=-45", "Rotation Offset", "-45.0\xC2\xB0"},
      {"17=1", "Rotation Follow", "on"},
      {"96=OFF", "Invert selection", "off"},
      {"59=3", "Shape", "Line"},
      {"82=easeout qubic", "Distance Range Falloff", "easeOut Qubic"},
      {"11=#ff8000", "Color", "RGB 255, 128, 0"},
      {"74=1,2,3", "Fill Color", "RGB 1, 2, 3"},
  };
  std::vector<std::string> args = {"--all"};
  for (const Case& c : cases) {
    args.push_back("--set");
    args.push_back(c.set);
  }
  const HostRun run = RunHost(args);
  ASSERT_EQ(run.code, 0) << run.err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    const std::optional<Shown> shown = Find(run.out, c.label);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->value, c.shown);
  }
}

TEST(CommandLineTest, PressSendsUserChangedThenAnUpdateForEachButton) {
  const HostRun run = RunHost({"--trace", "--press", "40", "--press", "41"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(CommandHeaders(run.out), RoadWith(kAfterUpdate, {
                                                                "== PF_Cmd_USER_CHANGED_PARAM I1 "
                                                                "param_index=40",
                                                                "== PF_Cmd_UPDATE_PARAMS_UI I1",
                                                                "== PF_Cmd_USER_CHANGED_PARAM I1 "
                                                                "param_index=41",
                                                                "== PF_Cmd_UPDATE_PARAMS_UI I1",
                                                            }));
}

TEST(CommandLineTest, ParamsPrintsTheRegisteredSetAndStops) {
  const HostRun run = RunHost({"--params"});
  ASSERT_EQ(run.code, 0) << run.err;
  std::string report;
  {
    standin::Host host(standin::DefaultPluginPath());
    host.Load();
    report = standin::ParamsReport(host.registered);
  }
  EXPECT_EQ(run.out, report);
  // The report of an empty set is its header line alone.
  EXPECT_EQ(Lines(run.out).front() + "\n", standin::ParamsReport({}));
  EXPECT_EQ(run.out.find("Effect Controls"), std::string::npos);
}

TEST(CommandLineTest, HelpDescribesEveryOption) {
  const HostRun run = RunHost({"--help"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.rfind("Usage: notchcraft-host", 0), 0u);
  for (const char* option :
       {"--plugin PATH", "--script FILE", "--set INDEX=VALUE", "--press INDEX", "--all", "--trace",
        "--params", "--script-timeout SECONDS", "--help", "#RRGGBB", "Exit status"})
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

TEST(CommandLineTest, EachExampleAnswersTheNineQueriesWithIntegersAndWalksTheRoad) {
  const char* const functions[] = {"GETrulerType",        "GETsides",           "GETbaseline",
                                   "GETshapeOfDivisions", "GETtypeOfDivisions", "GETenableNumbers",
                                   "GETenableTracking",   "GETenablePrefix",    "GETenableSuffix"};
  for (const char* name : {"inch-tape.js", "dotted-dial.js", "bare-gauge.js"}) {
    SCOPED_TRACE(name);
    std::ifstream file(Example(name), std::ios::binary);
    ASSERT_TRUE(file);
    std::ostringstream source;
    source << file.rdbuf();
    for (const char* function : functions) {
      std::string answer, error;
      ASSERT_TRUE(
          standin::EvaluateScript(source.str(), std::string(function) + "()", &answer, &error))
          << function << ": " << error;
      EXPECT_TRUE(std::regex_match(answer, std::regex("-?[0-9]+"))) << function << ": " << answer;
    }
    const HostRun run = RunHost({"--script", Example(name)});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "");
  }
}

// ---- bad input and failing commands

void ExpectOneErrorLine(const HostRun& run, int code, const std::string& says) {
  EXPECT_EQ(run.code, code);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("notchcraft-host: ", 0), 0u) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(run.err.back(), '\n');
  EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
}

TEST(CommandLineTest, BadInputGetsOneLineOnStderrAndANonZeroExit) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {{"--bogus"}, 2, "unknown option \"--bogus\""},
      {{"stray"}, 2, "unknown option \"stray\""},
      {{"--set"}, 2, "--set needs a value"},
      {{"--script"}, 2, "--script needs a value"},
      {{"--set", "12"}, 2, "not INDEX=VALUE"},
      {{"--set", "0=1"}, 2, "unknown control index \"0\""},
      {{"--set", "115=1"}, 2, "unknown control index \"115\""},
      {{"--set", "gap=1"}, 2, "unknown control index \"gap\""},
      {{"--set", "1=abc"}, 2, "is a float slider"},
      {{"--set", "1=nan"}, 2, "is a float slider"},
      {{"--set", "1="}, 2, "is a float slider"},
      {{"--set", "12=1.5"}, 2, "is a slider"},
      {{"--set", "12=99999999999"}, 2, "is a slider"},
      {{"--set", "9=north"}, 2, "is an angle"},
      // An angle is stored in 16.16 fixed point, which holds -32768 to just under 32768.
      {{"--set", "16=32767.9999999"},
       2,
       "control 16 \"Rotation\" is an angle: expected degrees from -32768 to 32767.99998, got "
       "\"32767.9999999\""},
      {{"--set", "9=32768"}, 2, "expected degrees from -32768 to 32767.99998"},
      {{"--set", "9=-32768.00001"}, 2, "expected degrees from -32768 to 32767.99998"},
      {{"--set", "9=1e300"}, 2, "expected degrees from -32768 to 32767.99998"},
      {{"--set", "17=2"}, 2, "is a check box"},
      {{"--set", "59=Circle"}, 2, "is a pop-up"},
      {{"--set", "59=0"}, 2, "is a pop-up"},
      {{"--set", "59=5"}, 2, "is a pop-up"},
      // Sliders hold values to their valid ranges.
      {{"--set", "12=1001"},
       2,
       "control 12 \"Scale\" is a slider: expected an integer from -1000 to 1000, got \"1001\""},
      {{"--set", "12=-1001"}, 2, "expected an integer from -1000 to 1000"},
      {{"--set", "1=1000.001"},
       2,
       "control 1 \"Gap\" is a float slider: expected a decimal number from -1000 to 1000, got "
       "\"1000.001\""},
      {{"--set", "18=-0.01"}, 2, "expected a decimal number from 0 to 100"},
      {{"--set", "1=1e39"}, 2, "expected a decimal number from -1000 to 1000"},
      {{"--set", "11=#12345"}, 2, "is a colour"},
      {{"--set", "11=#12345G"}, 2, "is a colour"},
      {{"--set", "11=1,2"}, 2, "is a colour"},
      {{"--set", "11=1,2,256"}, 2, "is a colour"},
      {{"--set", "40=1"}, 2, "is a button: use --press 40"},
      {{"--set", "10=1"}, 2, "holds no value"},
      {{"--press", "1"}, 2, "is not a button"},
      {{"--press", "200"}, 2, "unknown control index \"200\""},
      {{"--plugin", "/no/such/Notchcraft.so"}, 1, "not found"},
      {{"--plugin", ""}, 2, "--plugin \"\" names no file"},
      {{"--script", ""}, 2, "--script \"\" names no file"},
      {{"--script", NOTCHCRAFT_FIXTURES},
       2,
       "script " NOTCHCRAFT_FIXTURES " is not a regular file"},
#ifndef _WIN32
      {{"--script", "/dev/zero"}, 2, "script /dev/zero is not a regular file"},
#endif
      // --params stops after parameter setup, but only once every argument is checked.
      {{"--params", "--set", "115=1"}, 2, "unknown control index \"115\""},
      {{"--params", "--set", "12=5000"}, 2, "is a slider"},
      {{"--params", "--press", "1"}, 2, "is not a button"},
      {{"--plugin", Fixture("cli_broken_script.js")}, 1, "cannot load plug-in"},
      {{"--script", "/no/such/script.js"}, 2, "cannot read script"},
      {{"--script", Fixture("cli_broken_script.js")}, 2, "does not load"},
      {{"--script-timeout"}, 2, "--script-timeout needs a value"},
      {{"--script-timeout", "0"}, 2, "--script-timeout \"0\" is not a number of seconds above 0"},
      {{"--script-timeout", "-1"}, 2, "is not a number of seconds above 0"},
      {{"--script-timeout", "ten"}, 2, "is not a number of seconds above 0"},
      {{"--script-timeout", "inf"}, 2, "is not a number of seconds above 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    ExpectOneErrorLine(RunHost(c.args), c.code, c.says);
  }
}

TEST(CommandLineTest, SetTakesTheEndsOfEachRange) {
  const HostRun run =
      RunHost({"--all", "--set", "12=-1000", "--set", "13=1000", "--set", "1=1000", "--set", "18=0",
               "--set", "1=-1000.00001", "--set", "9=-32768", "--set", "16=32767.99998"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(Find(run.out, "Scale")->value, "-1000");
  EXPECT_EQ(Find(run.out, "Gap")->value, "-1000.00");
  EXPECT_EQ(Find(run.out, "Opacity")->value, "0.00");
  EXPECT_EQ(Find(run.out, "Rotation Offset")->value, "-32768.0\xC2\xB0");
  // Stored, not wrapped to the other end: shown rounded to a tenth.
  EXPECT_EQ(Find(run.out, "Rotation")->value, "32768.0\xC2\xB0");
}

// An output that takes nothing, as a full disk or a closed descriptor does.
class RefusingBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(CommandLineTest, OutputThatCannotBeWrittenIsAnErrorOfOneLine) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--params"}, {"--trace", "--params"}, {"--help"}}) {
    SCOPED_TRACE(args.empty() ? "(the road)" : args.back());
    RefusingBuffer refusing;
    std::ostream out(&refusing);
    std::ostringstream err;
    EXPECT_EQ(standin::RunCommandLine(args, out, err), 1);
    EXPECT_EQ(err.str(), "notchcraft-host: cannot write the output\n");
  }
  // A run that stopped has said why; the output it could not write adds no second line.
  RefusingBuffer refusing;
  std::ostream out(&refusing);
  std::ostringstream err;
  EXPECT_EQ(standin::RunCommandLine({"--trace", "--set", "12=1001"}, out, err), 2);
  const std::string said = err.str();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

// A script is read only from a regular file of at most 16 MiB.
TEST(CommandLineTest, ScriptFilesAreBoundedInSize) {
  constexpr size_t kLargest = size_t(16) << 20;
  ScratchDir scratch;
  // Valid script text to the last byte: the largest file runs the road.
  auto write = [&](const std::string& name, size_t size) {
    std::ofstream file(scratch / name, std::ios::binary);
    const std::string head = "0;";
    file << head << std::string(size - head.size(), ' ');
    return scratch / name;
  };
  const HostRun largest = RunHost({"--script", write("largest.js", kLargest)});
  EXPECT_EQ(largest.code, 0) << largest.err;
  const std::string over = write("over.js", kLargest + 1);
  ExpectOneErrorLine(RunHost({"--script", over}), 2, "script " + over + " is larger than 16 MiB");
}

#ifndef _WIN32
TEST(CommandLineTest, AScriptNamingAPipeIsRefusedWithoutWaitingForAWriter) {
  ScratchDir scratch;
  const std::string fifo = scratch / "script.js";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ExpectOneErrorLine(RunHost({"--script", fifo}), 2, "script " + fifo + " is not a regular file");
}

// The script is opened, then checked: a name that points now at a file, now at a pipe
// never holds the host in an open that waits for a writer. A link to a file still reads.
TEST(CommandLineTest, AScriptLinkSwappedBetweenAFileAndAPipeNeverHangsTheHost) {
  ScratchDir scratch;
  const std::string file = scratch / "script.js", fifo = scratch / "fifo",
                    link = scratch / "link.js";
  std::ofstream(file) << "function GETrulerType() { return 1; }\n";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  // A plug-in that is not there ends each run right after the script is read.
  const std::vector<std::string> args = {"--script", link, "--plugin", scratch / "none.so"};
  const HostRun through_link = RunHost(args);
  EXPECT_EQ(through_link.code, 1) << through_link.err;
  EXPECT_NE(through_link.err.find("plug-in not found"), std::string::npos) << through_link.err;

  LinkSwapper swapper(link, file, fifo);
  int read = 0, refused = 0;
  for (int run = 0; run < 200; ++run) {
    auto started = std::async(std::launch::async, [&]() { return RunHost(args); });
    // Only a hang waits this long: each run takes milliseconds.
    if (started.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      swapper.Stop();
      FAIL() << "the host hung reading the script";
    }
    const HostRun result = started.get();
    const bool was_read = result.err.find("plug-in not found") != std::string::npos;
    const bool was_refused =
        result.err == "notchcraft-host: script " + link + " is not a regular file\n";
    EXPECT_TRUE(was_read || was_refused) << result.err;
    read += was_read;
    refused += was_refused;
  }
  swapper.Stop();
  std::cout << "script swaps: " << read << " read, " << refused << " refused\n";
}
#endif

TEST(CommandLineTest, AScriptOverTheTimeLimitEndsTheRunWithOneLineNamingScriptAndLimit) {
  // Loading the script, a query that the plug-in's catch would answer, a tail call. Each is
  // stopped between instructions, so the run ends soon after the limit; it must end well
  // before the default limit of 10 s, which an ignored option would leave in force. What
  // lies between covers the road and the sanitizers or wine on a busy machine.
  for (const char* name : {"endless.js", "endless_query.js", "endless_tail_call.js"}) {
    SCOPED_TRACE(name);
    const auto start = std::chrono::steady_clock::now();
    const HostRun run = RunHost({"--script", Fixture(name), "--script-timeout", "0.2"});
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              standin::kDefaultScriptSeconds);
    ExpectOneErrorLine(
        run, 2, "notchcraft-host: script " + Fixture(name) + " ran over the time limit of 0.2 s\n");
  }
}

TEST(CommandLineTest, WithoutAScriptAQueryOverTheTimeLimitIsNamedAsAQuery) {
  ExpectOneErrorLine(RunHost({"--script-timeout", "0.000001"}), 2,
                     "notchcraft-host: a script query ran over the time limit of 1e-06 s\n");
}

// As over the time limit: one line and exit 2, whether the script's loading or a query
// that the script's own catch would answer asked for the memory, or a query without one.
TEST(CommandLineTest, AScriptOverTheMemoryLimitEndsTheRunWithOneLineNamingScriptAndLimit) {
  for (const char* name : {"memory_hog.js", "memory_hog_query.js"}) {
    SCOPED_TRACE(name);
    // Filling the memory takes a while under the sanitizers on a busy machine: a time limit
    // it never reaches, so that the memory bound ends the run.
    ExpectOneErrorLine(
        RunHost({"--script", Fixture(name), "--script-timeout", "600"}), 2,
        "notchcraft-host: script " + Fixture(name) + " ran over the memory limit of 256 MiB\n");
  }
  // No query of the plug-in's own asks for more than a little, so the host says it did.
  const HostRun run = RunHost({}, [](standin::Host& host) {
    host.evaluate_script = [](const std::string&, const std::string&, std::string*, std::string*,
                              double, bool*, bool* over_memory) {
      *over_memory = true;
      return false;
    };
  });
  ExpectOneErrorLine(run, 2,
                     "notchcraft-host: a script query ran over the memory limit of 256 MiB\n");
}

TEST(CommandLineTest, ACommandThatReturnsAnErrorEndsTheRun) {
  struct Case {
    std::function<void(standin::Host&)> prepare;
    const char* says;
  };
  const Case cases[] = {
      {[](standin::Host& host) { host.registration_result = PF_Err_OUT_OF_MEMORY; },
       "PluginDataEntryFunction returned error 4"},
      {[](standin::Host& host) { host.FailFunction("add_param", PF_Err_OUT_OF_MEMORY, 3); },
       "PF_Cmd_PARAMS_SETUP returned error 4"},
      {[](standin::Host& host) { host.FailFunction("copy", PF_Err_INTERNAL_STRUCT_DAMAGED); },
       "PF_Cmd_SMART_RENDER returned error 512"},
      {[](standin::Host& host) { host.FailFunction("checkout_layer", PF_Err_OUT_OF_MEMORY); },
       "PF_Cmd_SMART_PRE_RENDER returned error 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    ExpectOneErrorLine(RunHost({}, c.prepare), 1, c.says);
  }
}

TEST(CommandLineTest, AMannersBreachEndsTheRunAfterTheCommandThatMadeIt) {
  const HostRun run = RunHost(
      {}, [](standin::Host& host) { host.on_breach("E1 (effect handle) was not disposed"); });
  ExpectOneErrorLine(run, 1, "manners: E1 (effect handle) was not disposed");
  EXPECT_EQ(run.err, "notchcraft-host: manners: E1 (effect handle) was not disposed\n");
}

// ---- the panel of one instance

using PanelPrintTest = PluginTest;

TEST_F(PanelPrintTest, ShowsEachTypeOfValueAsTheUserSeesIt) {
  standin::Instance& instance = LoadWithInstance();
  auto& p = instance.params;
  p[NOTCHCRAFT_WIGGLE_SEED].u.fs_d.value = 7.6;            // precision 0
  p[NOTCHCRAFT_POINTER_COMPLETION].u.fs_d.value = 12.345;  // percent
  p[NOTCHCRAFT_TEXT_ROTATION].u.ad.value = 90 * 65536 + 32768;
  p[NOTCHCRAFT_SECONDARY_AFFECT_MAIN].u.bd.value = 0;
  p[NOTCHCRAFT_SECONDARY_AFFECT_BIG].u.bd.value = 1;
  p[NOTCHCRAFT_EFFECTOR_COLOR].u.cd.value = {255, 0, 128, 255};
  p[NOTCHCRAFT_POINTER_SHAPE].u.pd.value = 4;
  p[NOTCHCRAFT_EFFECTOR_SCALE_RANGE_FALLOFF].u.pd.value = 9;
  const std::string panel = standin::PanelText(instance, host->registered.size(), false);
  struct Case {
    const char* label;
    int occurrence;
    const char* value;
  };
  const Case cases[] = {
      {"Seed", 1, "8"},
      {"Completion", 1, "12.35%"},
      {"Rotation", 1, "90.5\xC2\xB0"},
      {"Affect Main", 1, "off  1:1"},
      {"Affect Big", 1, "on  1/Preset Divider"},
      {"Color", 2, "RGB 0, 128, 255"},
      {"Shape", 1, "Squared Pointer"},
      {"Scale Range Falloff", 1, "(choice 9)"},
      {"Reset Colors", 1, "[Reset]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::optional<Shown> shown = Find(panel, c.label, c.occurrence);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->value, c.value);
  }
}

TEST_F(PanelPrintTest, LeavesOutHiddenControlsAndWhatHiddenGroupsHoldAndMarksDisabledOnes) {
  standin::Instance& instance = LoadWithInstance();
  instance.params[NOTCHCRAFT_POINTER_LOCK_IN_PLACE].ui_flags |= PF_PUI_DISABLED;
  instance.params[NOTCHCRAFT_WIGGLE_GROUP].ui_flags |= PF_PUI_DISABLED;
  instance.hidden[NOTCHCRAFT_WIDTH] = true;
  instance.hidden[NOTCHCRAFT_PREFIX_SETTINGS_GROUP] = true;

  const std::string plain = standin::PanelText(instance, host->registered.size(), false);
  EXPECT_TRUE(Find(plain, "Lock Pointer In Place")->disabled);
  EXPECT_EQ(Find(plain, "Lock Pointer In Place")->value, "off");
  EXPECT_TRUE(Find(plain, "Wiggle")->disabled);
  EXPECT_FALSE(Find(plain, "Wiggle Speed")->disabled);
  EXPECT_FALSE(Find(plain, "Shape")->disabled);
  EXPECT_FALSE(Find(plain, "Width"));
  EXPECT_FALSE(Find(plain, "Prefix Settings"));
  EXPECT_FALSE(Find(plain, "Prefix Size"));
  // The group after the hidden one keeps its place in the tree.
  ASSERT_TRUE(Find(plain, "Suffix Size"));
  EXPECT_EQ(Find(plain, "Suffix Size")->depth, 2u);
  EXPECT_EQ(Find(plain, "Tracking")->depth, 1u);

  const std::string all = standin::PanelText(instance, host->registered.size(), true);
  for (const char* label : {"Width", "Prefix Settings", "Prefix Size", "Prefix Tracking"}) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(Find(all, label));
    EXPECT_TRUE(Find(all, label)->hidden);
  }
  EXPECT_FALSE(Find(all, "Suffix Size")->hidden);
  EXPECT_EQ(Find(all, "Width")->value, "4.00");
}

}  // namespace
