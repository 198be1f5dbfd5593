// Loading the plug-in module from a private copy, and finding the one built beside us.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "Host.h"
#include "RegularFile.h"

#ifdef _WIN32
#include <windows.h>

#include <random>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace standin {

namespace {

#ifdef _WIN32
std::string LastError() { return std::system_category().message(int(GetLastError())); }
constexpr size_t kLongestPath = MAX_PATH;
#else
std::string LastError() { return std::strerror(errno); }
constexpr size_t kLongestPath = PATH_MAX;
#endif

// The copies that exist, as a signal handler or the script watchdog can remove them:
// fixed storage read without allocating, written only while the signals are held back.
// A copy made when every record is taken still goes with its module, only not then.
struct CopyRecord {
  std::atomic<bool> taken{false};
  std::atomic<bool> has_dir{false}, has_file{false};
  // Windows removes no loaded module: whoever takes the handle from here frees it.
  std::atomic<void*> loaded{nullptr};
  char dir[kLongestPath];
  char file[kLongestPath];
};
CopyRecord g_copy_records[8];

bool Fits(const std::string& path) { return path.size() < kLongestPath; }

// The program's name and what it is doing, for a crash's line.
const char* g_program = "";
char g_activity[256];
std::atomic<bool> g_has_activity{false};

// Writes text to standard error as a crash handler may: no allocation, no locks.
void WriteText(const char* text) {
  size_t size = strlen(text);
#ifdef _WIN32
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, DWORD(size), &written, nullptr);
#else
  while (size > 0) {
    const ssize_t n = write(STDERR_FILENO, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= size_t(n);
  }
#endif
}

// The line of an end nobody chose: "PROGRAM: HOW while ACTIVITY".
void WriteEndLine(const char* how, const char* what = "") {
  WriteText(g_program);
  WriteText(": ");
  WriteText(how);
  WriteText(what);
  if (g_has_activity.load()) {
    WriteText(" while ");
    WriteText(g_activity);
  }
  WriteText("\n");
}

#ifdef _WIN32
// No signals to hold back.
struct SignalsHeld {
  SignalsHeld() {}
};

// An exception nothing handled: the line, the copies removed (the module freed first),
// and the process ended with the exception's code, as Windows ends a crashed program.
// Not unwound: the frames may lie in the module just freed.
LONG WINAPI ReportCrashAndEnd(EXCEPTION_POINTERS* exception) {
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  char what[32];
  static const char digits[] = "0123456789ABCDEF";
  std::memcpy(what, "exception 0x", 12);
  for (int i = 0; i < 8; ++i) what[12 + i] = digits[(code >> (28 - 4 * i)) & 0xF];
  what[20] = '\0';
  WriteEndLine("crashed with ", what);
  RemoveModuleCopiesNow();
  TerminateProcess(GetCurrentProcess(), UINT(code));
  return EXCEPTION_CONTINUE_SEARCH;
}
#else
// The signals that end a process by default, crashes apart: each ends the command line
// with its copies removed, as the real-time signals do (see CleanupSignals). SIGKILL and
// SIGSTOP cannot be caught; SIGXFSZ the program ignores instead, so that a write past the
// file-size limit fails (EFBIG) and is reported as any failed write is.
constexpr int kNamedCleanupSignals[] = {
    SIGINT,    SIGTERM, SIGHUP,  SIGPIPE,   SIGQUIT, SIGUSR1,
    SIGUSR2,   SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

const sigset_t& CleanupSignals() {
  static const sigset_t signals = [] {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kNamedCleanupSignals) sigaddset(&set, signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set, signal);
    return set;
  }();
  return signals;
}

// A crash also says what the command line was doing.
struct CrashSignal {
  int signal;
  const char* name;
};
constexpr CrashSignal kCrashSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGILL, "SIGILL"},   {SIGFPE, "SIGFPE"},
    {SIGABRT, "SIGABRT"}, {SIGSYS, "SIGSYS"}, {SIGTRAP, "SIGTRAP"},
};

#ifndef NOTCHCRAFT_SANITIZED
// Where the crash handler runs: a stack overflow leaves none of the thread's own.
alignas(16) char g_signal_stack[1 << 16];
#endif

// Holds the signals the host handles back on this thread for the scope's life, so a copy
// and its record change together.
class SignalsHeld {
 public:
  SignalsHeld() { pthread_sigmask(SIG_BLOCK, &CleanupSignals(), &old_); }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

extern "C" void RemoveCopiesAndEnd(int signal) {
  const int saved = errno;
  RemoveModuleCopiesNow();
  errno = saved;
  // The handler was reset to the default on entry; the signal, held until we return,
  // then ends the process as it would have.
  raise(signal);
}

extern "C" void ReportCrashAndEnd(int signal) {
  const char* name = "a signal";
  for (const CrashSignal& crash : kCrashSignals)
    if (crash.signal == signal) name = crash.name;
  WriteEndLine("crashed with ", name);
  // A fault raised again on return is the crash itself, as a debugger or a core shows it.
  RemoveCopiesAndEnd(signal);
}

void Handle(int signal, void (*handler)(int)) {
  struct sigaction action = {};
  // A signal ignored when the process started (a background job's SIGINT) stays so.
  if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) return;
  action = {};
  action.sa_handler = handler;
  action.sa_mask = CleanupSignals();
  action.sa_flags = SA_RESETHAND | SA_ONSTACK;
  sigaction(signal, &action, nullptr);
}
#endif

// The directory the host makes its copies in: TMPDIR (or the system's own on Windows).
std::string TempDirectory() {
#ifdef _WIN32
  char path[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof path, path);
  if (n == 0 || n > sizeof path)
    throw std::runtime_error("cannot find the temporary directory: " + LastError());
  std::string temp(path, n);
  while (temp.size() > 1 && (temp.back() == '\\' || temp.back() == '/')) temp.pop_back();
  return temp;
#else
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir && *tmpdir ? tmpdir : "/tmp";
#endif
}

// A module larger than any plug-in is refused before it is copied, or as soon as reading
// it goes past that (a file of /proc reports no size, and reads on).
constexpr std::uintmax_t kLargestModule = std::uintmax_t(256) << 20;

[[noreturn]] void TooLarge(const std::string& path) {
  throw std::runtime_error("plug-in " + path + " is larger than 256 MiB");
}

// Refuses the module opened at path, as a clear error, where it cannot be copied.
void CheckModule(const RegularFile& module, const std::string& path) {
  switch (module.status()) {
    case FileRead::kRead:
      return;
    case FileRead::kCannotRead:
      if (module.missing()) throw std::runtime_error("plug-in not found: " + path);
      throw std::runtime_error("cannot read plug-in " + path + ": " + LastError());
    case FileRead::kNotRegular:
      throw std::runtime_error("plug-in " + path + " is not a regular file");
    case FileRead::kTooLarge:
      TooLarge(path);
  }
}

// Copies module, opened at the path from, to a new file at to (see CopyToNewFile).
void CopyModule(RegularFile& module, const std::string& from, const std::string& to) {
  auto failed = [&](const std::string& why) {
    throw std::runtime_error("cannot copy plug-in " + from + " to " + to + ": " + why);
  };
#ifdef _WIN32
  HANDLE out = CreateFileA(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  if (out == INVALID_HANDLE_VALUE) failed(LastError());
  auto write = [&](const char* data, size_t size) {
    DWORD written = 0;
    return WriteFile(out, data, DWORD(size), &written, nullptr) && written == size;
  };
  auto close = [&]() { return CloseHandle(out) != 0; };
  auto remove = [&]() { DeleteFileA(to.c_str()); };
#else
  // Never through a link, and never over a file that is there already.
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (out < 0) failed(LastError());
  auto write = [&](const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(out, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= size_t(n);
    }
    return true;
  };
  auto close = [&]() { return ::close(out) == 0; };
  auto remove = [&]() { unlink(to.c_str()); };
#endif
  std::vector<char> chunk(1 << 16);
  std::string why;
  while (why.empty()) {
    const long long got = module.Read(chunk.data(), chunk.size());
    if (got == 0) break;
    if (got < 0 || !write(chunk.data(), size_t(got))) why = LastError();
  }
  if (!close() && why.empty()) why = LastError();
  if (!why.empty()) {
    remove();
    if (module.status() == FileRead::kTooLarge) TooLarge(from);
    failed(why);
  }
}

}  // namespace

// A directory of the host's own under the temp directory, and the module's copy in it.
// The directory is made new (mode 0700 where there are modes) under a name nobody can
// guess, and the copy is created in it as a new file, so nothing planted beforehand is
// ever written through. Both go with this object, and on the command line's signals.
struct Module::PrivateCopy {
  PrivateCopy() {
    const std::string temp = TempDirectory();
    auto refused = [&](const std::string& why) {
      throw std::runtime_error("cannot make a private directory for the plug-in's copy in " + temp +
                               ": " + why);
    };
#ifdef _WIN32
    std::random_device random;
    for (int attempt = 0; attempt < 100 && dir.empty(); ++attempt) {
      const unsigned long long name = (unsigned long long)(random()) << 32 | random();
      char text[32];
      std::snprintf(text, sizeof text, "notchcraft-host-%016llx", name);
      const std::string candidate = temp + "\\" + text;
      if (CreateDirectoryA(candidate.c_str(), nullptr))
        dir = candidate;
      else if (GetLastError() != ERROR_ALREADY_EXISTS)
        refused(LastError());
    }
    if (dir.empty()) refused("every name tried was taken");
    SignalsHeld held;
#else
    const std::string pattern = temp + "/notchcraft-host-XXXXXX";
    std::vector<char> name(pattern.c_str(), pattern.c_str() + pattern.size() + 1);
    SignalsHeld held;
    if (!mkdtemp(name.data())) refused(LastError());
    dir = name.data();
#endif
    if (Fits(dir)) {
      for (CopyRecord& candidate : g_copy_records) {
        bool expected = false;
        if (candidate.taken.compare_exchange_strong(expected, true)) {
          record = &candidate;
          std::memcpy(record->dir, dir.c_str(), dir.size() + 1);
          record->has_dir = true;
          break;
        }
      }
    }
  }

  // Copies the module at source, opened as module, into the directory; returns the
  // copy's path.
  const std::string& Fill(const std::string& source, RegularFile& module) {
    const std::string path =
        (std::filesystem::path(dir) / std::filesystem::path(source).filename()).string();
    SignalsHeld held;
    // Recorded before it exists: removing a name not yet made is harmless in a
    // directory of our own.
    if (record && Fits(path)) {
      std::memcpy(record->file, path.c_str(), path.size() + 1);
      record->has_file = true;
    }
    CopyModule(module, source, path);
    file = path;
    return file;
  }

  ~PrivateCopy() {
    SignalsHeld held;
#ifdef _WIN32
    if (!file.empty()) DeleteFileA(file.c_str());
    RemoveDirectoryA(dir.c_str());
#else
    if (!file.empty()) unlink(file.c_str());
    rmdir(dir.c_str());
#endif
    if (record) {
      record->has_file = false;
      record->has_dir = false;
      record->taken = false;
    }
  }

  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;

  std::string dir, file;
  CopyRecord* record = nullptr;
};

void CopyToNewFile(const std::string& from, const std::string& to) {
  RegularFile module(from, kLargestModule);
  CheckModule(module, from);
  CopyModule(module, from, to);
}

void RemoveModuleCopiesNow() {
  for (CopyRecord& record : g_copy_records) {
#ifdef _WIN32
    if (void* loaded = record.loaded.exchange(nullptr)) FreeLibrary(static_cast<HMODULE>(loaded));
    if (record.has_file.load()) DeleteFileA(record.file);
    if (record.has_dir.load()) RemoveDirectoryA(record.dir);
#else
    if (record.has_file.load()) unlink(record.file);
    if (record.has_dir.load()) rmdir(record.dir);
#endif
  }
}

void RemoveModuleCopiesOnSignals(const char* program) {
  g_program = program;
#ifdef _WIN32
  SetUnhandledExceptionFilter(ReportCrashAndEnd);
#else
  signal(SIGXFSZ, SIG_IGN);
  for (int signal = 1; signal < NSIG; ++signal)
    if (sigismember(&CleanupSignals(), signal) == 1) Handle(signal, RemoveCopiesAndEnd);
      // The sanitizers report a crash themselves, with more than a line can say, on a stack
      // of their own.
#ifndef NOTCHCRAFT_SANITIZED
  stack_t stack = {};
  stack.ss_sp = g_signal_stack;
  stack.ss_size = sizeof g_signal_stack;
  sigaltstack(&stack, nullptr);
  for (const CrashSignal& crash : kCrashSignals) Handle(crash.signal, ReportCrashAndEnd);
#endif
#endif
}

namespace {

std::atomic<bool> g_road_ended{false};
int g_early_exit_status = 1;

extern "C" void ReportEarlyExit() {
  if (g_road_ended.load()) return;
  WriteEndLine("ended by a call to exit");
  RemoveModuleCopiesNow();
  std::_Exit(g_early_exit_status);
}

}  // namespace

void ReportEarlyExits(int status) {
  g_early_exit_status = status;
  std::atexit(ReportEarlyExit);
#ifndef _WIN32  // the Windows C runtime has no quick_exit
  std::at_quick_exit(ReportEarlyExit);
#endif
}

void RoadEnded() { g_road_ended = true; }

void SetActivity(const std::string& what) {
  g_has_activity = false;
  const size_t size = std::min(what.size(), sizeof g_activity - 1);
  std::memcpy(g_activity, what.data(), size);
  g_activity[size] = '\0';
  g_has_activity = true;
}

std::string DefaultPluginPath() {
#ifdef _WIN32
  char exe[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
  const std::filesystem::path dir = std::filesystem::path(std::string(exe, n)).parent_path();
  return (dir / "Notchcraft.aex").string();
#else
  std::error_code ec;
  const std::filesystem::path dir =
      std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  return (dir / "Notchcraft.so").string();
#endif
}

Module::Module(const std::string& path) {
  // Each host loads its own copy, so every host starts from the module's initial
  // process-wide values.
  // Opened once, without waiting, and copied from what was opened: a name swapped to a
  // pipe or a device is refused, never waited on.
  RegularFile source(path, kLargestModule);
  CheckModule(source, path);
  copy_ = std::make_unique<PrivateCopy>();
  const std::string& copy = copy_->Fill(path, source);
#ifdef _WIN32
  HMODULE module = LoadLibraryA(copy.c_str());
  if (!module) throw std::runtime_error("cannot load plug-in " + path);
  handle_ = module;
  if (copy_->record) copy_->record->loaded = module;
  entry = reinterpret_cast<PF_PluginDataEntryFunc>(
      reinterpret_cast<void*>(GetProcAddress(module, "PluginDataEntryFunction")));
  main = reinterpret_cast<PF_EffectMainFunc>(
      reinterpret_cast<void*>(GetProcAddress(module, "EffectMain")));
#else
  handle_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) throw std::runtime_error("cannot load plug-in " + path + ": " + dlerror());
  entry = reinterpret_cast<PF_PluginDataEntryFunc>(dlsym(handle_, "PluginDataEntryFunction"));
  main = reinterpret_cast<PF_EffectMainFunc>(dlsym(handle_, "EffectMain"));
#endif
  if (!entry || !main) {
    Unload();
    throw std::runtime_error("not an effect plug-in (entry points missing): " + path);
  }
}

Module::~Module() { Unload(); }

std::string Module::copy_path() const { return copy_ ? copy_->file : std::string(); }

void Module::Unload() {
  if (handle_) {
#ifdef _WIN32
    // Freed once, here or by RemoveModuleCopiesNow, whichever takes it first.
    const bool recorded = copy_ && copy_->record;
    if (!recorded || copy_->record->loaded.exchange(nullptr))
      FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
    handle_ = nullptr;
  }
  // The copy goes once nothing maps it (Windows cannot remove a loaded module).
  copy_.reset();
}

}  // namespace standin
