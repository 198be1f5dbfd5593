// The stand-in host's own checks, each shown to catch its breach: a plug-in that breaks
// one rule at a time (tests/misbehaving) walks the road, and the host must report that
// rule for the command that broke it, and its command line must stop there with one line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>

#include "CommandLine.h"
#include "Host.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using standin::Host;
using standin::Instance;
namespace rule = standin::rule;

std::string MisbehavingPath() {
  const std::string beside = standin::DefaultPluginPath();
  const std::string dir = beside.substr(0, beside.find_last_of("/\\") + 1);
#ifdef _WIN32
  return dir + "Misbehaving.dll";
#else
  return dir + "Misbehaving.so";
#endif
}

// Chooses the breach the module makes while this lives.
class Misbehaviour {
 public:
  explicit Misbehaviour(const std::string& breach) { Choose(breach.c_str()); }
  ~Misbehaviour() { Choose(nullptr); }
  Misbehaviour(const Misbehaviour&) = delete;
  Misbehaviour& operator=(const Misbehaviour&) = delete;

 private:
  static void Choose(const char* breach) {
#ifdef _WIN32
    SetEnvironmentVariableA("NOTCHCRAFT_MISBEHAVE", breach);
#else
    if (breach)
      setenv("NOTCHCRAFT_MISBEHAVE", breach, 1);
    else
      unsetenv("NOTCHCRAFT_MISBEHAVE");
#endif
  }
};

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

std::vector<Step> Then(std::vector<Step> steps, const std::vector<Step>& more) {
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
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
    for (Step step : Before(kParamsSetup)) Send(host, instance, step);
    Misbehaviour chosen(c.first);
    EXPECT_EQ(Send(host, instance, kParamsSetup), PF_Err_NONE);
    EXPECT_EQ(host.breaches, std::vector<std::string>{c.second});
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
