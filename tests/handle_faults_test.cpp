// Handles the host hands out oddly: a script result handed out with the run's error is
// still freed, and a null handle reported with success is passed on (the host refuses
// it with an error) but never given back.
#include <algorithm>

#include "Fixture.h"
#include "Notchcraft.h"

namespace {

using standin::Fault;

using HandleFaultTest = PluginTest;

// Only the function name and the kind are set; the other fields of the fault keep their defaults.
Fault FirstCallOf(const std::string& function, Fault::Kind kind) {
  Fault fault;
  fault.function = function;
  fault.kind = kind;
  return fault;
}

// Here calls is the whole log of the command, so one call too many fails the case as surely as one
// missing.
struct ScriptResult {
  const char* what;
  Fault::Kind kind;
  PF_Err result;
  std::vector<std::string> calls;
};

// With the error the handle M1 is real, so it must be freed, but no lock may appear before the
// free. With a null handle the lock is tried and its 516 becomes the result of the setup; a free
// of null would show as a third line.
TEST_F(HandleFaultTest, AScriptResultIsFreedWheneverTheHostHandedOneOut) {
  const std::string run = "AEGP_ExecuteScript(0, \"try { GETrulerType() } catch (err) { 0 }\", 0)";
  const ScriptResult cases[] = {
      {"handed out with the error, freed unread",
       Fault::kErrorWithHandle,
       PF_Err_INTERNAL_STRUCT_DAMAGED,
       {run + " -> 512 M1", "AEGP_FreeMemHandle(M1) -> 0"}},
      {"null with success, refused at the lock and never freed",
       Fault::kSuccessWithNullHandle,
       PF_Err_BAD_CALLBACK_PARAM,
       {run + " -> 0 null", "AEGP_LockMemHandle(null) -> 516"}},
  };
  // Both cases run on this one instance, so the fault is armed anew before each setup.
  standin::Instance& instance = LoadWithInstance();
  for (const ScriptResult& c : cases) {
    SCOPED_TRACE(c.what);
    host->Fail(FirstCallOf("AEGP_ExecuteScript", c.kind));
    EXPECT_EQ(host->SequenceSetup(instance), c.result);
    EXPECT_EQ(host->LastLines(), c.calls);
  }
}

struct NullHandle {
  const char* what;
  const char* function;  // the first of its calls hands out a null handle
  // The command's calls from that one on.
  std::vector<std::string> calls;
};

// A step gives back just what it really got. With a null effect there is nothing to dispose; with
// a null stream E1 is disposed but the stream is not. The colour press must also still end its
// undo group after the failure.
TEST_F(HandleFaultTest, ANullEffectOrStreamEndsTheStepAndOnlyRealHandlesAreDisposed) {
  const NullHandle cases[] = {
      {"effect, panel update",
       "AEGP_GetNewEffectForEffect",
       {"AEGP_GetNewEffectForEffect(0, I1) -> 0 null", "AEGP_GetNewEffectStreamByIndex(0, null, " +
                                                           std::to_string(NOTCHCRAFT_POINTER_SIZE) +
                                                           ") -> 516"}},
      {"stream, panel update",
       "AEGP_GetNewEffectStreamByIndex",
       {"AEGP_GetNewEffectStreamByIndex(0, E1, " + std::to_string(NOTCHCRAFT_POINTER_SIZE) +
            ") -> 0 null",
        "AEGP_SetDynamicStreamFlag(null, HIDDEN, 0, 0) -> 516", "AEGP_DisposeEffect(E1) -> 0"}},
      {"stream, colour press",
       "AEGP_GetNewEffectStreamByIndex",
       {"AEGP_GetNewEffectStreamByIndex(0, E1, " + std::to_string(NOTCHCRAFT_MAIN_DIVISIONS_COLOR) +
            ") -> 0 null",
        "AEGP_SetStreamValue(0, null, {null, 1, 1, 1, 1}) -> 516", "AEGP_DisposeEffect(E1) -> 0",
        "AEGP_EndUndoGroup() -> 0"}},
  };
  for (const NullHandle& c : cases) {
    SCOPED_TRACE(c.what);
    // The old host is destroyed before the next one is built; assignment alone would build the new
    // one while the old one still lived.
    host.reset();
    host = std::make_unique<standin::Host>(standin::DefaultPluginPath());
    // The handler is a member of the host, so each new host needs its own.
    host->on_breach = [](const std::string& what) { ADD_FAILURE() << "manners: " << what; };
    standin::Instance& instance = LoadWithInstance();
    host->Fail(FirstCallOf(c.function, Fault::kSuccessWithNullHandle));
    // The label picks the command: a case whose text contains "press" sends the reset button, the
    // others a panel update. A new label must keep to that.
    const bool press = std::string(c.what).find("press") != std::string::npos;
    const PF_Err err = press ? host->UserChangedParam(instance, NOTCHCRAFT_RESET_COLORS)
                             : host->UpdateParamsUI(instance);
    EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM);
    std::vector<std::string> lines = host->LastLines();
    // Calls before the faulty one are skipped. If no call handed out null, from is the end, the
    // compared list is empty and the case fails.
    const auto from = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.rfind(c.function, 0) == 0 && line.find("-> 0 null") != std::string::npos;
    });
    EXPECT_EQ(std::vector<std::string>(from, lines.end()), c.calls);
  }
}

}  // namespace
