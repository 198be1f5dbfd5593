// The stand-in host: loads the built plug-in, sends it commands as the real host
// would, implements the callbacks and suites it calls, records every host call,
// fails chosen calls and checks after every command that the plug-in kept its manners.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AE_Suites.h"
#include "ScriptEngine.h"

namespace standin {

constexpr int kNumParams = 115;

struct CommandState;

// The loaded plug-in module and its two entry points.
class Module {
 public:
  // Loads a copy of the module at path, made in a new directory of its own under the
  // temp directory; throws std::runtime_error when it cannot. Copy and directory are
  // removed with the module.
  explicit Module(const std::string& path);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // The copy that is loaded.
  std::string copy_path() const;

  PF_PluginDataEntryFunc entry = nullptr;
  PF_EffectMainFunc main = nullptr;

 private:
  struct PrivateCopy;
  void Unload();
  void* handle_ = nullptr;
  std::unique_ptr<PrivateCopy> copy_;
};

// Copies the module at from, a regular file of at most 256 MiB, to a new file at to:
// never over anything that is there, a symbolic link included. Throws std::runtime_error
// when it cannot.
void CopyToNewFile(const std::string& from, const std::string& to);

// For a process that runs its hosts on one thread, as the command line does: every signal
// that ends a process by default (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXCPU, the real-time
// signals, ...) removes every module copy that exists, then ends the process as the signal
// would have; so do the crashes (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP),
// a stack overflow included, after one line on stderr that names the signal and the
// activity last set (left to the sanitizers in their builds). SIGXFSZ is ignored: a write
// past the file-size limit fails (EFBIG) as a full disk does. On Windows an exception
// that nothing handles writes that line too ("exception 0xC0000005"), removes the copies
// and ends the process with the exception's code.
void RemoveModuleCopiesOnSignals(const char* program);

// For the same process: a call to exit or quick_exit before RoadEnded() (a plug-in's own)
// writes one line naming the activity last set ("ended by a call to exit while running
// PluginDataEntryFunction"), removes every module copy and ends the process with status.
void ReportEarlyExits(int status);
// The program's road has returned: the exit that follows is its own.
void RoadEnded();

// What the process is doing, for the line a crash writes ("loading plug-in PATH").
void SetActivity(const std::string& what);

// Removes every module copy that exists now (on Windows, freeing its module first), as a
// signal handler may: for a process about to end.
void RemoveModuleCopiesNow();

// One host call as the log keeps it.
struct Call {
  std::string name;
  std::string line;  // NAME(arg, ...) -> result [out]
  A_Err result = 0;
  int number = 0;  // position among the command's calls that can fail, from 1; 0 for others
};

// A pixel buffer in the layout the host hands to effects.
struct World {
  World() = default;
  World(A_long width, A_long height, int bits_per_channel);
  void Fill(uint32_t seed);
  bool SameAs(const World& other) const;

  PF_LayerDef def = {};
  int bits = 8;
  std::vector<uint8_t> pixels;
};

// A named step in the host's undo history and the stream writes made inside it.
struct UndoGroup {
  std::string name;
  std::vector<std::pair<PF_ParamIndex, AEGP_ColorVal>> writes;
  bool closed = false;
};

struct Instance;

// One frame of the smart path: a smart pre-render makes it and the smart render of that
// frame takes it. What it checked out is its own, so any number of frames of one instance
// can be in flight on any threads, as the host's render threads make them.
struct Frame {
  // What the host asked of the frame's output.
  PF_RenderRequest request = {};
  // The checkout ids its pre-render made; they live until its smart render ends, and serve
  // only a smart render of the instance they were made for.
  std::vector<A_long> checkouts;
  const Instance* instance = nullptr;
};

// One effect instance applied to a layer.
struct Instance {
  int id = 0;
  A_long width = 0;
  // The host's own records: the values and ui_flags the panel shows.
  std::array<PF_ParamDef, kNumParams> params{};
  // Hidden flags of the parameters' streams.
  std::array<bool, kNumParams> hidden{};
  // The last colour written through each stream.
  std::map<PF_ParamIndex, AEGP_ColorVal> stream_colors;
  std::vector<UndoGroup> undo;
  // The companion script loaded for this instance ("" for none).
  std::string script;
  World input;
  // The output of the last frame rendered without an error. Each render writes an output
  // world of its own, taken from spare_outputs, and hands it over here when it succeeds
  // (the world it replaces becomes a spare one).
  World output;
  std::vector<World> spare_outputs;
  // The output world handed to the commands other than renders: one of their own, made at
  // the first of them, which never becomes the output, so that a copy into it races no
  // render.
  World command_output;
  // What checkout_layer reports; by default the request clipped to the layer.
  bool custom_checkout = false;
  PF_CheckoutResult checkout = {};
  // The frames of the smart commands sent without one of the caller's: one per thread, as
  // each render thread of the host keeps the frame it pre-rendered for its smart render,
  // until that smart render ends. Keyed by a serial number each thread draws once: the
  // system reuses thread ids.
  std::map<unsigned long, Frame> frames;
  // Guards what render threads share with the other commands: params (which a classic
  // render reads while panel commands write them; a test that writes them while frames
  // render takes it too), output, spare_outputs, command_output and frames.
  std::mutex mutex;
};

// Which calls of the coming commands fail.
struct Fault {
  // How the call fails. A call that hands out a handle may instead report success with
  // a null handle; script execution may hand out its result handle with the error.
  enum Kind { kError, kErrorWithHandle, kSuccessWithNullHandle };

  int nth = 0;               // the nth call that can fail, counted within a command
  std::string function;      // or the first call of this function
  PF_ParamIndex index = -1;  // ... for this parameter index, when not -1
  bool and_later = false;    // every later call of the command fails too (with the error)
  A_Err error = PF_Err_INTERNAL_STRUCT_DAMAGED;
  Kind kind = kError;
};

// The rules the host holds the plug-in to, by the names its breach reports give them: a
// report reads "COMMAND: RULE: what happened", COMMAND as the trace heads it.
namespace rule {
inline constexpr char kHandleNotDisposed[] = "handle not disposed";
inline constexpr char kHandleDisposedTwice[] = "handle disposed twice";
inline constexpr char kScriptResultNotFreed[] = "script result not freed";
inline constexpr char kScriptResultFreedTwice[] = "script result freed twice";
inline constexpr char kUnknownHandle[] = "unknown handle";
inline constexpr char kNullHandleDisposed[] = "null handle disposed";
// A null handle passed on is excused where the host itself handed one out in the command.
inline constexpr char kNullHandleUsed[] = "null handle used";
inline constexpr char kDisposedHandleUsed[] = "disposed handle used";
// Nothing is written through it, and the call fails.
inline constexpr char kNullPointer[] = "null pointer passed";
inline constexpr char kUndoGroupLeftOpen[] = "undo group left open";
inline constexpr char kUndoGroupNotStarted[] = "undo group ended without a start";
inline constexpr char kSuiteNotReleased[] = "suite not released";
inline constexpr char kSuiteReleasedTwice[] = "suite released twice";
inline constexpr char kErrorTextAsked[] = "error text asked for";
inline constexpr char kNotTheHostsRecord[] = "not the host's record";
inline constexpr char kValueForAnotherStream[] = "value for another stream";
inline constexpr char kForeignEffectRef[] = "foreign effect_ref";
inline constexpr char kForeignWorld[] = "foreign world";
// A record of a world handed out, passed back with other geometry.
inline constexpr char kWorldNotAsHanded[] = "world not as the host handed it";
// Rectangles outside their world, inverted, or of different sizes: the copy does not scale.
inline constexpr char kCopyRectangleRefused[] = "copy rectangle refused";
// The records of worlds are the command's own copies; one that comes back changed is told.
inline constexpr char kHandedWorldWritten[] = "handed world record written";
inline constexpr char kPixelsNotCheckedOut[] = "pixels not checked out";
inline constexpr char kRegistrationPointer[] = "registration data pointer";
inline constexpr char kRegistrationCount[] = "not registered once";
inline constexpr char kEmptyParameterSet[] = "empty parameter set";
inline constexpr char kTooManyParameters[] = "too many parameters";
inline constexpr char kWrongParameterCount[] = "num_params not the count registered";
inline constexpr char kUnbalancedGroups[] = "unbalanced parameter groups";
}  // namespace rule

// Every rule above, in that order.
const std::vector<std::string>& BreachRules();

class Host {
 public:
  explicit Host(const std::string& plugin_path);
  // A host over a module that is already loaded (it keeps its process-wide values).
  explicit Host(std::shared_ptr<Module> module);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Commands, each logged and followed by the manners check.
  PF_Err Register();
  PF_Err About(Instance* instance = nullptr);
  PF_Err GlobalSetup();
  PF_Err ParamsSetup();
  Instance& NewInstance(A_long width = 64, A_long height = 48, int bits_per_channel = 8);
  PF_Err SequenceSetup(Instance& instance);
  PF_Err UpdateParamsUI(Instance& instance);
  PF_Err UserChangedParam(Instance& instance, PF_ParamIndex index);
  PF_Err Render(Instance& instance);
  // Smart rendering: a pre-render makes a frame, the smart render of that frame takes it.
  // The caller may hold the frame between the two, as a render thread of the host does;
  // without one, the frame is the calling thread's own for that instance (a new pre-render
  // on the thread starts it anew).
  PF_Err SmartPreRender(Instance& instance, PF_PreRenderExtra* extra = nullptr);
  PF_Err SmartPreRender(Instance& instance, Frame& frame, PF_PreRenderExtra* extra = nullptr);
  PF_Err SmartRender(Instance& instance);
  PF_Err SmartRender(Instance& instance, Frame& frame);
  // The host's own copy of the instance's input frame, as the copy callback makes it,
  // into an output world taken and handed over as a render's: the yardstick for the
  // render paths, a frame without the plug-in.
  PF_Err CopyFrame(Instance& instance);
  // Any command code, with the instance's records and the given extra record (the smart
  // commands with the calling thread's frame of the instance).
  PF_Err Send(PF_Cmd cmd, Instance* instance, void* extra = nullptr);
  // Registration, global setup and parameter setup, as the host does at load.
  void Load();

  // What registration passed to the host's callback (nothing of a call given another
  // data pointer than the host's, but the count).
  struct Registration {
    int calls = 0;
    std::string name, match_name, category, entry_point;
    A_long kind = 0, api_major = 0, api_minor = 0, reserved = 0;
  } registration;
  A_Err registration_result = PF_Err_NONE;

  // Every definition add_param received in the last parameter setup, byte for byte as it
  // was at the call.
  std::vector<PF_ParamDef> registered;

  // Input and output records. out_data persists between commands so tests can
  // preset it and see what a command wrote: each command is handed a copy of its own,
  // filled from it, and what comes back is written into it.
  PF_OutData out_data = {};
  // The renders (smart pre-renders included) whose PF_OutData came back changed, on any
  // thread.
  std::atomic<int> renders_writing_out_data{0};
  A_long appl_id = 0x46585443;  // 'FXTC'
  bool null_basic_suite = false;
  // For benchmarks: keeps no trace; gives the classic render a blank record in place of
  // every one but the layer (records() is then left as it was) and logs none of the render
  // paths' calls; and reuses the records of disposed handles, so a disposed handle used
  // again may pass for a live one.
  bool lean = false;
  // Whether each call's line and the trace are kept. Without them a host call costs a
  // fraction (formatting its arguments is most of its cost); for checks that read only
  // the calls' names, results and numbers (the fuzz target). Breaches are reported alike.
  bool keep_lines = true;
  A_long current_time = 0, time_step = 1;
  A_u_long time_scale = 24;
  // The time each script execution may take, in seconds; one that runs longer fails
  // and is counted here, as is one over the memory bound (kScriptMemoryBytes).
  double script_seconds = kDefaultScriptSeconds;
  std::atomic<int> scripts_timed_out{0};
  std::atomic<int> scripts_over_memory{0};

  // The records handed to the plug-in in the last command that was given any (the smart
  // paths get none).
  std::array<PF_ParamDef, kNumParams>& records() { return work_; }
  // For the sweeps: the records as the plug-in had written them when it made the call at
  // this position of a command's calls (from 0), kept in records_at_call; -1 keeps none.
  // For commands sent from one thread.
  int keep_records_at_call = -1;
  std::array<PF_ParamDef, kNumParams> records_at_call{};

  // Faults and missing suites.
  void Fail(const Fault& fault) { faults_.push_back(fault); }
  void FailNth(int nth, A_Err error, bool and_later = false) {
    Fault f;
    f.nth = nth;
    f.error = error;
    f.and_later = and_later;
    Fail(f);
  }
  void FailFunction(const std::string& name, A_Err error, PF_ParamIndex index = -1) {
    Fault f;
    f.function = name;
    f.index = index;
    f.error = error;
    Fail(f);
  }
  void ClearFaults() { faults_.clear(); }
  // A suite left out cannot be acquired; a handle that only it disposes is then no breach.
  void LeaveOutSuite(const std::string& name, A_long version) {
    missing_suites_.insert({name, version});
  }
  void RestoreSuites() { missing_suites_.clear(); }

  // The log. A command's calls are those of the callbacks and suite functions; the trace
  // also shows each suite acquisition and release in its place.
  const std::vector<Call>& last_calls() const { return last_calls_; }
  // The lines of the last command's calls.
  std::vector<std::string> LastLines() const;
  // The names of the last command's calls.
  std::vector<std::string> LastNames() const;
  // The parameter indices of the last command's calls to one function, in order.
  std::vector<PF_ParamIndex> LastIndices(const std::string& function) const;
  // Every command and call since the host was made.
  const std::vector<std::string>& trace() const { return trace_; }
  // The trace, then the header and the calls so far of the command whose script is
  // running, if one is: for the end of a run that the watchdog stops, while the command's
  // thread is held in the run (see EndRunawayScripts).
  std::vector<std::string> TraceSoFar();
  // The code of every command sent since the host was made, in order (a lean host keeps
  // none).
  const std::vector<PF_Cmd>& commands_sent() const { return commands_sent_; }
  // Of the last command: the calls the plug-in made into the host (callbacks and suite
  // functions, suite acquisitions and releases included) and the heap allocations
  // noted while the plug-in's own code ran (see NoteAllocation).
  long last_host_calls() const { return last_host_calls_; }
  long last_allocations() const { return last_allocations_; }

  // Breaches of manners, reported when the command that made them ends: each one goes
  // to on_breach (by default kept in breaches).
  std::function<void(const std::string&)> on_breach;
  std::vector<std::string> breaches;

  // Runs the text of a script execution where the instance's companion script is loaded,
  // within script_seconds and the memory bound, as EvaluateScript does (a fresh engine per
  // run) when left empty.
  std::function<bool(const std::string& companion, const std::string& text, std::string* answer,
                     std::string* error, double seconds, bool* timed_out, bool* over_memory)>
      evaluate_script;

  std::vector<std::unique_ptr<Instance>>& instances() { return instances_; }

  // Lookups used by the C callbacks.
  static Host* Current();
  struct Impl;

 private:
  friend struct Impl;
  // Send, for a smart command with the frame it makes or takes (null: the calling
  // thread's frame of the instance).
  PF_Err SendFrame(PF_Cmd cmd, Instance* instance, void* extra, Frame* frame);
  PF_Err PreRenderFrame(Instance& instance, Frame* frame, PF_PreRenderExtra* extra);
  // Keeps one command's calls and counts as the last command's, and in the trace with
  // its suite lines (each after the number of calls it follows).
  void KeepLog(const std::string& header, std::vector<Call>& calls,
               const std::vector<std::pair<size_t, std::string>>& suite_lines, long host_calls,
               long allocations, const std::array<PF_ParamDef, kNumParams>* records);

  std::shared_ptr<Module> module_;
  // The effect_ref of commands sent to no instance: the effect itself.
  int effect_ = 0;
  std::vector<std::unique_ptr<Instance>> instances_;
  // Guards instances_ against a new instance while render threads look one up.
  std::mutex instances_mutex_;
  // Guards out_data, which renders on many threads fill their records from.
  std::mutex out_data_mutex_;
  std::array<PF_ParamDef, kNumParams> work_{};
  std::vector<Fault> faults_;
  std::set<std::pair<std::string, A_long>> missing_suites_;
  std::vector<Call> last_calls_;
  std::vector<std::string> trace_;
  std::vector<PF_Cmd> commands_sent_;
  std::mutex log_mutex_;
  // The command whose thread runs a script now.
  std::atomic<const CommandState*> script_command_{nullptr};
  long last_host_calls_ = 0;
  long last_allocations_ = 0;
};

// Called by an allocation hook in the executable for every heap allocation; counts the
// ones made while the plug-in's own code runs on this thread, not inside a host callback.
void NoteAllocation();

// The plug-in built beside the running executable.
std::string DefaultPluginPath();

// Shortest text that reads back as the same double.
std::string FormatDouble(double value);

}  // namespace standin
