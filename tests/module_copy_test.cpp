// The host loads the plug-in from a copy in a new directory of its own: nothing planted
// in the shared temp directory is written through, a temp directory it cannot use is a
// clear error, and neither copy nor directory outlives the host, ended by a signal
// included.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "CommandLine.h"
#include "Fixture.h"
#include "HostProcess.h"
#include "Scratch.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr const char* kTempVariable = "TMP";  // the first GetTempPath reads
#else
constexpr const char* kTempVariable = "TMPDIR";
#endif

void SetVariable(const char* name, const std::string* value) {
#ifdef _WIN32
  _putenv_s(name, value ? value->c_str() : "");
#else
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
#endif
}

// Points the host's temp directory at path for the scope's life.
class TempDirectoryOverride {
 public:
  explicit TempDirectoryOverride(const std::string& path) {
    const char* old = std::getenv(kTempVariable);
    had_ = old != nullptr;
    if (old) old_ = old;
    SetVariable(kTempVariable, &path);
  }
  ~TempDirectoryOverride() { SetVariable(kTempVariable, had_ ? &old_ : nullptr); }
  TempDirectoryOverride(const TempDirectoryOverride&) = delete;
  TempDirectoryOverride& operator=(const TempDirectoryOverride&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

std::vector<fs::path> Entries(const fs::path& dir) {
  std::vector<fs::path> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir))
    entries.push_back(entry.path());
  return entries;
}

std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string Fixture(const std::string& name) {
  return std::string(NOTCHCRAFT_FIXTURES) + "/" + name;
}

// For the crash tests, which the sanitizer builds leave to the sanitizers.
#if defined(_WIN32) || !defined(NOTCHCRAFT_SANITIZED)
std::string BesidePlugin(const std::string& name) {
  return (fs::path(standin::DefaultPluginPath()).parent_path() / name).string();
}
#endif

struct HostRun {
  int code;
  std::string err;
};

HostRun RunHost(const std::vector<std::string>& args,
                const std::function<void(standin::Host&)>& prepare = nullptr) {
  std::ostringstream out, err;
  const int code = standin::RunCommandLine(args, out, err, prepare);
  return {code, err.str()};
}

TEST(ModuleCopyTest, TheCopyLiesAloneInANewDirectoryOfItsOwnAndGoesWithTheModule) {
  ScratchDir temp;
  TempDirectoryOverride override(temp.path().string());
  {
    standin::Module first(standin::DefaultPluginPath());
    standin::Module second(standin::DefaultPluginPath());
    const fs::path copies[] = {first.copy_path(), second.copy_path()};
    EXPECT_NE(copies[0].parent_path(), copies[1].parent_path());
    for (const fs::path& copy : copies) {
      SCOPED_TRACE(copy.string());
      const fs::path dir = copy.parent_path();
      EXPECT_TRUE(fs::equivalent(dir.parent_path(), temp.path()));
      EXPECT_EQ(copy.filename(), fs::path(standin::DefaultPluginPath()).filename());
      EXPECT_EQ(Entries(dir), std::vector<fs::path>{copy});
      EXPECT_EQ(Contents(copy.string()), Contents(standin::DefaultPluginPath()));
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir)));
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(copy)));
#ifndef _WIN32
      struct stat info;
      ASSERT_EQ(lstat(dir.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0700u);
      EXPECT_EQ(info.st_uid, geteuid());
      ASSERT_EQ(lstat(copy.c_str(), &info), 0);
      EXPECT_EQ(info.st_nlink, 1u);
      EXPECT_EQ(info.st_mode & 077, 0u);
#endif
    }
    EXPECT_EQ(Entries(temp.path()).size(), 2u);
  }
  EXPECT_TRUE(Entries(temp.path()).empty());
}

TEST(ModuleCopyTest, ACopyIsNeverWrittenOverOrThroughWhatIsThere) {
  ScratchDir scratch;
  const std::string victim = scratch / "victim";
  const std::string plugin = standin::DefaultPluginPath();
  struct Case {
    const char* what;
    std::function<void(const std::string& at)> plant;
    const char* left;  // what the victim holds afterwards, or nullptr for no victim
  };
  const Case cases[] = {
      {"a file", [&](const std::string& at) { std::ofstream(at) << "planted"; }, nullptr},
#ifndef _WIN32
      {"a link to a file",
       [&](const std::string& at) {
         std::ofstream(victim) << "precious";
         fs::create_symlink(victim, at);
       },
       "precious"},
      // Creating through a link that points nowhere would make its target.
      {"a dangling link", [&](const std::string& at) { fs::create_symlink(victim, at); }, nullptr},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string at = scratch / "copy";
    c.plant(at);
    EXPECT_THROW(standin::CopyToNewFile(plugin, at), std::runtime_error);
    if (c.left) {
      EXPECT_EQ(Contents(victim), c.left);
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
    }
    if (fs::is_symlink(fs::symlink_status(at))) {
      EXPECT_EQ(fs::read_symlink(at), fs::path(victim));
    } else {
      EXPECT_EQ(Contents(at), "planted");
    }
    fs::remove(at);
    fs::remove(victim);
  }
  // Where nothing is, the copy is made.
  standin::CopyToNewFile(plugin, scratch / "copy");
  EXPECT_EQ(Contents(scratch / "copy"), Contents(plugin));
}

#ifndef _WIN32
// The names the host once used, from its process id and a count, lead nowhere now.
TEST(ModuleCopyTest, LinksPlantedAtOncePredictableNamesAreNotFollowed) {
  ScratchDir temp;
  ScratchDir elsewhere;
  const std::string victim = elsewhere / "victim";
  std::ofstream(victim) << "precious";
  for (int n = 0; n < 64; ++n)
    fs::create_symlink(victim, temp / ("standin-" + std::to_string(getpid()) + "-" +
                                       std::to_string(n) + "-Notchcraft.so"));
  TempDirectoryOverride override(temp.path().string());
  for (int n = 0; n < 3; ++n) standin::Module module(standin::DefaultPluginPath());
  EXPECT_EQ(Contents(victim), "precious");
  struct stat info;
  ASSERT_EQ(stat(victim.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0111, 0u);
  EXPECT_EQ(Entries(temp.path()).size(), 64u);
}
#endif

TEST(ModuleCopyTest, ATempDirectoryThatCannotBeUsedIsAClearError) {
  ScratchDir scratch;
  std::ofstream(scratch / "file") << "not a directory";
  std::vector<std::string> unusable = {scratch / "missing", scratch / "file"};
#ifndef _WIN32
  // Permissions do not hold back the superuser.
  if (geteuid() != 0) {
    fs::create_directory(scratch / "read-only");
    fs::permissions(scratch / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
    unusable.push_back(scratch / "read-only");
  }
#endif
  const std::vector<fs::path> here = Entries(fs::current_path());
  for (const std::string& temp : unusable) {
    SCOPED_TRACE(temp);
    TempDirectoryOverride override(temp);
    const std::string says = "cannot make a private directory for the plug-in's copy in " + temp;
    try {
      standin::Module module(standin::DefaultPluginPath());
      ADD_FAILURE() << "loaded from " << module.copy_path();
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(says, 0), 0u) << e.what();
    }
    const HostRun run = RunHost({});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err.rfind("notchcraft-host: " + says + ": ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  // Nothing fell back to the working directory.
  EXPECT_EQ(Entries(fs::current_path()), here);
  std::error_code ec;
  fs::permissions(scratch / "read-only", fs::perms::owner_all, ec);
}

TEST(ModuleCopyTest, NothingIsLeftBehindHoweverTheRunEnds) {
  ScratchDir temp;
  TempDirectoryOverride override(temp.path().string());
  struct Case {
    std::vector<std::string> args;
    std::function<void(standin::Host&)> prepare;
    int code;
  };
  const Case cases[] = {
      {{}, nullptr, 0},
      {{"--plugin", Fixture("cli_broken_script.js")}, nullptr, 1},
      {{"--script", Fixture("endless_query.js"), "--script-timeout", "0.2"}, nullptr, 2},
      {{"--set", "12=1001"}, nullptr, 2},
      {{}, [](standin::Host& host) { host.FailFunction("copy", PF_Err_OUT_OF_MEMORY); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(the road)" : c.args.back());
    const HostRun run = RunHost(c.args, c.prepare);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_TRUE(Entries(temp.path()).empty());
  }
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What a process start costs beyond the run itself: loading the program (under wine
// too) and the road up to the script's query.
constexpr double kStartSeconds = 3;

// Every script run is bounded, whatever it spends its time in: the engine's instructions,
// the conversion of its answer, one native call that runs on (stopped by the watchdog),
// the parse of a large script (seconds of it, natively).
// The program ends with one line and exit 2 within the limit and a second, copy removed.
TEST(ModuleCopyTest, TheHostProgramStopsAnEndlessScriptWithExit2) {
  constexpr double kLimit = 0.3;
  ScratchDir scripts;
  const std::string large = scripts / "large.js";
  {
    std::ofstream file(large, std::ios::binary);
    file << "var a = [";
    for (int i = 0; i < 7 << 20; ++i) file << "1,";
    file << "1];";
  }
  std::vector<std::string> paths = {large};
  for (const char* name : {"endless.js", "endless_query.js", "endless_to_string.js",
                           "endless_builtin.js", "runaway_regexp.js"})
    paths.push_back(Fixture(name));
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    ScratchDir temp, logs;
    const auto start = std::chrono::steady_clock::now();
    HostProcess host({"--script", path, "--script-timeout", "0.3"}, temp.path().string(),
                     logs / "err");
    const ProcessEnd end = host.Wait(60);
    ASSERT_TRUE(end.ended) << "still running";
    EXPECT_LT(SecondsSince(start), kLimit + 1 + kStartSeconds);
    EXPECT_EQ(end.exit_code, 2) << "signal " << end.signal;
    EXPECT_EQ(host.Err(), "notchcraft-host: script " + path + " ran over the time limit of 0.3 s" +
                              kProcessLineEnd);
    EXPECT_TRUE(Entries(temp.path()).empty());
  }
}

// The watchdog's end of a run prints the trace gathered so far first, on standard output
// as the trace always goes: every command sent, then the one under way, its header and
// the calls it made before its script ran away.
TEST(ModuleCopyTest, AWatchdogsEndPrintsTheTraceGatheredSoFar) {
  const std::string script = Fixture("runaway_regexp.js");
  ScratchDir temp, logs;
  HostProcess host({"--trace", "--script", script, "--script-timeout", "1"}, temp.path().string(),
                   logs / "err", logs / "out");
  const ProcessEnd end = host.Wait(60);
  ASSERT_TRUE(end.ended) << "still running";
  EXPECT_EQ(end.exit_code, 2) << "signal " << end.signal;
  EXPECT_EQ(host.Err(), "notchcraft-host: script " + script + " ran over the time limit of 1 s" +
                            kProcessLineEnd);
  std::ifstream out(logs / "out", std::ios::binary);
  std::vector<std::string> headers, last_command;
  for (std::string line; std::getline(out, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("== ", 0) == 0) {
      headers.push_back(line);
      last_command.clear();
    }
    last_command.push_back(line);
  }
  EXPECT_EQ(headers, (std::vector<std::string>{"== PluginDataEntryFunction", "== PF_Cmd_ABOUT",
                                               "== PF_Cmd_GLOBAL_SETUP", "== PF_Cmd_PARAMS_SETUP",
                                               "== PF_Cmd_SEQUENCE_SETUP I1"}));
  EXPECT_EQ(last_command,
            (std::vector<std::string>{"== PF_Cmd_SEQUENCE_SETUP I1",
                                      "AcquireSuite(\"AEGP Utility Suite\", 11) -> 0"}));
  EXPECT_TRUE(Entries(temp.path()).empty());
}

#ifndef _WIN32
// Output that never reached the user is a failed run: one line, exit 1. (Windows has no
// full device; the command line's own test covers the check there.)
TEST(ModuleCopyTest, OutputThatCannotBeWrittenFailsTheProgram) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--params"}, {"--trace", "--press", "40"}, {"--help"}}) {
    SCOPED_TRACE(args.empty() ? "(the road)" : args.front());
    ScratchDir temp, logs;
    HostProcess host(args, temp.path().string(), logs / "err", "/dev/full");
    const ProcessEnd end = host.Wait(60);
    ASSERT_TRUE(end.ended) << "still running";
    EXPECT_EQ(end.exit_code, 1) << "signal " << end.signal;
    const std::string err = host.Err();
    EXPECT_EQ(err.rfind("notchcraft-host: cannot write the output", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(Entries(temp.path()).empty());
  }
}

#else
// An exception that nothing handles says what the host was doing, removes the copy (the
// module freed first) and ends the host with the exception's code, as Windows ends a
// crashed program.
TEST(ModuleCopyTest, ACrashSaysWhatTheHostWasDoingRemovesTheCopyAndEndsWithItsCode) {
  ScratchDir temp, logs;
  HostProcess host({"--plugin", BesidePlugin("DataEntryPoints.dll")}, temp.path().string(),
                   logs / "err");
  const ProcessEnd end = host.Wait(60);
  ASSERT_TRUE(end.ended) << "still running";
  EXPECT_EQ(unsigned(end.exit_code), 0xC0000005u);
  // Written straight to the handle, as a crash handler may: no text mode.
  EXPECT_EQ(host.Err(),
            "notchcraft-host: crashed with exception 0xC0000005 while running "
            "PluginDataEntryFunction\n");
  EXPECT_TRUE(Entries(temp.path()).empty());
}
#endif

#ifndef _WIN32
// Whether a copy of the plug-in has appeared in a directory under temp, within seconds.
bool CopyAppears(const fs::path& temp, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const fs::path name = fs::path(standin::DefaultPluginPath()).filename();
  while (std::chrono::steady_clock::now() < deadline) {
    for (const fs::path& dir : Entries(temp)) {
      std::error_code ec;
      if (fs::is_regular_file(dir / name, ec)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// No core files from the crashes the tests cause.
class NoCoreFiles {
 public:
  NoCoreFiles() {
    getrlimit(RLIMIT_CORE, &old_);
    struct rlimit none = {0, old_.rlim_max};
    setrlimit(RLIMIT_CORE, &none);
  }
  ~NoCoreFiles() { setrlimit(RLIMIT_CORE, &old_); }
  NoCoreFiles(const NoCoreFiles&) = delete;
  NoCoreFiles& operator=(const NoCoreFiles&) = delete;

 private:
  struct rlimit old_;
};

TEST(ModuleCopyTest, ASignalRemovesTheCopyThenEndsTheHostAsTheSignalWould) {
  NoCoreFiles no_cores;
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
    SCOPED_TRACE(strsignal(signal));
    ScratchDir temp, logs;
    // A query that never answers, under a limit far beyond the test: the host is in the
    // middle of its road when the signal comes.
    HostProcess host({"--script", Fixture("endless_query.js"), "--script-timeout", "600"},
                     temp.path().string(), logs / "err");
    ASSERT_TRUE(CopyAppears(temp.path(), 60)) << host.Err();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    host.Signal(signal);
    const ProcessEnd end = host.Wait(60);
    ASSERT_TRUE(end.ended) << "still running";
    EXPECT_EQ(end.signal, signal) << "exit " << end.exit_code << ": " << host.Err();
    EXPECT_EQ(host.Err(), "");
    EXPECT_TRUE(Entries(temp.path()).empty());
  }
}

// A reader that goes away, as `notchcraft-host --trace | head -1` does: SIGPIPE ends the
// host, and its copy goes first.
TEST(ModuleCopyTest, AReaderThatGoesAwayEndsTheHostBySigpipeWithTheCopyRemoved) {
  ScratchDir temp, logs;
  int pipe_ends[2];
  // Neither end leaks into the host but the one it is given.
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
  // The smallest pipe, so the host is still writing when the reader goes.
  fcntl(pipe_ends[1], F_SETPIPE_SZ, 4096);
  HostProcess host({"--trace", "--press", "40"}, temp.path().string(), logs / "err", "",
                   pipe_ends[1]);
  close(pipe_ends[1]);
  FILE* reader = fdopen(pipe_ends[0], "r");
  ASSERT_TRUE(reader);
  char line[256] = {};
  ASSERT_TRUE(std::fgets(line, sizeof line, reader)) << host.Err();
  EXPECT_STREQ(line, "== PluginDataEntryFunction\n");
  std::fclose(reader);
  const ProcessEnd end = host.Wait(60);
  ASSERT_TRUE(end.ended) << "still running";
  EXPECT_EQ(end.signal, SIGPIPE) << "exit " << end.exit_code << ": " << host.Err();
  EXPECT_TRUE(Entries(temp.path()).empty());
}

#ifndef NOTCHCRAFT_SANITIZED
// A crash says what the host was doing, removes the copy and ends the host by the crash's
// own signal, as a shell, a core dump or a debugger expects. The sanitizers report crashes
// their own way in their builds.
TEST(ModuleCopyTest, ACrashSaysWhatTheHostWasDoingRemovesTheCopyAndEndsByTheSignal) {
  NoCoreFiles no_cores;
  ScratchDir modules;
  // The module's first pages alone: the loader maps the rest past the end of the file.
  const std::string truncated = modules / "Truncated.so";
  {
    const std::string whole = Contents(standin::DefaultPluginPath());
    std::ofstream(truncated, std::ios::binary) << whole.substr(0, 16384);
  }
  struct Case {
    std::vector<std::string> args;
    int signal;  // sent from outside, or 0 for the crash itself
    int ends_by;
    std::string says;
  };
  const std::vector<std::string> endless = {"--script", Fixture("endless_query.js"),
                                            "--script-timeout", "600"};
  const Case cases[] = {
      {{"--plugin", truncated},
       0,
       SIGBUS,
       "crashed with SIGBUS while loading plug-in " + truncated},
      {{"--plugin", BesidePlugin("DataEntryPoints.so")},
       0,
       SIGSEGV,
       "crashed with SIGSEGV while running PluginDataEntryFunction"},
      {endless, SIGSEGV, SIGSEGV, "crashed with SIGSEGV while running PF_Cmd_SEQUENCE_SETUP"},
      {endless, SIGBUS, SIGBUS, "crashed with SIGBUS while running PF_Cmd_SEQUENCE_SETUP"},
      {endless, SIGILL, SIGILL, "crashed with SIGILL while running PF_Cmd_SEQUENCE_SETUP"},
      {endless, SIGFPE, SIGFPE, "crashed with SIGFPE while running PF_Cmd_SEQUENCE_SETUP"},
      {endless, SIGABRT, SIGABRT, "crashed with SIGABRT while running PF_Cmd_SEQUENCE_SETUP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    ScratchDir temp, logs;
    HostProcess host(c.args, temp.path().string(), logs / "err");
    if (c.signal) {
      ASSERT_TRUE(CopyAppears(temp.path(), 60)) << host.Err();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      host.Signal(c.signal);
    }
    const ProcessEnd end = host.Wait(60);
    ASSERT_TRUE(end.ended) << "still running";
    EXPECT_EQ(end.signal, c.ends_by) << "exit " << end.exit_code << ": " << host.Err();
    EXPECT_EQ(host.Err(), "notchcraft-host: " + c.says + "\n");
    EXPECT_TRUE(Entries(temp.path()).empty());
  }
}
#endif  // NOTCHCRAFT_SANITIZED
#endif

}  // namespace
