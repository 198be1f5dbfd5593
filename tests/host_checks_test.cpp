// The stand-in host's own checks, each shown to catch its breach: a plug-in that breaks
// one rule at a time (tests/misbehaving) walks the road, and the host must report that
// rule for the command that broke it, and its command line must stop there with one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>

#include "CommandLine.h"
#include "Host.h"
#include "Misbehaviour.h"

namespace {

using standin::Host;
using standin::Instance;
namespace rule = standin::rule;

// The commands of the command line's road (with --set 1=on), in its order.
enum Step {
  kRegister,
  kAbout,
  kGlobalSetup,
  kParamsSetup,
  kSequenceSetup,
  kUserChanged,
  kUpdateUI,
  kPreRender,
  kSmartRender,
  kRender,
  kSteps
};

const char* const kCommand[kSteps] = {
    "PluginDataEntryFunction",    "PF_Cmd_ABOUT",
    "PF_Cmd_GLOBAL_SETUP",        "PF_Cmd_PARAMS_SETUP",
    "PF_Cmd_SEQUENCE_SETUP I1",   "PF_Cmd_USER_CHANGED_PARAM I1 param_index=1",
    "PF_Cmd_UPDATE_PARAMS_UI I1", "PF_Cmd_SMART_PRE_RENDER I1",
    "PF_Cmd_SMART_RENDER I1",     "PF_Cmd_RENDER I1"};

PF_Err Send(Host& host, Instance*& instance, Step step) {
  switch (step) {
    case kRegister:
      return host.Register();
    case kAbout:
      return host.About();
    case kGlobalSetup:
      return host.GlobalSetup();
    case kParamsSetup:
      return host.ParamsSetup();
    case kSequenceSetup:
      instance = &host.NewInstance();
      return host.SequenceSetup(*instance);
    case kUserChanged:
      instance->params[1].u.bd.value = 1;
      return host.UserChangedParam(*instance, 1);
    case kUpdateUI:
      return host.UpdateParamsUI(*instance);
    case kPreRender:
      return host.SmartPreRender(*instance);
    case kSmartRender:
      return host.SmartRender(*instance);
    case kRender:
      return host.Render(*instance);
    default:
      return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}

// The road up to the step before until.
std::vector<Step> Before(Step until) {
  std::vector<Step> steps;
  for (int step = 0; step < until; ++step) steps.push_back(Step(step));
  return steps;
}

// The instance of a host that walked the road up to the step before until.
Instance* WalkTo(Host& host, Step until) {
  Instance* instance = nullptr;
  for (Step step : Before(until)) Send(host, instance, step);
  return instance;
}

std::vector<Step> Then(std::vector<Step> steps, const std::vector<Step>& more) {
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

// The road up to step with no breach chosen, then step with the breach.
PF_Err SendWithBreach(Host& host, Instance*& instance, const char* breach, Step step) {
  for (Step before : Before(step)) Send(host, instance, before);
  Misbehaviour chosen(breach);
  return Send(host, instance, step);
}

struct Breach {
  const char* breach;  // as the module is told it ("" for none)
  const char* rule;
  std::vector<Step> clean;  // the steps sent first, with no breach chosen
  std::vector<Step> keyed;  // then these, with the breach; the host names the last one
  // Whether the command line, walking its road with the breach chosen, breaks the same
  // rule there; not when the host's own order of commands is what the row is about.
  bool on_the_road = true;
};

// A breach made at one step of the road.
Breach At(const char* breach, const char* rule, Step step) {
  return {breach, rule, Before(step), {step}};
}

const std::vector<Breach>& Breaches() {
  static const std::vector<Breach> table = {
      At("keep-effect", rule::kHandleNotDisposed, kUpdateUI),
      At("dispose-effect-twice", rule::kHandleDisposedTwice, kUpdateUI),
      At("dispose-unknown", rule::kUnknownHandle, kUpdateUI),
      At("dispose-wrong-kind", rule::kUnknownHandle, kUpdateUI),
      At("dispose-null", rule::kNullHandleDisposed, kUpdateUI),
      At("use-null", rule::kNullHandleUsed, kUpdateUI),
      At("use-disposed", rule::kDisposedHandleUsed, kUpdateUI),
      At("keep-result", rule::kScriptResultNotFreed, kSequenceSetup),
      At("free-result-twice", rule::kScriptResultFreedTwice, kSequenceSetup),
      At("ask-error-text", rule::kErrorTextAsked, kSequenceSetup),
      At("leave-undo-open", rule::kUndoGroupLeftOpen, kUserChanged),
      At("end-undo-unstarted", rule::kUndoGroupNotStarted, kUserChanged),
      At("leave-outer-undo-open", rule::kUndoGroupLeftOpen, kUserChanged),
      At("acquire-suite-null", rule::kNullPointer, kAbout),
      At("strcpy-null-source", rule::kNullPointer, kAbout),
      At("strcpy-null-destination", rule::kNullPointer, kAbout),
      At("value-for-other-stream", rule::kValueForAnotherStream, kUserChanged),
      At("keep-suite", rule::kSuiteNotReleased, kAbout),
      At("release-suite-twice", rule::kSuiteReleasedTwice, kAbout),
      At("update-ui-copy", rule::kNotTheHostsRecord, kUpdateUI),
      At("add-param-null-ref", rule::kForeignEffectRef, kParamsSetup),
      At("foreign-ref-effect", rule::kForeignEffectRef, kUpdateUI),
      At("stale-ref", rule::kForeignEffectRef, kUpdateUI),
      At("foreign-ref-update-ui", rule::kForeignEffectRef, kUpdateUI),
      At("foreign-ref-checkout", rule::kForeignEffectRef, kPreRender),
      At("foreign-ref-pixels", rule::kForeignEffectRef, kSmartRender),
      At("foreign-ref-output", rule::kForeignEffectRef, kSmartRender),
      At("foreign-ref-copy", rule::kForeignEffectRef, kRender),
      At("render-copy-from-output", rule::kForeignWorld, kRender),
      At("render-copy-into-input", rule::kForeignWorld, kRender),
      At("smart-copy-params", rule::kForeignWorld, kSmartRender),
      At("smart-read-params", rule::kForeignWorld, kSmartRender),
      At("smart-write-output", rule::kForeignWorld, kSmartRender),
      At("copy-from-own-world", rule::kForeignWorld, kRender),
      At("copy-unknown-ref", rule::kForeignEffectRef, kRender),
      At("copy-taller", rule::kWorldNotAsHanded, kRender),
      At("copy-wider-rows", rule::kWorldNotAsHanded, kRender),
      At("copy-rect-outside", rule::kCopyRectangleRefused, kRender),
      At("copy-rect-inverted", rule::kCopyRectangleRefused, kRender),
      At("copy-rect-sizes", rule::kCopyRectangleRefused, kRender),
      At("render-clear-output-data", rule::kHandedWorldWritten, kRender),
      At("render-write-layer", rule::kHandedWorldWritten, kRender),
      At("smart-write-input-height", rule::kHandedWorldWritten, kSmartRender),
      At("smart-clear-output-data", rule::kHandedWorldWritten, kSmartRender),
      At("pixels-other-id", rule::kPixelsNotCheckedOut, kSmartRender),
      // A new pre-render starts a new frame: what the one before checked out is gone.
      {"pre-render-no-checkout",
       rule::kPixelsNotCheckedOut,
       Before(kSmartRender),
       {kPreRender, kSmartRender}},
      // A frame ends with its smart render: another one has nothing checked out.
      {"", rule::kPixelsNotCheckedOut, Before(kRender), {kSmartRender}, false},
      At("register-other-pointer", rule::kRegistrationPointer, kRegister),
      At("register-none", rule::kRegistrationCount, kRegister),
      At("register-twice", rule::kRegistrationCount, kRegister),
      At("params-none", rule::kEmptyParameterSet, kParamsSetup),
      At("params-300", rule::kTooManyParameters, kParamsSetup),
      At("params-count-without-input", rule::kWrongParameterCount, kParamsSetup),
      At("params-unended-group", rule::kUnbalancedGroups, kParamsSetup),
      At("params-unstarted-group", rule::kUnbalancedGroups, kParamsSetup),
  };
  return table;
}

std::string Expected(const Breach& b) {
  return std::string(kCommand[b.keyed.back()]) + ": " + b.rule + ": ";
}

const std::vector<std::string> kCommandLine = {"--set", "1=on"};

std::vector<std::string> CommandLine() {
  std::vector<std::string> args = {"--plugin", MisbehavingPath()};
  args.insert(args.end(), kCommandLine.begin(), kCommandLine.end());
  return args;
}

TEST(HostChecksTest, TheModuleKeepsEveryRuleWhenToldNoBreach) {
  {
    Host host(MisbehavingPath());
    Instance* instance = nullptr;
    // The road, then a second frame.
    for (Step step : Then(Before(kSteps), {kPreRender, kSmartRender})) {
      SCOPED_TRACE(kCommand[step]);
      EXPECT_EQ(Send(host, instance, step), PF_Err_NONE);
    }
    EXPECT_TRUE(instance->output.SameAs(instance->input));
    EXPECT_EQ(host.breaches, std::vector<std::string>());
  }
  std::ostringstream out, err;
  EXPECT_EQ(standin::RunCommandLine(CommandLine(), out, err), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_NE(out.str().find("Effect Controls: Misbehaving"), std::string::npos);
}

// The panel lists the controls the plug-in registered, hidden ones included with --all,
// and none of the host's blank records past them.
TEST(HostChecksTest, ThePanelShowsExactlyTheControlsThePluginRegistered) {
  std::ostringstream out, err;
  EXPECT_EQ(standin::RunCommandLine({"--plugin", MisbehavingPath(), "--all"}, out, err), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(out.str(),
            "Effect Controls: Misbehaving\n"
            "Switch   off\n"
            "Colors\n"
            "  Color  RGB 255, 128, 0\n"
            "\n"
            "About:\n"
            "  Misbehaving\n"
            "  Breaks the host's rules on purpose.\n");
}

TEST(HostChecksTest, EveryRuleIsReportedForTheCommandThatBreaksIt) {
  std::set<std::string> covered;
  for (const Breach& b : Breaches()) {
    SCOPED_TRACE(std::string(b.breach) + " at " + kCommand[b.keyed.back()]);
    covered.insert(b.rule);
    Host host(MisbehavingPath());
    Instance* instance = nullptr;
    for (Step step : b.clean) Send(host, instance, step);
    ASSERT_EQ(host.breaches, std::vector<std::string>()) << "before the breach";
    {
      Misbehaviour chosen(b.breach);
      for (Step step : b.keyed) Send(host, instance, step);
    }
    ASSERT_FALSE(host.breaches.empty()) << "no breach reported";
    for (const std::string& breach : host.breaches)
      EXPECT_EQ(breach.rfind(Expected(b), 0), 0u) << breach;
  }
  // Each rule the host names has a breach above that it must catch.
  for (const std::string& name : standin::BreachRules())
    EXPECT_TRUE(covered.count(name)) << "no breach of \"" << name << "\" is tried";
}

// A handle that only a suite the host left out could give back is no breach; every other
// rule holds as strictly as with every suite, for the handles of the suites at hand too.
TEST(HostChecksTest, AHandleOnlyALeftOutSuiteCouldGiveBackIsNoBreach) {
  struct Case {
    const char* suite;
    A_long version;
    const char* breach;
    Step step;
    const char* rule;  // the one breach reported, or null for none
    const char* what;
  };
  const Case cases[] = {
      {kAEGPEffectSuite, kAEGPEffectSuiteVersion3, "", kUpdateUI, nullptr, ""},
      {kAEGPStreamSuite, kAEGPStreamSuiteVersion4, "", kUpdateUI, nullptr, ""},
      {kAEGPMemorySuite, kAEGPMemorySuiteVersion1, "", kSequenceSetup, nullptr, ""},
      {kAEGPEffectSuite, kAEGPEffectSuiteVersion3, "keep-stream", kUpdateUI,
       rule::kHandleNotDisposed, "S1 (stream handle)"},
      {kAEGPStreamSuite, kAEGPStreamSuiteVersion4, "keep-effect", kUpdateUI,
       rule::kHandleNotDisposed, "E1 (effect handle)"},
      {kAEGPStreamSuite, kAEGPStreamSuiteVersion4, "dispose-effect-twice", kUpdateUI,
       rule::kHandleDisposedTwice, "AEGP_DisposeEffect given E1, already disposed"},
      {kAEGPEffectSuite, kAEGPEffectSuiteVersion3, "keep-result", kSequenceSetup,
       rule::kScriptResultNotFreed, "M1 (memory handle)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.breach) + " at " + kCommand[c.step] + " without " + c.suite + " " +
                 std::to_string(c.version));
    Host host(MisbehavingPath());
    Instance* instance = nullptr;
    for (Step step : Before(c.step)) Send(host, instance, step);
    ASSERT_EQ(host.breaches, std::vector<std::string>()) << "before the breach";
    host.LeaveOutSuite(c.suite, c.version);
    {
      Misbehaviour chosen(c.breach);
      Send(host, instance, c.step);
    }
    std::vector<std::string> reported;
    if (c.rule) reported.push_back(std::string(kCommand[c.step]) + ": " + c.rule + ": " + c.what);
    EXPECT_EQ(host.breaches, reported);
  }
}

// Undo groups nest: an end closes the innermost group still open, a write goes to the
// innermost open group, and a group left open is named as the innermost one.
TEST(HostChecksTest, NestedUndoGroupsCloseInnermostFirst) {
  struct Case {
    const char* breach;
    std::vector<std::string> reported;
  };
  const Case cases[] = {
      {"nest-undo-groups", {}},
      {"leave-outer-undo-open",
       {std::string(kCommand[kUserChanged]) + ": undo group left open: \"Outer\" was not ended"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.breach);
    Host host(MisbehavingPath());
    Instance* instance = nullptr;
    EXPECT_EQ(SendWithBreach(host, instance, c.breach, kUserChanged), PF_Err_NONE);
    EXPECT_EQ(host.breaches, c.reported);
    // Outer's writes before Inner started and after it ended; Inner's between.
    const std::pair<const char*, std::vector<double>> expected[] = {{"Outer", {0.0, 0.75}},
                                                                    {"Inner", {0.25}}};
    ASSERT_EQ(instance->undo.size(), 2u);
    for (size_t g = 0; g < 2; ++g) {
      const standin::UndoGroup& group = instance->undo[g];
      EXPECT_EQ(group.name, expected[g].first);
      EXPECT_TRUE(group.closed);
      std::vector<double> reds;
      for (const auto& write : group.writes) reds.push_back(write.second.redF);
      EXPECT_EQ(reds, expected[g].second) << group.name;
    }
  }
}

// A null pointer handed to the host is written through by nothing and fails the call; the
// strcpy returns its destination as it was (the module returns an error where it is not).
TEST(HostChecksTest, ANullPointerIsNeitherWrittenThroughNorASuccess) {
  for (const char* breach :
       {"acquire-suite-null", "strcpy-null-source", "strcpy-null-destination"}) {
    SCOPED_TRACE(breach);
    Host host(MisbehavingPath());
    Instance* instance = nullptr;
    EXPECT_EQ(SendWithBreach(host, instance, breach, kAbout), PF_Err_NONE);
    EXPECT_STREQ(host.out_data.return_msg, "Misbehaving\rBreaks the host's rules on purpose.");
    EXPECT_EQ(host.breaches.size(), 1u);
  }
}

// The parameter set's counts, as the host counted them; the limit on rows is this host's
// own, and says so.
TEST(HostChecksTest, ParameterCountBreachesGiveTheCountsTheHostMade) {
  const std::pair<const char*, const char*> cases[] = {
      {"params-300",
       "PF_Cmd_PARAMS_SETUP: too many parameters: 300 registered, more than the 114 this "
       "stand-in host keeps beside the input layer"},
      {"params-count-without-input",
       "PF_Cmd_PARAMS_SETUP: num_params not the count registered: num_params is 4, not 5 (the 4 "
       "registered and the input layer)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    Host host(MisbehavingPath());
    Instance* instance = nullptr;
    EXPECT_EQ(SendWithBreach(host, instance, c.first, kParamsSetup), PF_Err_NONE);
    EXPECT_EQ(host.breaches, std::vector<std::string>{c.second});
  }
}

// What the copy was given, where the host refuses it: nothing copied, and the call fails.
TEST(HostChecksTest, ARefusedCopyCopiesNothingAndFails) {
  struct Case {
    const char* breach;
    const char* what;  // the breach reported, after "PF_Cmd_RENDER I1: "
  };
  const Case cases[] = {
      {"copy-taller",
       "world not as the host handed it: copy given a source with height 96, not 48"},
      {"copy-wider-rows",
       "world not as the host handed it: copy given a source with rowbytes 512, not 256"},
      {"copy-rect-outside",
       "copy rectangle refused: copy given the destination rectangle (1, 0, 65, 48), which "
       "reaches outside its world of 64 by 48"},
      {"copy-rect-inverted",
       "copy rectangle refused: copy given the source rectangle (64, 48, 0, 0), which is "
       "inverted"},
      {"copy-rect-sizes",
       "copy rectangle refused: copy given the source rectangle (0, 0, 32, 24) and the "
       "destination (0, 0, 64, 48), which this host does not scale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.breach);
    Host host(MisbehavingPath());
    Instance* instance = WalkTo(host, kRender);
    {
      Misbehaviour chosen(c.breach);
      EXPECT_EQ(host.Render(*instance), PF_Err_BAD_CALLBACK_PARAM);
    }
    EXPECT_EQ(host.breaches.at(0), std::string("PF_Cmd_RENDER I1: ") + c.what);
    // The failed render's own world, blank when it was handed over, is a spare one now.
    const std::vector<uint8_t>& written = instance->spare_outputs.back().pixels;
    EXPECT_EQ(std::count(written.begin(), written.end(), uint8_t(0)), long(written.size()));
  }
}

// Half-size rectangles: the input's top left quarter lands in the output's bottom right
// quarter, and the rest of the render's output stays blank.
TEST(HostChecksTest, TheCopyCopiesWhatItsRectanglesSay) {
  Host host(MisbehavingPath());
  Instance* instance = WalkTo(host, kSmartRender);
  {
    Misbehaviour chosen("copy-rect-quarter");
    EXPECT_EQ(host.Render(*instance), PF_Err_NONE);
  }
  EXPECT_EQ(host.breaches, std::vector<std::string>());
  EXPECT_EQ(
      host.LastLines(),
      std::vector<std::string>{"copy(I1, input, output, (0, 0, 32, 24), (32, 24, 64, 48)) -> 0"});
  const standin::World& input = instance->input;
  const standin::World& output = instance->output;
  const size_t pixel = 4, row = size_t(input.def.rowbytes);
  int copied = 0, blank = 0;
  for (size_t y = 0; y < 48; ++y)
    for (size_t x = 0; x < 64; ++x) {
      const uint8_t* got = &output.pixels[y * row + x * pixel];
      if (x >= 32 && y >= 24) {
        EXPECT_EQ(std::memcmp(got, &input.pixels[(y - 24) * row + (x - 32) * pixel], pixel), 0)
            << x << ", " << y;
        copied++;
      } else {
        EXPECT_EQ(got[0] | got[1] | got[2] | got[3], 0) << x << ", " << y;
        blank++;
      }
    }
  EXPECT_EQ(copied, 32 * 24);
  EXPECT_EQ(blank, 64 * 48 - 32 * 24);
}

// A plug-in that writes the records of the worlds it was handed writes its own copies: it
// is told so, and every later command of the instance finds the host's worlds as they were.
TEST(HostChecksTest, AWriteIntoAHandedWorldRecordHarmsNothingOfTheHosts) {
  const std::pair<const char*, Step> cases[] = {
      {"render-clear-output-data", kRender},
      {"render-write-layer", kRender},
      {"smart-write-input-height", kSmartRender},
      {"smart-clear-output-data", kSmartRender},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    Host host(MisbehavingPath());
    Instance* instance = WalkTo(host, c.second);
    const PF_LayerDef input = instance->input.def;
    {
      Misbehaviour chosen(c.first);
      EXPECT_EQ(Send(host, instance, c.second), PF_Err_NONE);
    }
    ASSERT_EQ(host.breaches.size(), 1u);
    host.breaches.clear();
    EXPECT_EQ(std::memcmp(&instance->input.def, &input, sizeof input), 0);
    for (Step step : {kUpdateUI, kPreRender, kSmartRender, kRender, kPreRender, kSmartRender}) {
      SCOPED_TRACE(kCommand[step]);
      instance->output.Fill(5);
      EXPECT_EQ(Send(host, instance, step), PF_Err_NONE);
    }
    EXPECT_TRUE(instance->output.SameAs(instance->input));
    EXPECT_EQ(host.breaches, std::vector<std::string>());
  }
}

TEST(HostChecksTest, TheCommandLineStopsAtABreachWithOneLineNamingIt) {
  for (const Breach& b : Breaches()) {
    if (!b.on_the_road) continue;
    SCOPED_TRACE(b.breach);
    Misbehaviour chosen(b.breach);
    std::ostringstream out, err;
    EXPECT_EQ(standin::RunCommandLine(CommandLine(), out, err), 1);
    EXPECT_EQ(out.str(), "");
    const std::string text = err.str();
    EXPECT_EQ(text.rfind("notchcraft-host: manners: " + Expected(b), 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
}

}  // namespace
