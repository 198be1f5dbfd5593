// The AEGP utility and memory suites: undo groups, script execution and the handles
// of script results.
#include "HostInternal.h"
#include "ScriptEngine.h"

namespace standin {

namespace {

// Makes st the command whose script runs, for the scope's life.
class RunningScript {
 public:
  RunningScript(std::atomic<const CommandState*>& running, const CommandState& st)
      : running_(running) {
    running_ = &st;
  }
  // Clears rather than restores, so two scopes over the same atomic must not nest: the inner one's
  // end would leave null while the outer still runs.
  ~RunningScript() { running_ = nullptr; }
  RunningScript(const RunningScript&) = delete;
  RunningScript& operator=(const RunningScript&) = delete;

 private:
  // Atomic, so another thread can read the pointer without a lock.
  std::atomic<const CommandState*>& running_;
};

}  // namespace

// The group is recorded twice, in the instance's list and in the command's count, and the two must
// change together. When Fails reports a failure neither is touched.
A_Err Host::Impl::StartUndoGroup(const A_char* name) {
  A_Err err = PF_Err_NONE;
  CommandState& st = State();
  if (!Fails("AEGP_StartUndoGroup", -1, &err)) {
    if (!st.instance || !name) {
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else {
      UndoGroup group;
      group.name = name;
      st.instance->undo.push_back(group);
      st.open_undo++;
    }
  }
  Log(
      "AEGP_StartUndoGroup", [&] { return Quote(name ? name : ""); }, err);
  return err;
}

// Closed groups stay in the list, so the search runs from the back past them: with A and B started
// and B closed, the next end skips B and finds A.
UndoGroup* InnermostOpenUndoGroup(Instance& instance) {
  for (auto group = instance.undo.rbegin(); group != instance.undo.rend(); ++group)
    if (!group->closed) return &*group;
  return nullptr;
}

A_Err Host::Impl::EndUndoGroup() {
  A_Err err = PF_Err_NONE;
  CommandState& st = State();
  // The command's own count decides, not the instance's list: at zero, a group still open in the
  // instance stays open.
  if (st.open_undo <= 0) {
    Breach(rule::kUndoGroupNotStarted, "AEGP_EndUndoGroup without an open undo group");
  } else {
    st.open_undo--;
    if (UndoGroup* group = st.instance ? InnermostOpenUndoGroup(*st.instance) : nullptr)
      group->closed = true;
  }
  // Asked after the closing, so an error set here leaves the group closed all the same.
  Fails("AEGP_EndUndoGroup", -1, &err);
  Log(
      "AEGP_EndUndoGroup", [] { return std::string(); }, err);
  return err;
}

A_Err Host::Impl::ExecuteScript(AEGP_PluginID id, const A_char* script, A_Boolean platform_encoding,
                                AEGP_MemHandle* result, AEGP_MemHandle* error_string) {
  A_Err err = PF_Err_NONE;
  CommandState& st = State();
  std::string made;
  if (error_string) Breach(rule::kErrorTextAsked, "AEGP_ExecuteScript given an error-text handle");
  Fault::Kind kind;
  // kind is read below only where fails is true.
  const bool fails = Fails("AEGP_ExecuteScript", -1, &err, &kind);
  if (fails && kind == Fault::kSuccessWithNullHandle) {
    made = HandNull(result);
  } else if (!fails || kind == Fault::kErrorWithHandle) {
    // A failing run may still hand out its result handle, beside the error.
    A_Err run = PF_Err_NONE;
    std::string answer, error;
    bool timed_out = false, over_memory = false;
    const std::string companion = st.instance ? st.instance->script : std::string();
    // Lives to the end of this block, so it covers the evaluation and the making of the result
    // handle.
    RunningScript running(g_host->script_command_, st);
    if (!script || !result) {
      run = PF_Err_BAD_CALLBACK_PARAM;
    } else if (!(g_host->evaluate_script
                     ? g_host->evaluate_script(companion, script, &answer, &error,
                                               g_host->script_seconds, &timed_out, &over_memory)
                     : EvaluateScript(companion, script, &answer, &error, g_host->script_seconds,
                                      &timed_out, &over_memory))) {
      // Both counters go up even when the error returned comes from a fault.
      if (timed_out) g_host->scripts_timed_out++;
      if (over_memory) g_host->scripts_over_memory++;
      run = PF_Err_INTERNAL_STRUCT_DAMAGED;
    } else {
      // The record owns the answer, and the handle is the record's own address; the M must match
      // the kind that LockMemHandle and FreeMemHandle ask for.
      HandleRecord* record = NewHandle('M', st.instance, 0);
      record->text = std::move(answer);
      *result = reinterpret_cast<AEGP_MemHandle>(record);
      made = record->name;
    }
    // Under a fault, err keeps what Fails set and the run's own outcome is dropped.
    if (!fails) err = run;
  }
  Log(
      "AEGP_ExecuteScript",
      [&] {
        return std::to_string(id) + ", " + Quote(script ? script : "") + ", " +
               std::to_string(int(platform_encoding));
      },
      err, made);
  return err;
}

// Hands out a pointer into the record's own text, not a copy, so it holds only while the record
// lives and its text is unchanged. For an empty answer it points at the terminating null.
A_Err Host::Impl::LockMemHandle(AEGP_MemHandle mem, void** ptr) {
  A_Err err = PF_Err_NONE;
  std::string shown;
  HandleRecord* record = Lookup(mem, 'M', "AEGP_LockMemHandle", false);
  if (!Fails("AEGP_LockMemHandle", -1, &err)) {
    if (!record || !ptr) {
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else {
      *ptr = &record->text[0];
      // The excerpt is built only when log lines are kept. A text of 65 characters shows its first
      // 64 and three dots; one of 64 shows whole.
      if (g_host->keep_lines)
        shown = Quote(record->text.size() > 64 ? record->text.substr(0, 64) + "..." : record->text);
    }
  } else if (record && ptr) {
    // A failed lock may still have set the pointer: an answer read after it shows.
    *ptr = &record->text[0];
  }
  Log(
      "AEGP_LockMemHandle", [&] { return HandleName(mem); }, err, shown);
  return err;
}

A_Err Host::Impl::FreeMemHandle(AEGP_MemHandle mem) {
  return DisposeHandle("AEGP_FreeMemHandle", 'M', mem);
}

}  // namespace standin
