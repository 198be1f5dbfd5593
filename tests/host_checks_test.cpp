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

// The command line's road with --set 1=on, then a second frame.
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
  kPreRender2,
  kSmartRender2,
  kSteps
};

const char* const kCommand[kSteps] = {
    "PluginDataEntryFunction",    "PF_Cmd_ABOUT",
    "PF_Cmd_GLOBAL_SETUP",        "PF_Cmd_PARAMS_SETUP",
    "PF_Cmd_SEQUENCE_SETUP I1",   "PF_Cmd_USER_CHANGED_PARAM I1 param_index=1",
    "PF_Cmd_UPDATE_PARAMS_UI I1", "PF_Cmd_SMART_PRE_RENDER I1",
    "PF_Cmd_SMART_RENDER I1",     "PF_Cmd_RENDER I1",
    "PF_Cmd_SMART_PRE_RENDER I1", "PF_Cmd_SMART_RENDER I1"};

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
    case kPreRender2:
      return host.SmartPreRender(*instance);
    case kSmartRender:
    case kSmartRender2:
      return host.SmartRender(*instance);
    case kRender:
      return host.Render(*instance);
    default:
      return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}

struct Breach {
  const char* breach;  // as the module is told it
  const char* rule;
  Step reported;        // the command the host must name
  Step first = kSteps;  // the step from which the module misbehaves, when before reported
};

const Breach kBreaches[] = {
    {"keep-effect", rule::kHandleNotDisposed, kUpdateUI},
    {"dispose-effect-twice", rule::kHandleDisposedTwice, kUpdateUI},
    {"dispose-unknown", rule::kUnknownHandle, kUpdateUI},
    {"dispose-wrong-kind", rule::kUnknownHandle, kUpdateUI},
    {"dispose-null", rule::kNullHandleDisposed, kUpdateUI},
    {"use-null", rule::kNullHandleUsed, kUpdateUI},
    {"use-disposed", rule::kDisposedHandleUsed, kUpdateUI},
    {"keep-result", rule::kScriptResultNotFreed, kSequenceSetup},
    {"free-result-twice", rule::kScriptResultFreedTwice, kSequenceSetup},
    {"ask-error-text", rule::kErrorTextAsked, kSequenceSetup},
    {"leave-undo-open", rule::kUndoGroupLeftOpen, kUserChanged},
    {"end-undo-unstarted", rule::kUndoGroupNotStarted, kUserChanged},
    {"value-for-other-stream", rule::kValueForAnotherStream, kUserChanged},
    {"keep-suite", rule::kSuiteNotReleased, kAbout},
    {"release-suite-twice", rule::kSuiteReleasedTwice, kAbout},
    {"update-ui-copy", rule::kNotTheHostsRecord, kUpdateUI},
    {"add-param-null-ref", rule::kForeignEffectRef, kParamsSetup},
    {"foreign-ref-effect", rule::kForeignEffectRef, kUpdateUI},
    {"stale-ref", rule::kForeignEffectRef, kUpdateUI},
    {"foreign-ref-update-ui", rule::kForeignEffectRef, kUpdateUI},
    {"foreign-ref-checkout", rule::kForeignEffectRef, kPreRender},
    {"foreign-ref-pixels", rule::kForeignEffectRef, kSmartRender},
    {"foreign-ref-output", rule::kForeignEffectRef, kSmartRender},
    {"foreign-ref-copy", rule::kForeignEffectRef, kRender},
    {"render-copy-from-output", rule::kForeignWorld, kRender},
    {"smart-copy-params", rule::kForeignWorld, kSmartRender},
    {"smart-read-params", rule::kForeignWorld, kSmartRender},
    {"smart-write-output", rule::kForeignWorld, kSmartRender},
    {"pixels-other-id", rule::kPixelsNotCheckedOut, kSmartRender},
    // After a whole frame: what its pre-render checked out is gone with it.
    {"pre-render-no-checkout", rule::kPixelsNotCheckedOut, kSmartRender2, kPreRender2},
    {"register-other-pointer", rule::kRegistrationPointer, kRegister},
    {"register-none", rule::kRegistrationCount, kRegister},
    {"register-twice", rule::kRegistrationCount, kRegister},
    {"params-none", rule::kEmptyParameterSet, kParamsSetup},
    {"params-300", rule::kTooManyParameters, kParamsSetup},
    {"params-unended-group", rule::kUnbalancedGroups, kParamsSetup},
    {"params-unstarted-group", rule::kUnbalancedGroups, kParamsSetup},
};

std::string Expected(const Breach& b) {
  return std::string(kCommand[b.reported]) + ": " + b.rule + ": ";
}

TEST(HostChecksTest, TheModuleKeepsEveryRuleWhenToldNoBreach) {
  {
    Host host(MisbehavingPath());
    Instance* instance = nullptr;
    for (int step = 0; step < kSteps; ++step) {
      SCOPED_TRACE(kCommand[step]);
      EXPECT_EQ(Send(host, instance, Step(step)), PF_Err_NONE);
    }
    EXPECT_TRUE(instance->output.SameAs(instance->input));
    EXPECT_EQ(host.breaches, std::vector<std::string>());
  }

  std::ostringstream out, err;
  EXPECT_EQ(standin::RunCommandLine({"--plugin", MisbehavingPath(), "--set", "1=on"}, out, err), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_NE(out.str().find("Effect Controls: Misbehaving"), std::string::npos);
}

TEST(HostChecksTest, EveryRuleIsReportedForTheCommandThatBreaksIt) {
  std::set<std::string> covered;
  for (const Breach& b : kBreaches) {
    SCOPED_TRACE(b.breach);
    covered.insert(b.rule);
    Host host(MisbehavingPath());
    Instance* instance = nullptr;
    const int first = b.first == kSteps ? b.reported : b.first;
    for (int step = 0; step <= b.reported; ++step) {
      if (step < first) {
        Send(host, instance, Step(step));
        ASSERT_EQ(host.breaches, std::vector<std::string>()) << "before the breach";
      } else {
        Misbehaviour chosen(b.breach);
        Send(host, instance, Step(step));
      }
    }
    ASSERT_FALSE(host.breaches.empty()) << "no breach reported";
    for (const std::string& breach : host.breaches)
      EXPECT_EQ(breach.rfind(Expected(b), 0), 0u) << breach;
  }
  // Each rule the host names has a breach above that it must catch.
  for (const std::string& name : standin::BreachRules())
    EXPECT_TRUE(covered.count(name)) << "no breach of \"" << name << "\" is tried";
}

TEST(HostChecksTest, TheCommandLineStopsAtABreachWithOneLineNamingIt) {
  for (const Breach& b : kBreaches) {
    SCOPED_TRACE(b.breach);
    Misbehaviour chosen(b.breach);
    std::ostringstream out, err;
    const int code =
        standin::RunCommandLine({"--plugin", MisbehavingPath(), "--set", "1=on"}, out, err);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(out.str(), "");
    const std::string text = err.str();
    EXPECT_EQ(text.rfind("notchcraft-host: manners: " + Expected(b), 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
}

}  // namespace
