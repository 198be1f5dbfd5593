// What the stand-in host's own files share: the state of one command, the accounting of
// the plug-in's work, and the callbacks and suite functions the plug-in calls into.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Host.h"

namespace standin {

// The host being driven; one at a time.
extern Host* g_host;

// The text as a quoted literal, as the log prints strings.
std::string Quote(const std::string& text);

// The undo group of the instance that was started last of those still open, or null: the
// one an end closes and a write goes to, as groups nest.
UndoGroup* InnermostOpenUndoGroup(Instance& instance);

struct HandleRecord {
  char kind = 0;  // 'E' effect, 'S' stream, 'M' memory
  std::string name;
  Instance* instance = nullptr;
  PF_ParamIndex index = 0;
  std::string text;
  bool live = true;
};

// A world handed to the plug-in, as the host's own record of it was; an empty world has no
// pixels (null data).
struct HandedPixels {
  void Hand(const PF_EffectWorld& handed) {
    this->handed = true;
    world = handed;
  }
  // Whether world names these pixels, whatever geometry it gives them.
  bool Holds(const PF_EffectWorld* other) const {
    return other && handed && other->data == world.data;
  }

  bool handed = false;
  PF_EffectWorld world = {};
};

// The first field of what a copy relies on (data, rowbytes, width, height, depth) in which
// record differs from the world as the host has it, as "height 1, not 48"; "" when none does.
std::string GeometryDifference(const PF_EffectWorld& record, const PF_EffectWorld& world);

struct CommandState {
  PF_Cmd cmd = 0;
  // As the trace heads the command, made before it runs where the host keeps lines.
  std::string label;
  Instance* instance = nullptr;
  // What the command's callbacks must be given back as effect_ref.
  PF_ProgPtr effect_ref = nullptr;
  // The worlds handed to the command (the layer and the output, passed or checked out):
  // the only ones the copy callback reads and writes, and only with this geometry.
  HandedPixels handed_input, handed_output;
  // A smart command's frame: what its pre-render checked out.
  Frame* frame = nullptr;
  // The output world as the host has it: a render's own, or the commands' other than renders.
  const PF_LayerDef* output_world = nullptr;
  // The command's own copies of the host's records of its worlds, the only ones it is
  // handed: of the output (passed, or checked out in smart render) and of the layer as
  // checkout_layer_pixels serves it.
  PF_LayerDef output_record = {};
  PF_LayerDef pixels_record = {};
  bool pixels_served = false;
  // Whether the host handed out a null handle with success; passing it on is then no
  // breach.
  bool null_handed = false;
  int registrations = 0;
  // Written by Send before use: zeroing it on every render would cost more than the
  // lean host may add to a frame.
  std::array<PF_ParamDef, kNumParams> work;
  PF_ParamDef* pointers[kNumParams] = {};
  std::vector<Call> calls;
  // Trace lines of suite acquisition and release, each after the number of calls it follows.
  std::vector<std::pair<size_t, std::string>> suite_lines;
  // Breaches found during the command ("RULE: what happened"), reported when it ends.
  std::vector<std::string> breaches;
  int failable = 0;
  bool failing_all = false;
  A_Err failing_error = 0;
  std::map<std::pair<std::string, A_long>, int> suites_held;
  std::vector<HandleRecord*> handles;
  int counters[3] = {0, 0, 0};
  int open_undo = 0;
  // A lean host's render command: its calls are counted but not logged, since formatting
  // the lines would cost a frame more than the plug-in may.
  bool quiet = false;
};

// The host's thread-local state lives in the executable, so it takes the local-exec model:
// under the sanitizers the compiler checks a thread-local's address for null by the flags
// of an add that the linker otherwise rewrites into a lea, and the check then fires on
// stale flags.
#ifdef __ELF__
#define STANDIN_THREAD_LOCAL thread_local __attribute__((tls_model("local-exec")))
#else
#define STANDIN_THREAD_LOCAL thread_local
#endif

extern STANDIN_THREAD_LOCAL CommandState* tls_command;

// Accounting of the plug-in's own work: whether this thread runs the plug-in's code
// (inside an entry point, outside every host callback), the host calls it has made and
// the allocations noted while its code ran.
extern STANDIN_THREAD_LOCAL bool tls_in_plugin;
extern STANDIN_THREAD_LOCAL long tls_host_calls;
extern STANDIN_THREAD_LOCAL long tls_plugin_allocations;

// Marks the plug-in's side of an entry-point call.
class PluginSide {
 public:
  PluginSide() : was_(tls_in_plugin) { tls_in_plugin = true; }
  ~PluginSide() { tls_in_plugin = was_; }
  PluginSide(const PluginSide&) = delete;
  PluginSide& operator=(const PluginSide&) = delete;

 private:
  bool was_;
};

// Marks the host's side of a callback: what the callback allocates is the host's.
class HostSide {
 public:
  HostSide() : was_(tls_in_plugin) {
    tls_in_plugin = false;
    ++tls_host_calls;
  }
  ~HostSide() { tls_in_plugin = was_; }
  HostSide(const HostSide&) = delete;
  HostSide& operator=(const HostSide&) = delete;

 private:
  bool was_;
};

// Makes st the thread's current command for the scope's life, and counts the host calls
// and the plug-in's allocations made meanwhile.
class CommandScope {
 public:
  explicit CommandScope(CommandState& st)
      : host_calls_(tls_host_calls), allocations_(tls_plugin_allocations) {
    tls_command = &st;
  }
  ~CommandScope() { tls_command = nullptr; }
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;

  long HostCalls() const { return tls_host_calls - host_calls_; }
  long Allocations() const { return tls_plugin_allocations - allocations_; }

 private:
  long host_calls_, allocations_;
};

// Every callback handed to the plug-in runs through HostSide.
template <auto Function>
struct Callback;
template <typename Result, typename... Args, Result (*Function)(Args...)>
struct Callback<Function> {
  static Result Call(Args... args) {
    HostSide side;
    return Function(args...);
  }
};

struct Host::Impl {
  // The handles issued and their lookups (Handles.cpp).
  static std::deque<HandleRecord>& AllHandles();
  static std::mutex& HandleMutex();
  static std::string Ref(PF_ProgPtr ref);
  static Instance* InstanceOf(PF_ProgPtr ref);
  // Whether ref is the current command's effect_ref; any other is a breach.
  static bool OwnRef(const char* function, PF_ProgPtr ref);
  static HandleRecord* NewHandle(char kind, Instance* instance, PF_ParamIndex index);
  static HandleRecord* Lookup(const void* handle, char kind, const char* function, bool dispose);
  static std::string HandleName(const void* handle);
  // The handle's name and kind, as "S1 (stream handle)".
  static std::string HandleKind(const HandleRecord& record);
  static void DropHandles(std::vector<HandleRecord*>& handles);
  // Hands out a null handle with success, as a fault asks; the log shows "null".
  template <typename Handle>
  static std::string HandNull(Handle* out) {
    if (out) *out = nullptr;
    State().null_handed = true;
    return "null";
  }
  static A_Err DisposeHandle(const char* function, char kind, const void* handle);

  // The current command (Dispatch.cpp).
  static CommandState& State();

  // The log, faults and breaches (CallLog.cpp).
  // A breach of rule: kept for the end of the current command, or reported at once when
  // it happens outside any.
  static void Breach(const char* rule, const std::string& what);
  static void Report(const std::string& breach);
  // Counts a call that can fail and decides whether it does. kind, when given, learns how
  // (a call that does not ask fails with the error).
  static bool Fails(const char* name, PF_ParamIndex index, A_Err* error,
                    Fault::Kind* kind = nullptr);
  // Logs a call. Its line (the text arguments() makes, the result and what the call handed
  // out) is made only where the host keeps lines: making it costs more than the call.
  template <typename Arguments>
  static void Log(const char* name, const Arguments& arguments, A_Err result,
                  const std::string& out = std::string(), bool failable = true) {
    Keep(name, g_host->keep_lines ? arguments() : std::string(), result, out, failable);
  }
  static void Keep(const char* name, const std::string& args, A_Err result, const std::string& out,
                   bool failable);
  static void LogSuite(const char* function, const std::string& name, A_long version, SPErr result);

  // ---- registration and record callbacks (RecordCallbacks.cpp)

  static PF_Err RegisterEffect(PF_PluginDataPtr, const A_u_char* name, const A_u_char* match_name,
                               const A_u_char* category, const A_u_char* entry_point, A_long kind,
                               A_long major, A_long minor, A_long reserved);
  static PF_Err AddParam(PF_ProgPtr ref, PF_ParamIndex index, PF_ParamDefPtr def);
  static A_char* AnsiStrcpy(A_char* dst, const A_char* src);
  static PF_Err Copy(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r,
                     PF_Rect* dst_r);
  static std::string WorldName(const PF_EffectWorld* world);
  static PF_Err CheckoutLayer(PF_ProgPtr ref, PF_ParamIndex index, A_long checkout_id,
                              const PF_RenderRequest* req, A_long what_time, A_long time_step,
                              A_u_long time_scale, PF_CheckoutResult* result);
  static PF_Err CheckoutLayerPixels(PF_ProgPtr ref, A_long checkout_id, PF_EffectWorld** pixels);
  static PF_Err CheckoutOutput(PF_ProgPtr ref, PF_EffectWorld** output);

  // ---- the basic suite (Suites.cpp)

  static SPErr AcquireSuite(const char* name, A_long version, const void** suite);
  static SPErr ReleaseSuite(const char* name, A_long version);
  static const void* SuiteTable(const std::pair<std::string, A_long>& key);
  // Whether the suite that disposes handles of this kind ('E', 'S', 'M') is left out.
  static bool DisposalSuiteLeftOut(char kind);

  // ---- the PF suites (PFSuites.cpp)

  static A_long Sprintf(A_char* buffer, const A_char* format, ...);
  static PF_Err UpdateParamUI(PF_ProgPtr ref, PF_ParamIndex index, const PF_ParamDef* def);

  // ---- the AEGP effect and stream suites (EffectStreamSuites.cpp)

  static A_Err GetNewEffectForEffect(AEGP_PluginID id, PF_ProgPtr ref, AEGP_EffectRefH* out);
  static A_Err GetNewEffectStreamByIndex(AEGP_PluginID id, AEGP_EffectRefH effect,
                                         PF_ParamIndex index, AEGP_StreamRefH* out);
  static A_Err SetStreamValue(AEGP_PluginID id, AEGP_StreamRefH stream, AEGP_StreamValue2* value);
  static A_Err DisposeStream(AEGP_StreamRefH stream);
  static A_Err DisposeEffect(AEGP_EffectRefH effect);
  static A_Err SetDynamicStreamFlag(AEGP_StreamRefH stream, AEGP_DynStreamFlags flag,
                                    A_Boolean undoable, A_Boolean set);

  // ---- the AEGP utility and memory suites (UtilitySuites.cpp)

  static A_Err StartUndoGroup(const A_char* name);
  static A_Err EndUndoGroup();
  static A_Err ExecuteScript(AEGP_PluginID id, const A_char* script, A_Boolean platform_encoding,
                             AEGP_MemHandle* result, AEGP_MemHandle* error_string);
  static A_Err LockMemHandle(AEGP_MemHandle mem, void** ptr);
  static A_Err FreeMemHandle(AEGP_MemHandle mem);
};

// The tables handed over in the records (Suites.cpp).
extern SPBasicSuite g_basic_suite;
extern PF_UtilCallbacks g_utils;
extern PF_PreRenderCallbacks g_pre_render_cb;
extern PF_SmartRenderCallbacks g_smart_render_cb;

}  // namespace standin
