/*
 * Plays the host for an effect plug-in: it loads the module, sends it commands, and answers its
 * callbacks from static tables of suites. Send builds a CommandState, makes it current for the
 * thread, and calls the entry point; the callbacks find that state through State() and the host
 * through g_host, since they carry no pointer to either. Most callbacks ask Fails whether an
 * injected fault applies, do their work, and log a line. After the call, Send checks that handles,
 * undo groups and suites were given back and keeps the log. Load must run before NewInstance,
 * which copies the registered parameters.
 */
#include "Host.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "ScriptEngine.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace standin {

namespace {

// Numbers the plug-in copies made in this process, so that two loads never share a temporary file
// name.
std::atomic<int> g_module_copies{0};
// The static callbacks reach the host through this pointer, which is why the constructor refuses a
// second host.
Host* g_host = nullptr;

// Renders text as one printable line for the log. Bytes outside 0x20 to 0x7e become escapes, so a
// tab reads \x09 and byte 0xE9 reads \xe9.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up compare as large values and print as two hex digits
  // instead of a sign-extended number.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// The table is indexed by the command's value, so the order of the names must follow the PF_Cmd
// numbering, and UNUSED_0 keeps its place for that reason. A value outside the table gives null,
// and Send then prints the number instead.
const char* CommandName(PF_Cmd cmd) {
  static const char* const names[] = {"ABOUT",
                                      "GLOBAL_SETUP",
                                      "UNUSED_0",
                                      "GLOBAL_SETDOWN",
                                      "PARAMS_SETUP",
                                      "SEQUENCE_SETUP",
                                      "SEQUENCE_RESETUP",
                                      "SEQUENCE_FLATTEN",
                                      "SEQUENCE_SETDOWN",
                                      "DO_DIALOG",
                                      "FRAME_SETUP",
                                      "RENDER",
                                      "FRAME_SETDOWN",
                                      "USER_CHANGED_PARAM",
                                      "UPDATE_PARAMS_UI",
                                      "EVENT",
                                      "GET_EXTERNAL_DEPENDENCIES",
                                      "COMPLETELY_GENERAL",
                                      "QUERY_DYNAMIC_FLAGS",
                                      "AUDIO_RENDER",
                                      "AUDIO_SETUP",
                                      "AUDIO_SETDOWN",
                                      "ARBITRARY_CALLBACK",
                                      "SMART_PRE_RENDER",
                                      "SMART_RENDER"};
  if (cmd >= 0 && cmd < PF_Cmd(sizeof names / sizeof names[0])) return names[cmd];
  return nullptr;
}

}  // namespace

// Gives the shortest text that reads back as the same double, independent of locale: 0.1 prints as
// 0.1 and not as a long run of digits. to_chars writes no terminating null, so the end comes from
// result.ptr.
std::string FormatDouble(double value) {
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, result.ptr);
}

// Names the plug-in next to the running executable. The file is not checked here; the Module
// constructor does that.
std::string DefaultPluginPath() {
#ifdef _WIN32
  char exe[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
  const std::filesystem::path dir = std::filesystem::path(std::string(exe, n)).parent_path();
  return (dir / "Notchcraft.aex").string();
#else
  // If the link cannot be read, the directory is empty and the result is a bare file name,
  // relative to the working directory.
  std::error_code ec;
  const std::filesystem::path dir =
      std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  return (dir / "Notchcraft.so").string();
#endif
}

// ---------------------------------------------------------------------------
// Module

Module::Module(const std::string& path) {
  // Each host loads its own copy, so every host starts from the module's initial
  // process-wide values.
  namespace fs = std::filesystem;
  // The overloads that take an error code do not throw, so each failure can be turned into a
  // message that names the plug-in.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw std::runtime_error("plug-in not found: " + path);
#ifdef _WIN32
  const long pid = long(GetCurrentProcessId());
#else
  const long pid = long(getpid());
#endif
  // The process id separates processes that run at once, and the counter separates loads within
  // one: process 4711 first makes standin-4711-0- followed by the plug-in's file name.
  fs::path copy = fs::temp_directory_path(ec) /
                  ("standin-" + std::to_string(pid) + "-" + std::to_string(g_module_copies++) +
                   "-" + fs::path(path).filename().string());
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) throw std::runtime_error("cannot copy plug-in " + path + ": " + ec.message());
  copy_path_ = copy.string();
#ifdef _WIN32
  HMODULE module = LoadLibraryA(copy_path_.c_str());
  if (!module) {
    // A constructor that throws never gets its destructor run, so the copy has to be removed here.
    fs::remove(copy_path_, ec);
    throw std::runtime_error("cannot load plug-in " + path);
  }
  handle_ = module;
  entry = reinterpret_cast<PF_PluginDataEntryFunc>(
      reinterpret_cast<void*>(GetProcAddress(module, "PluginDataEntryFunction")));
  main = reinterpret_cast<PF_EffectMainFunc>(
      reinterpret_cast<void*>(GetProcAddress(module, "EffectMain")));
#else
  // RTLD_NOW makes an unresolved symbol fail at this point and not in the middle of a command.
  // RTLD_LOCAL keeps this copy's symbols from serving libraries loaded later.
  handle_ = dlopen(copy_path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    // The text is copied at once, because a later call in the dl family may overwrite or clear it.
    std::string why = dlerror();
    fs::remove(copy_path_, ec);
    throw std::runtime_error("cannot load plug-in " + path + ": " + why);
  }
  entry = reinterpret_cast<PF_PluginDataEntryFunc>(dlsym(handle_, "PluginDataEntryFunction"));
  main = reinterpret_cast<PF_EffectMainFunc>(dlsym(handle_, "EffectMain"));
#endif
  // Both entry points are required: Register calls the first and Send the second. Unload is called
  // by hand because the destructor does not run after a throw here.
  if (!entry || !main) {
    Unload();
    throw std::runtime_error("not an effect plug-in (entry points missing): " + path);
  }
}

Module::~Module() { Unload(); }

// Closes the library before deleting its file, since Windows refuses to delete a loaded module.
// Clearing both members makes a second call do nothing, which the destructor and the constructor's
// failure path rely on. A failed delete is ignored.
void Module::Unload() {
  if (handle_) {
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
    handle_ = nullptr;
  }
  if (!copy_path_.empty()) {
    std::error_code ec;
    std::filesystem::remove(copy_path_, ec);
    copy_path_.clear();
  }
}

// ---------------------------------------------------------------------------
// World

World::World(A_long width, A_long height, int bits_per_channel) : bits(bits_per_channel) {
  // Four channels per pixel: 4 bytes at 8 bits, 8 at 16 and 16 at 32. A 16-bit world of 100 by 50
  // has rows of 800 bytes and a buffer of 40000. Rows carry no padding, so Copy and SameAs touch
  // nothing but pixels.
  const int bytes_per_pixel = bits == 32 ? 16 : bits == 16 ? 8 : 4;
  def.width = width;
  def.height = height;
  def.rowbytes = width * bytes_per_pixel;
  def.extent_hint = {0, 0, width, height};
  def.world_flags = bits == 32 ? PF_WorldFlag_FLOAT : bits == 16 ? PF_WorldFlag_DEEP : 0;
  pixels.assign(size_t(def.rowbytes) * size_t(height), 0);
  // def.data points into the pixels buffer, so anything that makes pixels reallocate must set it
  // again.
  def.data = pixels.data();
}

// Fills the buffer with a repeatable xorshift sequence, so equal seeds and sizes give equal
// images. The added 1 keeps seed 0 from starting at zero, a state xorshift never leaves; from seed
// 0 the first state is 270369 and the first byte 0x21.
void World::Fill(uint32_t seed) {
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& byte : pixels) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = uint8_t(x);
  }
}

// The depth is compared as well as the bytes, because worlds of different formats can hold the
// same bytes.
bool World::SameAs(const World& other) const {
  return def.width == other.def.width && def.height == other.def.height && bits == other.bits &&
         pixels == other.pixels;
}

// ---------------------------------------------------------------------------
// The state of one command and the callbacks

struct HandleRecord {
  char kind = 0;  // 'E' effect, 'S' stream, 'M' memory
  // Kind letter and running number within the command, such as S2 for its second stream handle.
  std::string name;
  Instance* instance = nullptr;
  PF_ParamIndex index = 0;
  // The script's answer, for memory handles; LockMemHandle hands out a pointer into it.
  std::string text;
  bool live = true;
};

// Everything that lasts for one command. Counters start at zero each time, so call numbers and
// handle names restart with every command and do not depend on what ran before.
struct CommandState {
  PF_Cmd cmd = 0;
  Instance* instance = nullptr;
  // Written by Send before use: zeroing it on every render would cost more than the
  // lean host may add to a frame.
  std::array<PF_ParamDef, kNumParams> work;
  PF_ParamDef* pointers[kNumParams] = {};
  std::vector<Call> calls;
  // Calls so far that went through Fails; a fault given by call number is matched against it.
  int failable = 0;
  // Set by a fault with and_later: from then on each call that goes through Fails returns
  // failing_error until the command ends.
  bool failing_all = false;
  A_Err failing_error = 0;
  // Acquisitions minus releases for each suite name and version; Send reports what is not zero at
  // the end.
  std::map<std::pair<std::string, A_long>, int> suites_held;
  // Handles issued during this command, in order of issue. Send checks them for disposal, and
  // DropHandles needs the order.
  std::vector<HandleRecord*> handles;
  // Last number given out for effect, stream and memory handles, in that order.
  int counters[3] = {0, 0, 0};
  int open_undo = 0;
  // A lean host's render command: its calls are counted but not logged, since formatting
  // the lines would cost a frame more than the plug-in may.
  bool quiet = false;
};

thread_local CommandState* tls_command = nullptr;

// Accounting of the plug-in's own work: whether this thread runs the plug-in's code
// (inside an entry point, outside every host callback), the host calls it has made and
// the allocations noted while its code ran.
thread_local bool tls_in_plugin = false;
// This count and the next run on for the thread's whole life and are never reset; CommandScope
// takes differences.
thread_local long tls_host_calls = 0;
thread_local long tls_plugin_allocations = 0;

// Marks the plug-in's side of an entry-point call.
class PluginSide {
 public:
  // Remembering the earlier flag lets the two side markers nest: the flag goes from true to false
  // for a callback and back to true on return to the plug-in.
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
  // Notes where the running counts stand, so that HostCalls and Allocations give only what was
  // added since. With counts of 40 at the start and 47 now, HostCalls gives 7.
  explicit CommandScope(CommandState& st)
      : host_calls_(tls_host_calls), allocations_(tls_plugin_allocations) {
    tls_command = &st;
  }
  // Resets to null and not to an earlier command, so scopes on one thread must not be nested.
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
// Takes the function's return and argument types apart to build a plain function of the same
// signature, whose address fits the suite table. The HostSide lives until the result is returned,
// so the whole callback counts as the host's work.
template <typename Result, typename... Args, Result (*Function)(Args...)>
struct Callback<Function> {
  static Result Call(Args... args) {
    HostSide side;
    return Function(args...);
  }
};

// Counts only while this thread runs plug-in code. Allocations made inside a callback are left
// out, because HostSide has cleared the flag by then.
void NoteAllocation() {
  if (tls_in_plugin) ++tls_plugin_allocations;
}

struct Host::Impl {
  // Shared by all threads and guarded by HandleMutex; hold that lock while walking or changing it.
  static std::deque<HandleRecord>& AllHandles() {
    static std::deque<HandleRecord> all;
    return all;
  }
  static std::mutex& HandleMutex() {
    static std::mutex m;
    return m;
  }

  // Gives the thread's current command, or one shared fallback state, so callbacks need no null
  // check.
  static CommandState& State() {
    static CommandState outside;  // calls made outside any command
    return tls_command ? *tls_command : outside;
  }

  // Passes a broken rule to on_breach if that is set, and otherwise stores it. log_mutex_ is held
  // during the call, and Lookup calls in with HandleMutex held too, so on_breach must not log,
  // report or look up handles itself. Without a host the message is dropped.
  static void Breach(const std::string& what) {
    Host* host = g_host;
    if (!host) return;
    std::lock_guard<std::mutex> lock(host->log_mutex_);
    if (host->on_breach)
      host->on_breach(what);
    else
      host->breaches.push_back(what);
  }

  // Counts a call that can fail and decides whether it does.
  static bool Fails(const std::string& name, PF_ParamIndex index, A_Err* error) {
    CommandState& st = State();
    // Every call is counted, failing or not, so call numbers stay the same whichever fault is set.
    const int number = ++st.failable;
    if (st.failing_all) {
      *error = st.failing_error;
      return true;
    }
    Host* host = g_host;
    // The first matching fault wins. With nth set, only the call number counts: nth 3 fails the
    // command's third countable call. With nth zero, the function name must match, and the index
    // too unless the fault's index is negative.
    for (Fault& fault : host->faults_) {
      const bool hit = fault.nth ? fault.nth == number
                                 : (!fault.function.empty() && fault.function == name &&
                                    (fault.index < 0 || fault.index == index));
      if (!hit) continue;
      *error = fault.error;
      if (fault.and_later) {
        st.failing_all = true;
        st.failing_error = fault.error;
      }
      // Marks the fault as used so it cannot match again. Erasing waits for Send, since this loop
      // is still walking the list.
      if (!fault.function.empty()) fault.function = "\x01fired";
      return true;
    }
    return false;
  }

  // Adds one line such as "AEGP_DisposeStream(S1) -> 0", with the name of a new handle or a shown
  // text after it. The call number is read from the running count, so a callback must log after
  // its own Fails and before another call is counted.
  static void Log(const std::string& name, const std::string& args, A_Err result,
                  const std::string& out = "", bool failable = true) {
    CommandState& st = State();
    Call call;
    call.name = name;
    call.result = result;
    call.number = failable ? st.failable : 0;
    call.line = name + "(" + args + ") -> " + std::to_string(result);
    if (!out.empty()) call.line += " " + out;
    st.calls.push_back(std::move(call));
  }

  static std::string Ref(PF_ProgPtr ref) {
    Instance* instance = reinterpret_cast<Instance*>(ref);
    return "I" + std::to_string(instance ? instance->id : 0);
  }

  // Compares addresses without reading through ref, so a reference that matches no instance gives
  // null and the caller can refuse it.
  static Instance* InstanceOf(PF_ProgPtr ref) {
    Host* host = g_host;
    for (auto& instance : host->instances_)
      if (reinterpret_cast<PF_ProgPtr>(instance.get()) == ref) return instance.get();
    return nullptr;
  }

  // Creates the record and enters it in the command's list, which is how Send later finds handles
  // that were not given back. The index is the parameter for a stream and 0 for the other kinds.
  static HandleRecord* NewHandle(char kind, Instance* instance, PF_ParamIndex index) {
    CommandState& st = State();
    std::lock_guard<std::mutex> lock(HandleMutex());
    AllHandles().emplace_back();
    HandleRecord* record = &AllHandles().back();
    record->kind = kind;
    const int slot = kind == 'E' ? 0 : kind == 'S' ? 1 : 2;
    record->name = std::string(1, kind) + std::to_string(++st.counters[slot]);
    record->instance = instance;
    record->index = index;
    st.handles.push_back(record);
    return record;
  }

  // The record behind a handle the plug-in passes, or null with a breach.
  static HandleRecord* Lookup(const void* handle, char kind, const char* function, bool dispose) {
    if (!handle) {
      Breach(std::string(function) + " given a null handle");
      return nullptr;
    }
    std::lock_guard<std::mutex> lock(HandleMutex());
    // Newest first: a handle in use is almost always one of the last few issued.
    for (auto it = AllHandles().rbegin(); it != AllHandles().rend(); ++it) {
      HandleRecord& record = *it;
      // An address of the wrong kind leaves the loop and is reported like one that was never
      // issued.
      if (static_cast<const void*>(&record) != handle) continue;
      if (record.kind != kind) break;
      if (!record.live) {
        Breach(std::string(function) + " given " + record.name +
               (dispose ? ", already disposed" : ", which was disposed"));
        return nullptr;
      }
      return &record;
    }
    Breach(std::string(function) + " given a handle the host never issued");
    return nullptr;
  }

  static std::string HandleName(const void* handle) {
    if (!handle) return "null";
    std::lock_guard<std::mutex> lock(HandleMutex());
    for (auto it = AllHandles().rbegin(); it != AllHandles().rend(); ++it)
      if (static_cast<const void*>(&*it) == handle) return it->name;
    return "?";
  }

  // Takes back the records of one command's handles while they are the newest ones.
  static void DropHandles(std::vector<HandleRecord*>& handles) {
    std::lock_guard<std::mutex> lock(HandleMutex());
    std::deque<HandleRecord>& all = AllHandles();
    while (!handles.empty() && !all.empty() && &all.back() == handles.back()) {
      all.pop_back();
      handles.pop_back();
    }
  }

  // ---- registration and record callbacks

  static PF_Err RegisterEffect(PF_PluginDataPtr, const A_u_char* name, const A_u_char* match_name,
                               const A_u_char* category, const A_u_char* entry_point, A_long kind,
                               A_long major, A_long minor, A_long reserved) {
    Host* host = g_host;
    auto text = [](const A_u_char* s) {
      return s ? std::string(reinterpret_cast<const char*>(s)) : std::string("(null)");
    };
    host->registration.calls++;
    host->registration.name = text(name);
    host->registration.match_name = text(match_name);
    host->registration.category = text(category);
    host->registration.entry_point = text(entry_point);
    host->registration.kind = kind;
    host->registration.api_major = major;
    host->registration.api_minor = minor;
    host->registration.reserved = reserved;
    A_Err err = host->registration_result;
    Fails("RegisterEffect", -1, &err);
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "0x%08X, %d, %d, %d", unsigned(kind), int(major),
                  int(minor), int(reserved));
    Log("RegisterEffect",
        Quote(text(name)) + ", " + Quote(text(match_name)) + ", " + Quote(text(category)) + ", " +
            Quote(text(entry_point)) + ", " + numbers,
        err);
    return err;
  }

  static PF_Err AddParam(PF_ProgPtr ref, PF_ParamIndex index, PF_ParamDefPtr def) {
    Host* host = g_host;
    // Parameters count from 1 because 0 is the input layer. Faults are matched against this number
    // and not against the index argument, so index 5 fails the registration that follows four
    // accepted ones.
    const int number = int(host->registered.size()) + 1;
    A_Err err = PF_Err_NONE;
    if (!Fails("add_param", PF_ParamIndex(number), &err) && !def) err = PF_Err_BAD_CALLBACK_PARAM;
    if (err == PF_Err_NONE) {
      // memcpy, not a struct copy, so padding bytes reach the tests as the plug-in left them.
      host->registered.emplace_back();
      std::memcpy(&host->registered.back(), def, sizeof *def);
    }
    Log("add_param",
        Ref(ref) + ", " + std::to_string(index) + ", id=" + std::to_string(def ? def->uu.id : 0),
        err);
    return err;
  }

  static A_char* AnsiStrcpy(A_char* dst, const A_char* src) {
    // Logged as a call that cannot fail, so it takes no number and does not shift the numbers of
    // others.
    Log("ansi.strcpy", Quote(src ? src : ""), 0, "", false);
    return std::strcpy(dst, src);
  }

  // Copies whole frames; the rectangles are logged but do not limit the copy. Width, height and
  // row size must all agree, which also rejects different depths: 100 pixels take 400 bytes at 8
  // bits but 800 at 16.
  static PF_Err Copy(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r,
                     PF_Rect* dst_r) {
    A_Err err = PF_Err_NONE;
    if (!Fails("copy", -1, &err)) {
      if (!src || !dst || !src->data || !dst->data || src->width != dst->width ||
          src->height != dst->height || src->rowbytes != dst->rowbytes) {
        err = PF_Err_BAD_CALLBACK_PARAM;
      } else {
        for (A_long y = 0; y < src->height; ++y)
          std::memcpy(static_cast<uint8_t*>(dst->data) + size_t(y) * size_t(dst->rowbytes),
                      static_cast<const uint8_t*>(src->data) + size_t(y) * size_t(src->rowbytes),
                      size_t(src->rowbytes));
      }
    }
    if (!State().quiet)
      Log("copy",
          Ref(ref) + ", " + WorldName(src) + ", " + WorldName(dst) + ", " +
              (src_r ? "rect" : "null") + ", " + (dst_r ? "rect" : "null"),
          err);
    return err;
  }

  // Recognises a world by its pixel buffer, so a plug-in's own copy of the record is still named.
  // The input or output of any instance matches, not just the current one.
  static std::string WorldName(const PF_EffectWorld* world) {
    if (!world) return "null";
    Host* host = g_host;
    for (auto& instance : host->instances_) {
      if (world->data == instance->input.def.data) return "input";
      if (world->data == instance->output.def.data) return "output";
    }
    return "world";
  }

  // Answers with the rectangle the layer can supply and sets checked_out, without which
  // CheckoutLayerPixels refuses. Only parameter 0, the layer, can be checked out. An instance with
  // custom_checkout returns its prepared answer instead.
  static PF_Err CheckoutLayer(PF_ProgPtr ref, PF_ParamIndex index, A_long checkout_id,
                              const PF_RenderRequest* req, A_long what_time, A_long time_step,
                              A_u_long time_scale, PF_CheckoutResult* result) {
    Instance* instance = InstanceOf(ref);
    A_Err err = PF_Err_NONE;
    if (!Fails("checkout_layer", index, &err)) {
      if (!instance || index != 0 || !result) {
        err = PF_Err_BAD_CALLBACK_PARAM;
      } else if (instance->custom_checkout) {
        *result = instance->checkout;
        instance->checked_out = true;
      } else {
        const PF_LRect bounds = {0, 0, instance->input.def.width, instance->input.def.height};
        // The request is cut down to the layer: asking for (-10, 0, 50, 40) on a 32 by 24 layer
        // gives (0, 0, 32, 24).
        PF_LRect r = req->rect;
        r.left = std::max(r.left, bounds.left);
        r.top = std::max(r.top, bounds.top);
        r.right = std::min(r.right, bounds.right);
        r.bottom = std::min(r.bottom, bounds.bottom);
        result->result_rect = r;
        result->max_result_rect = bounds;
        instance->checked_out = true;
      }
    }
    if (State().quiet) return err;
    char args[200];
    std::snprintf(args, sizeof args, "%s, %d, %d, (%d, %d, %d, %d), %d, %d, %u", Ref(ref).c_str(),
                  int(index), int(checkout_id), int(req->rect.left), int(req->rect.top),
                  int(req->rect.right), int(req->rect.bottom), int(what_time), int(time_step),
                  unsigned(time_scale));
    Log("checkout_layer", args, err);
    return err;
  }

  // Gives the plug-in the instance's own input world and not a copy. It needs an earlier
  // successful CheckoutLayer, and only checkout id 0 is served.
  static PF_Err CheckoutLayerPixels(PF_ProgPtr ref, A_long checkout_id, PF_EffectWorld** pixels) {
    Instance* instance = InstanceOf(ref);
    A_Err err = PF_Err_NONE;
    if (!Fails("checkout_layer_pixels", -1, &err)) {
      if (!instance || checkout_id != 0 || !instance->checked_out || !pixels)
        err = PF_Err_BAD_CALLBACK_PARAM;
      else
        *pixels = &instance->input.def;
    }
    if (!State().quiet)
      Log("checkout_layer_pixels", Ref(ref) + ", " + std::to_string(checkout_id), err);
    return err;
  }

  // The plug-in writes straight into the instance's output world, where the result can be read
  // after the command.
  static PF_Err CheckoutOutput(PF_ProgPtr ref, PF_EffectWorld** output) {
    Instance* instance = InstanceOf(ref);
    A_Err err = PF_Err_NONE;
    if (!Fails("checkout_output", -1, &err)) {
      if (!instance || !output)
        err = PF_Err_BAD_CALLBACK_PARAM;
      else
        *output = &instance->output.def;
    }
    if (!State().quiet) Log("checkout_output", Ref(ref), err);
    return err;
  }

  // ---- the basic suite

  static SPErr AcquireSuite(const char* name, A_long version, const void** suite) {
    Host* host = g_host;
    const std::pair<std::string, A_long> key(name ? name : "", version);
    const void* table = host->missing_suites_.count(key) ? nullptr : SuiteTable(key);
    if (!table) {
      if (suite) *suite = nullptr;
      return kSPSuiteNotFoundError;
    }
    *suite = table;
    State().suites_held[key]++;
    return kSPNoError;
  }

  static SPErr ReleaseSuite(const char* name, A_long version) {
    CommandState& st = State();
    const std::pair<std::string, A_long> key(name ? name : "", version);
    // Looking up an unknown key adds an entry of zero, which does no harm, since Send reports only
    // entries that are not zero.
    if (st.suites_held[key] <= 0) {
      Breach("released suite " + key.first + " " + std::to_string(version) +
             " that was not acquired");
      return kSPSuiteNotFoundError;
    }
    st.suites_held[key]--;
    return kSPNoError;
  }

  static const void* SuiteTable(const std::pair<std::string, A_long>& key);

  // ---- suite functions

  static A_long Sprintf(A_char* buffer, const A_char* format, ...) {
    HostSide side;  // variadic, so not wrapped by Callback
    va_list args;
    va_start(args, format);
    // Writes at most PF_MAX_EFFECT_MSG_LEN characters and a null, so the buffer must have that
    // much room. The returned length is that of the full text and can be larger than what was
    // stored.
    const int n = std::vsnprintf(buffer, PF_MAX_EFFECT_MSG_LEN + 1, format, args);
    va_end(args);
    Log("sprintf", "return_msg, " + Quote(format ? format : ""), n, Quote(buffer), false);
    return n;
  }

  // Copies the interface flags and the value union back into the instance; the record's other
  // fields are ignored. The plug-in is expected to pass the very record it got with the command,
  // and another one is reported but still used.
  static PF_Err UpdateParamUI(PF_ProgPtr ref, PF_ParamIndex index, const PF_ParamDef* def) {
    Instance* instance = InstanceOf(ref);
    A_Err err = PF_Err_NONE;
    if (!Fails("PF_UpdateParamUI", index, &err)) {
      CommandState& st = State();
      if (!instance || index < 1 || index >= kNumParams || !def) {
        err = PF_Err_BAD_CALLBACK_PARAM;
      } else {
        if (def != &st.work[size_t(index)])
          Breach("PF_UpdateParamUI for " + std::to_string(index) +
                 " was not given the host's record of that parameter");
        PF_ParamDef& kept = instance->params[size_t(index)];
        kept.ui_flags = def->ui_flags;
        kept.u = def->u;
      }
    }
    Log("PF_UpdateParamUI", Ref(ref) + ", " + std::to_string(index), err);
    return err;
  }

  // Issues an effect handle for the instance that ref names. The caller must give it back with
  // DisposeEffect before the command ends, or Send reports it.
  static A_Err GetNewEffectForEffect(AEGP_PluginID id, PF_ProgPtr ref, AEGP_EffectRefH* out) {
    Instance* instance = InstanceOf(ref);
    A_Err err = PF_Err_NONE;
    std::string made;
    if (!Fails("AEGP_GetNewEffectForEffect", -1, &err)) {
      if (!instance || !out) {
        err = PF_Err_BAD_CALLBACK_PARAM;
      } else {
        HandleRecord* record = NewHandle('E', instance, 0);
        *out = reinterpret_cast<AEGP_EffectRefH>(record);
        made = record->name;
      }
    }
    Log("AEGP_GetNewEffectForEffect", std::to_string(id) + ", " + Ref(ref), err, made);
    return err;
  }

  // Issues a stream handle for one parameter of the effect's instance. Index 0, the layer, is
  // refused. The stream has a record of its own, so it stays usable after the effect handle is
  // disposed.
  static A_Err GetNewEffectStreamByIndex(AEGP_PluginID id, AEGP_EffectRefH effect,
                                         PF_ParamIndex index, AEGP_StreamRefH* out) {
    A_Err err = PF_Err_NONE;
    std::string made;
    const std::string args =
        std::to_string(id) + ", " + HandleName(effect) + ", " + std::to_string(index);
    if (!Fails("AEGP_GetNewEffectStreamByIndex", index, &err)) {
      HandleRecord* record = Lookup(effect, 'E', "AEGP_GetNewEffectStreamByIndex", false);
      if (!record || index < 1 || index >= kNumParams || !out) {
        err = PF_Err_BAD_CALLBACK_PARAM;
      } else {
        HandleRecord* stream = NewHandle('S', record->instance, index);
        *out = reinterpret_cast<AEGP_StreamRefH>(stream);
        made = stream->name;
      }
    }
    Log("AEGP_GetNewEffectStreamByIndex", args, err, made);
    return err;
  }

  // Sets a colour parameter through its stream and notes the write in the open undo group.
  // Parameters of other types are refused.
  static A_Err SetStreamValue(AEGP_PluginID id, AEGP_StreamRefH stream, AEGP_StreamValue2* value) {
    A_Err err = PF_Err_NONE;
    std::string args = std::to_string(id) + ", " + HandleName(stream);
    if (value) {
      const AEGP_ColorVal& c = value->val.color;
      args += ", {" + HandleName(value->streamH) + ", " + FormatDouble(c.alphaF) + ", " +
              FormatDouble(c.redF) + ", " + FormatDouble(c.greenF) + ", " + FormatDouble(c.blueF) +
              "}";
    }
    // The lookup comes before Fails because a fault may be limited to one parameter, and the index
    // is known only from the record.
    HandleRecord* record = Lookup(stream, 'S', "AEGP_SetStreamValue", false);
    if (!Fails("AEGP_SetStreamValue", record ? record->index : -1, &err)) {
      if (!record || !value) {
        err = PF_Err_BAD_CALLBACK_PARAM;
      } else {
        if (value->streamH != stream)
          Breach("AEGP_SetStreamValue value record names another stream");
        Instance* instance = record->instance;
        PF_ParamDef& def = instance->params[size_t(record->index)];
        if (def.param_type != PF_Param_COLOR) {
          err = PF_Err_BAD_CALLBACK_PARAM;
        } else {
          const AEGP_ColorVal& c = value->val.color;
          // Clamps to 0..1 and rounds to a byte: 0.5 becomes 127.5 and so 128, and 1.2 becomes
          // 255.
          auto channel = [](double v) {
            return A_u_char(std::lround(std::min(1.0, std::max(0.0, v)) * 255.0));
          };
          def.u.cd.value = {channel(c.alphaF), channel(c.redF), channel(c.greenF),
                            channel(c.blueF)};
          // The unrounded colour is kept beside the parameter, which now holds only eight bits per
          // channel.
          instance->stream_colors[record->index] = c;
          // If the newest group is already closed, the colour still changes but no undo group
          // lists it.
          if (!instance->undo.empty() && !instance->undo.back().closed)
            instance->undo.back().writes.push_back({record->index, c});
        }
      }
    }
    Log("AEGP_SetStreamValue", args, err);
    return err;
  }

  // Shared by streams, effects and memory. Lookup and Fails both run, so a bad handle is reported
  // and the call is counted whatever the outcome. Disposal only clears live; the record remains,
  // so a second disposal can be recognised.
  static A_Err DisposeHandle(const char* function, char kind, const void* handle) {
    A_Err err = PF_Err_NONE;
    const std::string name = HandleName(handle);
    HandleRecord* record = Lookup(handle, kind, function, true);
    // The plug-in has given the handle back even when the host reports an error.
    if (record) record->live = false;
    if (!Fails(function, record ? record->index : -1, &err) && !record)
      err = PF_Err_BAD_CALLBACK_PARAM;
    Log(function, name, err);
    return err;
  }

  static A_Err DisposeStream(AEGP_StreamRefH stream) {
    return DisposeHandle("AEGP_DisposeStream", 'S', stream);
  }

  static A_Err DisposeEffect(AEGP_EffectRefH effect) {
    return DisposeHandle("AEGP_DisposeEffect", 'E', effect);
  }

  // Marks one parameter as hidden or shown on the instance. Other flags are refused, and undoable
  // is only logged.
  static A_Err SetDynamicStreamFlag(AEGP_StreamRefH stream, AEGP_DynStreamFlags flag,
                                    A_Boolean undoable, A_Boolean set) {
    A_Err err = PF_Err_NONE;
    HandleRecord* record = Lookup(stream, 'S', "AEGP_SetDynamicStreamFlag", false);
    const std::string args =
        HandleName(stream) + ", " +
        (flag == AEGP_DynStreamFlag_HIDDEN ? std::string("HIDDEN") : std::to_string(flag)) + ", " +
        std::to_string(int(undoable)) + ", " + std::to_string(int(set));
    if (!Fails("AEGP_SetDynamicStreamFlag", record ? record->index : -1, &err)) {
      if (!record || flag != AEGP_DynStreamFlag_HIDDEN)
        err = PF_Err_BAD_CALLBACK_PARAM;
      else
        record->instance->hidden[size_t(record->index)] = set != 0;
    }
    Log("AEGP_SetDynamicStreamFlag", args, err);
    return err;
  }

  // Adds a group to the instance and counts it as open in the command. A start that fails opens
  // nothing, so the plug-in must not end it; doing so is a breach.
  static A_Err StartUndoGroup(const A_char* name) {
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
    Log("AEGP_StartUndoGroup", Quote(name ? name : ""), err);
    return err;
  }

  static A_Err EndUndoGroup() {
    A_Err err = PF_Err_NONE;
    CommandState& st = State();
    if (st.open_undo <= 0) {
      Breach("AEGP_EndUndoGroup without an open undo group");
    } else {
      // The group is closed before Fails is asked, so an end that returns an error still counts
      // and Send does not report the group as left open.
      st.open_undo--;
      if (st.instance && !st.instance->undo.empty()) st.instance->undo.back().closed = true;
    }
    Fails("AEGP_EndUndoGroup", -1, &err);
    Log("AEGP_EndUndoGroup", "", err);
    return err;
  }

  // Runs the script against the instance's companion script and returns the answer as a memory
  // handle, which the plug-in must free. An evaluation failure shows only as an error code,
  // because the error text is dropped. The error_string argument has to be null, and it is never
  // written.
  static A_Err ExecuteScript(AEGP_PluginID id, const A_char* script, A_Boolean platform_encoding,
                             AEGP_MemHandle* result, AEGP_MemHandle* error_string) {
    A_Err err = PF_Err_NONE;
    CommandState& st = State();
    std::string made;
    if (error_string) Breach("AEGP_ExecuteScript given an error-text handle");
    if (!Fails("AEGP_ExecuteScript", -1, &err)) {
      std::string answer, error;
      const std::string companion = st.instance ? st.instance->script : std::string();
      if (!script || !result) {
        err = PF_Err_BAD_CALLBACK_PARAM;
      } else if (!EvaluateScript(companion, script, &answer, &error)) {
        err = PF_Err_INTERNAL_STRUCT_DAMAGED;
      } else {
        HandleRecord* record = NewHandle('M', st.instance, 0);
        record->text = answer;
        *result = reinterpret_cast<AEGP_MemHandle>(record);
        made = record->name;
      }
    }
    Log("AEGP_ExecuteScript",
        std::to_string(id) + ", " + Quote(script ? script : "") + ", " +
            std::to_string(int(platform_encoding)),
        err, made);
    return err;
  }

  // Gives a pointer into the record's own text, so no unlock is needed to keep it alive. It stays
  // valid until the record itself is removed. The log shows at most 64 characters of the text.
  static A_Err LockMemHandle(AEGP_MemHandle mem, void** ptr) {
    A_Err err = PF_Err_NONE;
    std::string shown;
    HandleRecord* record = Lookup(mem, 'M', "AEGP_LockMemHandle", false);
    if (!Fails("AEGP_LockMemHandle", -1, &err)) {
      if (!record || !ptr) {
        err = PF_Err_BAD_CALLBACK_PARAM;
      } else {
        *ptr = &record->text[0];
        shown = Quote(record->text.size() > 64 ? record->text.substr(0, 64) + "..." : record->text);
      }
    } else if (record && ptr) {
      // A failed lock may still have set the pointer: an answer read after it shows.
      *ptr = &record->text[0];
    }
    Log("AEGP_LockMemHandle", HandleName(mem), err, shown);
    return err;
  }

  static A_Err FreeMemHandle(AEGP_MemHandle mem) {
    return DisposeHandle("AEGP_FreeMemHandle", 'M', mem);
  }
};

namespace {

using H = Host::Impl;
// These tables are filled by position, so each list must follow the member order of its struct.
// They have static lifetime, so a pointer the plug-in keeps remains good in later commands.
SPBasicSuite g_basic_suite = {&Callback<&H::AcquireSuite>::Call, &Callback<&H::ReleaseSuite>::Call};
PF_UtilCallbacks g_utils = {&Callback<&H::Copy>::Call, {&Callback<&H::AnsiStrcpy>::Call}};
PF_PreRenderCallbacks g_pre_render_cb = {&Callback<&H::CheckoutLayer>::Call};
PF_SmartRenderCallbacks g_smart_render_cb = {&Callback<&H::CheckoutLayerPixels>::Call,
                                             &Callback<&H::CheckoutOutput>::Call};

// Entered without the Callback wrapper, which cannot match a variadic function; Sprintf makes its
// own HostSide.
PF_ANSICallbacksSuite1 g_ansi = {&H::Sprintf};
PF_ParamUtilsSuite3 g_param_utils = {&Callback<&H::UpdateParamUI>::Call};
AEGP_UtilitySuite3 g_utility3 = {&Callback<&H::StartUndoGroup>::Call,
                                 &Callback<&H::EndUndoGroup>::Call};
AEGP_UtilitySuite5 g_utility5 = {&Callback<&H::ExecuteScript>::Call};
AEGP_MemorySuite1 g_memory = {&Callback<&H::LockMemHandle>::Call,
                              &Callback<&H::FreeMemHandle>::Call};
AEGP_PFInterfaceSuite1 g_pf_interface = {&Callback<&H::GetNewEffectForEffect>::Call};
AEGP_StreamSuite2 g_stream2 = {&Callback<&H::GetNewEffectStreamByIndex>::Call,
                               &Callback<&H::SetStreamValue>::Call};
AEGP_StreamSuite4 g_stream4 = {&Callback<&H::DisposeStream>::Call};
AEGP_DynamicStreamSuite2 g_dynamic_stream = {&Callback<&H::SetDynamicStreamFlag>::Call};
AEGP_EffectSuite3 g_effect3 = {&Callback<&H::DisposeEffect>::Call};

}  // namespace

// Maps an exact name and version to its table, or gives null. Versions are separate entries with
// different functions: stream version 2 makes and sets streams, while version 4 disposes of them,
// so a plug-in needs both. The definition stands below the tables it points to.
const void* Host::Impl::SuiteTable(const std::pair<std::string, A_long>& key) {
  static const std::map<std::pair<std::string, A_long>, const void*> tables = {
      {{kPFANSISuite, kPFANSISuiteVersion1}, &g_ansi},
      {{kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3}, &g_param_utils},
      {{kAEGPUtilitySuite, kAEGPUtilitySuiteVersion3}, &g_utility3},
      {{kAEGPUtilitySuite, kAEGPUtilitySuiteVersion5}, &g_utility5},
      {{kAEGPMemorySuite, kAEGPMemorySuiteVersion1}, &g_memory},
      {{kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1}, &g_pf_interface},
      {{kAEGPStreamSuite, kAEGPStreamSuiteVersion2}, &g_stream2},
      {{kAEGPStreamSuite, kAEGPStreamSuiteVersion4}, &g_stream4},
      {{kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion2}, &g_dynamic_stream},
      {{kAEGPEffectSuite, kAEGPEffectSuiteVersion3}, &g_effect3},
  };
  auto found = tables.find(key);
  return found == tables.end() ? nullptr : found->second;
}

// ---------------------------------------------------------------------------
// Host

Host::Host(const std::string& plugin_path) : Host(std::make_shared<Module>(plugin_path)) {}

// A shared module lets several hosts in turn use one loaded copy, whose process-wide values then
// carry over from one to the next. The constructor that takes a path loads a fresh copy.
Host::Host(std::shared_ptr<Module> module) : module_(std::move(module)) {
  if (g_host) throw std::logic_error("one stand-in host at a time");
  g_host = this;
}

Host::~Host() {
  if (g_host != this) return;
  // Cleared first, so that a breach reported from here on finds no host and is dropped.
  g_host = nullptr;
  // Handles die with the host that issued them; kept, they would slow every later lookup.
  std::lock_guard<std::mutex> lock(Impl::HandleMutex());
  Impl::AllHandles().clear();
}

Host* Host::Current() { return g_host; }

// Runs one command from start to end: prepares the parameter records, calls the plug-in, takes
// over changed values, checks that everything was given back, and keeps the log. The instance may
// be null for commands that concern the whole plug-in. The return value is the plug-in's own;
// breaches are reported separately and do not change it.
PF_Err Host::Send(PF_Cmd cmd, Instance* instance, void* extra) {
  CommandState st;
  st.cmd = cmd;
  st.instance = instance;
  // A lean host hands the render paths, which read no parameter but the layer, one blank
  // record in place of every other: no copy of the 115 records per frame.
  const bool render =
      cmd == PF_Cmd_RENDER || cmd == PF_Cmd_SMART_PRE_RENDER || cmd == PF_Cmd_SMART_RENDER;
  // Without copies, only work[0] is filled. The other work records hold no usable values then, and
  // the pointers below lead to the blank record instead.
  const bool copy_records = !(lean && render);
  st.quiet = !copy_records;
  static PF_ParamDef blank = {};
  if (!copy_records)
    st.work[0] = {};
  else if (instance)
    st.work = instance->params;
  else
    st.work = {};
  if (instance) {
    // Cleared so that any change flag found after the call was set by the plug-in during this
    // command.
    if (copy_records)
      for (int i = 1; i < kNumParams; ++i) st.work[size_t(i)].uu.change_flags = 0;
    // Parameter 0 always shows the instance's current input world, whatever its stored record
    // holds.
    st.work[0].param_type = PF_Param_LAYER;
    st.work[0].u.ld = instance->input.def;
  }
  for (int i = 0; i < kNumParams; ++i)
    st.pointers[i] = copy_records || i == 0 ? &st.work[size_t(i)] : &blank;

  PF_InData in_data = {};
  in_data.inter.add_param = &Callback<&Impl::AddParam>::Call;
  in_data.utils = &g_utils;
  // The reference is the instance's address, which InstanceOf searches for; commands without an
  // instance pass null.
  in_data.effect_ref = reinterpret_cast<PF_ProgPtr>(instance);
  in_data.appl_id = appl_id;
  in_data.width = instance ? instance->width : 0;
  in_data.height = instance ? instance->input.def.height : 0;
  in_data.current_time = current_time;
  in_data.time_step = time_step;
  in_data.time_scale = time_scale;
  in_data.pica_basicP = null_basic_suite ? nullptr : &g_basic_suite;

  // Builds the heading for the trace and for breach messages, such as "== PF_Cmd_RENDER I1".
  auto header = [&] {
    std::string text = "== PF_Cmd_";
    const char* name = CommandName(cmd);
    text += name ? name : std::to_string(A_u_long(cmd));
    if (instance) text += " I" + std::to_string(instance->id);
    if (cmd == PF_Cmd_USER_CHANGED_PARAM && extra)
      text += " param_index=" +
              std::to_string(static_cast<PF_UserChangedParamExtra*>(extra)->param_index);
    return text;
  };

  PF_LayerDef* output = instance ? &instance->output.def : nullptr;
  PF_Err result;
  long host_calls, allocations;
  {
    // The scope is made before the side marker, so the marker is undone first. The counts are read
    // inside the block, before any host work below could add to them.
    CommandScope scope(st);
    PluginSide side;
    result = module_->main(cmd, &in_data, &out_data, st.pointers, output, extra);
    host_calls = scope.HostCalls();
    allocations = scope.Allocations();
  }

  // Only the value of a parameter flagged as changed is taken over; edits without the flag are
  // lost with the work records. This happens whatever the plug-in returned.
  if (instance && cmd == PF_Cmd_USER_CHANGED_PARAM) {
    for (int i = 1; i < kNumParams; ++i)
      if (st.work[size_t(i)].uu.change_flags & PF_ChangeFlag_CHANGED_VALUE)
        instance->params[size_t(i)].u = st.work[size_t(i)].u;
  }

  // Manners: every handle given back, every undo group closed, every suite released.
  std::vector<std::string> found;
  for (HandleRecord* record : st.handles) {
    // Marking the handle dead after reporting it makes its use in a later command a breach as
    // well.
    if (record->live) {
      found.push_back(record->name + " (" +
                      std::string(record->kind == 'M'   ? "memory"
                                  : record->kind == 'S' ? "stream"
                                                        : "effect") +
                      " handle) was not disposed");
      record->live = false;
    }
  }
  if (st.open_undo > 0) {
    found.push_back("an undo group was left open");
    if (instance && !instance->undo.empty()) instance->undo.back().closed = true;
  }
  for (auto& held : st.suites_held)
    if (held.second != 0)
      found.push_back("suite " + held.first.first + " " + std::to_string(held.first.second) +
                      " was not released");
  // A call-number fault ends with this command even if too few calls were made to reach it. A
  // fault given by function name stays until it has fired, so it can wait for a later command.
  for (auto& fault : faults_)
    if (fault.nth) fault.nth = -1;  // a call-number fault covers one command
  faults_.erase(
      std::remove_if(faults_.begin(), faults_.end(),
                     [](const Fault& f) { return f.nth == -1 || f.function == "\x01fired"; }),
      faults_.end());

  // A lean host keeps no trace, and takes back the records of this command's handles,
  // all disposed by now, so that a long run neither grows nor slows down.
  if (lean) Impl::DropHandles(st.handles);
  // Runs before the breaches are reported, so a handler that stops the run leaves this command's
  // log in place. The call list is moved out of st here.
  KeepLog(header(), st.calls, host_calls, allocations, copy_records ? &st.work : nullptr);
  for (const std::string& breach : found) Impl::Breach(header() + ": " + breach);
  return result;
}

// Replaces the results of the previous command and, unless the host is lean, appends to the trace.
// With null records, work_ keeps what an earlier command left there.
void Host::KeepLog(const std::string& header, std::vector<Call>& calls, long host_calls,
                   long allocations, const std::array<PF_ParamDef, kNumParams>* records) {
  std::lock_guard<std::mutex> lock(log_mutex_);
  if (!lean) {
    trace_.push_back(header);
    for (const Call& call : calls) trace_.push_back(call.line);
  }
  last_calls_ = std::move(calls);
  if (records) work_ = *records;
  last_host_calls_ = host_calls;
  last_allocations_ = allocations;
}

// Calls the registration entry point, which answers through RegisterEffect. No instance or
// parameter records are involved, and the checks for returned handles and suites in Send are not
// made.
PF_Err Host::Register() {
  CommandState st;
  PF_Err result;
  long host_calls, allocations;
  {
    CommandScope scope(st);
    PluginSide side;
    result = module_->entry(this, &Callback<&Impl::RegisterEffect>::Call, &g_basic_suite,
                            "Stand-in Host", "1.0");
    host_calls = scope.HostCalls();
    allocations = scope.Allocations();
  }
  KeepLog("== PluginDataEntryFunction", st.calls, host_calls, allocations, nullptr);
  return result;
}

PF_Err Host::About(Instance* instance) { return Send(PF_Cmd_ABOUT, instance, nullptr); }

PF_Err Host::GlobalSetup() { return Send(PF_Cmd_GLOBAL_SETUP, nullptr, nullptr); }

PF_Err Host::ParamsSetup() {
  // Cleared first, so that a repeated setup replaces the list instead of extending it and AddParam
  // numbers from 1 again.
  registered.clear();
  return Send(PF_Cmd_PARAMS_SETUP, nullptr, nullptr);
}

// Runs the three start-up steps in the order the plug-in expects. Their results are not passed on;
// call the steps one by one to see them.
void Host::Load() {
  Register();
  GlobalSetup();
  ParamsSetup();
}

// Makes an instance with a patterned input and a zeroed output of the same size. Each instance is
// allocated separately, so the returned reference stays good when the list grows.
Instance& Host::NewInstance(A_long width, A_long height, int bits_per_channel) {
  auto instance = std::make_unique<Instance>();
  instance->id = int(instances_.size()) + 1;
  instance->width = width;
  instance->input = World(width, height, bits_per_channel);
  instance->output = World(width, height, bits_per_channel);
  // Seeding by id gives each instance a repeatable image of its own.
  instance->input.Fill(uint32_t(instance->id));
  // Shifted by one because slot 0 is the layer: the first registered parameter becomes params[1].
  // Registrations beyond the last slot are left out.
  for (size_t i = 0; i < registered.size() && i + 1 < size_t(kNumParams); ++i)
    instance->params[i + 1] = registered[i];
  instance->params[0].param_type = PF_Param_LAYER;
  instances_.push_back(std::move(instance));
  return *instances_.back();
}

PF_Err Host::SequenceSetup(Instance& instance) {
  return Send(PF_Cmd_SEQUENCE_SETUP, &instance, nullptr);
}

PF_Err Host::UpdateParamsUI(Instance& instance) {
  return Send(PF_Cmd_UPDATE_PARAMS_UI, &instance, nullptr);
}

PF_Err Host::UserChangedParam(Instance& instance, PF_ParamIndex index) {
  // Lives on this stack frame, which is enough because Send returns only after the plug-in is done
  // with it.
  PF_UserChangedParamExtra extra = {index};
  return Send(PF_Cmd_USER_CHANGED_PARAM, &instance, &extra);
}

PF_Err Host::Render(Instance& instance) { return Send(PF_Cmd_RENDER, &instance, nullptr); }

// Runs the host's copy callback from input to output without entering the plug-in. It has a
// command state of its own, so faults apply and the call is counted, but the log goes away with it
// and the last command's results are untouched.
PF_Err Host::CopyFrame(Instance& instance) {
  CommandState st;
  st.instance = &instance;
  st.quiet = lean;
  CommandScope scope(st);
  return g_utils.copy(reinterpret_cast<PF_ProgPtr>(&instance), &instance.input.def,
                      &instance.output.def, nullptr, nullptr);
}

// Asks for the full frame by default. A caller that wants to control the request or read the
// output passes its own extra, which is sent as it is except that a null callback table is filled
// in.
PF_Err Host::SmartPreRender(Instance& instance, PF_PreRenderExtra* extra) {
  PF_PreRenderInput input = {};
  input.output_request.rect = {0, 0, instance.input.def.width, instance.input.def.height};
  input.bitdepth = A_short(instance.input.bits);
  PF_PreRenderOutput output = {};
  PF_PreRenderExtra own = {&input, &output, &g_pre_render_cb};
  if (extra && !extra->cb) extra->cb = &g_pre_render_cb;
  return Send(PF_Cmd_SMART_PRE_RENDER, &instance, extra ? extra : &own);
}

// CheckoutLayerPixels succeeds only after a layer checkout, so SmartPreRender normally has to be
// sent first.
PF_Err Host::SmartRender(Instance& instance) {
  PF_SmartRenderExtra extra = {&g_smart_render_cb};
  return Send(PF_Cmd_SMART_RENDER, &instance, &extra);
}

std::vector<std::string> Host::LastLines() const {
  std::vector<std::string> lines;
  for (const Call& call : last_calls_) lines.push_back(call.line);
  return lines;
}

std::vector<std::string> Host::LastNames() const {
  std::vector<std::string> names;
  for (const Call& call : last_calls_) names.push_back(call.name);
  return names;
}

// Recovers parameter indices from the log text, in call order and including calls that failed. It
// suits only functions whose line ends its arguments with the index.
std::vector<PF_ParamIndex> Host::LastIndices(const std::string& function) const {
  std::vector<PF_ParamIndex> indices;
  for (const Call& call : last_calls_) {
    if (call.name != function) continue;
    // The parameter index is the last argument for PF_UpdateParamUI and stream gets.
    const size_t close = call.line.find(") -> ");
    // Searching back from the closing bracket finds the last comma: in "PF_UpdateParamUI(I1, 7) ->
    // 0" the text between them is 7.
    const size_t comma = call.line.rfind(", ", close);
    indices.push_back(PF_ParamIndex(std::stol(call.line.substr(comma + 2, close - comma - 2))));
  }
  return indices;
}

}  // namespace standin
