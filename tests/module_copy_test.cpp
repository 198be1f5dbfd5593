// The host loads the plug-in from a copy in a new directory of its own, made only of a
// regular file of a plug-in's size: nothing planted in the shared temp directory is
// written through, a temp directory it cannot use is a clear error, and neither copy nor
// directory outlives the host, however it ends (a signal, a crash, a stack overflow, a
// plug-in's exit, a file-size limit) but by SIGKILL.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <sstream>
#include <thread>
#include <tuple>

#include "CommandLine.h"
#include "Fixture.h"
#include "HostProcess.h"
#ifndef _WIN32
#include "LinkSwapper.h"
#endif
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

// Sets an environment variable for the scope's life.
class VariableOverride {
 public:
  VariableOverride(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (old) old_ = old;
    SetVariable(name, &value);
  }
  ~VariableOverride() { SetVariable(name_, had_ ? &old_ : nullptr); }
  VariableOverride(const VariableOverride&) = delete;
  VariableOverride& operator=(const VariableOverride&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// Points the host's temp directory at path for the scope's life.
struct TempDirectoryOverride : VariableOverride {
  explicit TempDirectoryOverride(const std::string& path) : VariableOverride(kTempVariable, path) {}
};

// Chooses the breach the misbehaving module makes (tests/misbehaving) for the scope's life.
struct Misbehaviour : VariableOverride {
  explicit Misbehaviour(const std::string& breach)
      : VariableOverride("NOTCHCRAFT_MISBEHAVE", breach) {}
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

std::string BesidePlugin(const std::string& name) {
  return (fs::path(standin::DefaultPluginPath()).parent_path() / name).string();
}

#ifdef _WIN32
constexpr const char* kModuleSuffix = ".dll";
#else
constexpr const char* kModuleSuffix = ".so";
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

// The module is opened once, without waiting, and what was opened is checked: only a
// regular file no larger than any plug-in (256 MiB) is copied, and what is not is refused
// with one line before anything is made in the temp directory.
TEST(ModuleCopyTest, OnlyARegularFileOfAPlugInsSizeIsCopied) {
  ScratchDir scratch, temp;
  TempDirectoryOverride override(temp.path().string());
  const std::string over = scratch / "Over.so";
  std::ofstream(over).close();
  fs::resize_file(over, (std::uintmax_t(256) << 20) + 1);
  const std::string missing = scratch / "None.so";
  std::vector<std::pair<std::string, std::string>> cases = {
      {missing, "plug-in not found: " + missing},
      {scratch.path().string(), "plug-in " + scratch.path().string() + " is not a regular file"},
      {over, "plug-in " + over + " is larger than 256 MiB"},
#ifdef _WIN32
      {"NUL", "plug-in NUL is not a regular file"},
#else
      {"/dev/zero", "plug-in /dev/zero is not a regular file"},
      // No size, and read on: what is read is bounded too.
      {"/proc/self/pagemap", "plug-in /proc/self/pagemap is larger than 256 MiB"},
#endif
  };
#ifndef _WIN32
  const std::string fifo = scratch / "Fifo.so";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({fifo, "plug-in " + fifo + " is not a regular file"});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const HostRun run = RunHost({"--plugin", c.first});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "notchcraft-host: " + c.second + "\n");
    EXPECT_TRUE(Entries(temp.path()).empty());
  }
}

#ifndef _WIN32
// A link switched between the module and a pipe, as the host opens it: each load either
// copies the module or refuses the pipe, and none waits for a writer.
TEST(ModuleCopyTest, AModuleLinkSwappedBetweenAFileAndAPipeNeverHangsTheHost) {
  ScratchDir scratch, temp;
  TempDirectoryOverride override(temp.path().string());
  const std::string fifo = scratch / "fifo", link = scratch / "Link.so";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  LinkSwapper swapper(link, standin::DefaultPluginPath(), fifo);
  int loaded = 0, refused = 0;
  for (int run = 0; run < 100; ++run) {
    auto started = std::async(std::launch::async, [&]() -> std::string {
      try {
        standin::Module module(link);
        return "";
      } catch (const std::runtime_error& e) {
        return e.what();
      }
    });
    if (started.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      swapper.Stop();
      FAIL() << "the host hung opening the module";
    }
    const std::string error = started.get();
    // The first run may come before the link is made.
    const bool was_refused = error == "plug-in " + link + " is not a regular file";
    EXPECT_TRUE(error.empty() || was_refused || error == "plug-in not found: " + link) << error;
    loaded += error.empty();
    refused += was_refused;
  }
  swapper.Stop();
  EXPECT_TRUE(Entries(temp.path()).empty());
  std::cout << "module swaps: " << loaded << " loaded, " << refused << " refused\n";
}
#endif

// A plug-in's own exit ends the host with one line naming what the host was doing, exit
// status 1 and the copy removed; the program's own end is still its own.
TEST(ModuleCopyTest, APlugInThatCallsExitFailsTheHostWithOneLine) {
  const std::string says =
      "notchcraft-host: ended by a call to exit while running PluginDataEntryFunction\n";
  const std::tuple<const char*, int, std::string> cases[] = {
      {"", 0, ""},
      {"register-exit", 1, says},
#ifndef _WIN32
      {"register-quick-exit", 1, says},
#endif
  };
  for (const auto& [breach, code, err] : cases) {
    SCOPED_TRACE(breach);
    ScratchDir temp, logs;
    Misbehaviour chosen(breach);
    HostProcess host({"--plugin", BesidePlugin(std::string("Misbehaving") + kModuleSuffix)},
                     temp.path().string(), logs / "err");
    const ProcessEnd end = host.Wait(60);
    ASSERT_TRUE(end.ended) << "still running";
    EXPECT_EQ(end.exit_code, code) << "signal " << end.signal;
    // Written straight to the descriptor, as the crash line is: no text mode.
    EXPECT_EQ(host.Err(), err);
    EXPECT_TRUE(Entries(temp.path()).empty());
  }
}

#ifndef _WIN32
// A write past the file-size limit fails as on a full disk: the copy with one line and
// exit 1, nothing left; the output with the line of any output that cannot be written.
TEST(ModuleCopyTest, AFileSizeLimitFailsTheWriteNotTheHost) {
  ScratchDir temp, logs;
  const std::string copy_fails = "notchcraft-host: cannot copy plug-in " +
                                 standin::DefaultPluginPath() + " to " + temp.path().string() +
                                 "/notchcraft-host-";
  struct Case {
    std::vector<std::string> args;
    const char* limits;
    std::string starts, ends;
  };
  const Case cases[] = {
      {{}, "-f 100", copy_fails, ": File too large\n"},
      {{"--help"}, "-f 1", "notchcraft-host: cannot write the output: File too large\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limits);
    HostProcess host(c.args, temp.path().string(), logs / "err", logs / "out", -1, c.limits);
    const ProcessEnd end = host.Wait(60);
    ASSERT_TRUE(end.ended) << "still running";
    EXPECT_EQ(end.exit_code, 1) << "signal " << end.signal;
    const std::string err = host.Err();
    EXPECT_EQ(err.rfind(c.starts, 0), 0u) << err;
    EXPECT_GE(err.size(), c.starts.size() + c.ends.size()) << err;
    EXPECT_EQ(err.substr(err.size() - std::min(err.size(), c.ends.size())), c.ends) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(Entries(temp.path()).empty());
  }
}
#endif

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What the program may take beyond the run the watchdog ends: its start (under wine a new
// process, under the sanitizers a slower loader), reading the script, copying and loading
// the plug-in and the road up to the query, on a machine busy with one other process per
// core. The runs it must tell from a watchdog's end take far longer on their own: the
// large parse half a minute natively, the runaway regular expression until the engine's
// own step limit (over ten seconds), the others forever.
constexpr double kStartSeconds = 8;

// Every script run is bounded, whatever it spends its time in: the engine's instructions,
// the conversion of its answer, one native call that runs on (stopped by the watchdog),
// the parse of a large script (half a minute of it, natively). The program ends with one
// line and exit 2 by the limit and the watchdog's grace past its start, copy removed.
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
    EXPECT_LT(SecondsSince(start), kLimit + standin::kRunawayGraceSeconds + kStartSeconds);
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
  // The script's loading, which takes milliseconds, must end within the limit, under wine
  // and the sanitizers on a busy machine too; its query never does.
  HostProcess host({"--trace", "--script", script, "--script-timeout", "3"}, temp.path().string(),
                   logs / "err", logs / "out");
  const ProcessEnd end = host.Wait(60);
  ASSERT_TRUE(end.ended) << "still running";
  EXPECT_EQ(end.exit_code, 2) << "signal " << end.signal;
  EXPECT_EQ(host.Err(), "notchcraft-host: script " + script + " ran over the time limit of 3 s" +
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
  HostProcess host({"--plugin", BesidePlugin(std::string("DataEntryPoints") + kModuleSuffix)},
                   temp.path().string(), logs / "err");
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

// Whether the host is running the endless query of endless_query.js, within seconds: it
// has used more processor time than the whole road before the query takes in any build
// (a few hundredths of a second), so it is there however slowly a busy machine ran it.
bool InTheEndlessQuery(const HostProcess& host, double seconds) {
  constexpr double kMoreThanTheRoad = 0.25;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (host.CpuSeconds() > kMoreThanTheRoad) return true;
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
  std::vector<int> signals = {SIGTERM, SIGINT,   SIGHUP,       SIGPIPE, SIGQUIT,
                              SIGUSR1, SIGUSR2,  SIGALRM,      SIGXCPU, SIGVTALRM,
                              SIGPROF, SIGRTMIN, SIGRTMIN + 1, SIGRTMAX};
#ifdef SIGPOLL
  signals.push_back(SIGPOLL);
#endif
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
  signals.push_back(SIGPWR);
#endif
  for (int signal : signals) {
    SCOPED_TRACE(strsignal(signal));
    ScratchDir temp, logs;
    // A query that never answers, under a limit far beyond the test: the host is in the
    // middle of its road when the signal comes.
    HostProcess host({"--script", Fixture("endless_query.js"), "--script-timeout", "600"},
                     temp.path().string(), logs / "err");
    ASSERT_TRUE(CopyAppears(temp.path(), 60)) << host.Err();
    ASSERT_TRUE(InTheEndlessQuery(host, 60)) << host.Err();
    host.Signal(signal);
    const ProcessEnd end = host.Wait(60);
    ASSERT_TRUE(end.ended) << "still running";
    EXPECT_EQ(end.signal, signal) << "exit " << end.exit_code << ": " << host.Err();
    EXPECT_EQ(host.Err(), "");
    EXPECT_TRUE(Entries(temp.path()).empty());
  }
}

// A signal sent to the process reaches the thread that runs the road, which holds it back
// while a module copy and its record change together: the host's other thread, the script
// watchdog, holds back every signal that ends the process but the faults it might cause.
TEST(ModuleCopyTest, OnlyTheRoadsThreadTakesTheSignalsThatRemoveTheCopy) {
  ScratchDir temp, logs;
  HostProcess host({"--script", Fixture("endless_query.js"), "--script-timeout", "600"},
                   temp.path().string(), logs / "err");
  ASSERT_TRUE(InTheEndlessQuery(host, 60)) << host.Err();
  const fs::path tasks = "/proc/" + std::to_string(host.pid()) + "/task";
  int others = 0;
  for (const fs::path& task : Entries(tasks)) {
    if (task.filename() == std::to_string(host.pid())) continue;
    SCOPED_TRACE(task.string());
    ++others;
    std::istringstream status(Contents((task / "status").string()));
    unsigned long long blocked = 0;
    for (std::string line; std::getline(status, line);)
      if (line.rfind("SigBlk:", 0) == 0) blocked = std::stoull(line.substr(7), nullptr, 16);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGUSR1, SIGXCPU, SIGRTMIN})
      EXPECT_TRUE(blocked >> (signal - 1) & 1) << strsignal(signal);
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
      EXPECT_FALSE(blocked >> (signal - 1) & 1) << strsignal(signal);
  }
  EXPECT_EQ(others, 1);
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
    const char* misbehave = "";  // the breach the misbehaving module is told
    const char* limits = "";     // the ulimit options the host runs under
  };
  const std::vector<std::string> endless = {"--script", Fixture("endless_query.js"),
                                            "--script-timeout", "600"};
  const Case cases[] = {
      {{"--plugin", truncated},
       0,
       SIGBUS,
       "crashed with SIGBUS while loading plug-in " + truncated},
      {{"--plugin", BesidePlugin(std::string("DataEntryPoints") + kModuleSuffix)},
       0,
       SIGSEGV,
       "crashed with SIGSEGV while running PluginDataEntryFunction"},
      {endless, SIGSEGV, SIGSEGV, "crashed with SIGSEGV while running PF_Cmd_SEQUENCE_SETUP"},
      {endless, SIGBUS, SIGBUS, "crashed with SIGBUS while running PF_Cmd_SEQUENCE_SETUP"},
      {endless, SIGILL, SIGILL, "crashed with SIGILL while running PF_Cmd_SEQUENCE_SETUP"},
      {endless, SIGFPE, SIGFPE, "crashed with SIGFPE while running PF_Cmd_SEQUENCE_SETUP"},
      {endless, SIGABRT, SIGABRT, "crashed with SIGABRT while running PF_Cmd_SEQUENCE_SETUP"},
      {endless, SIGSYS, SIGSYS, "crashed with SIGSYS while running PF_Cmd_SEQUENCE_SETUP"},
      {endless, SIGTRAP, SIGTRAP, "crashed with SIGTRAP while running PF_Cmd_SEQUENCE_SETUP"},
      // Stack overflows: the line is written on a stack of the handler's own.
      {{"--plugin", BesidePlugin("Misbehaving.so")},
       0,
       SIGSEGV,
       "crashed with SIGSEGV while running PluginDataEntryFunction",
       "register-recurse"},
      {{"--script", Fixture("nested_array.js")},
       0,
       SIGSEGV,
       "crashed with SIGSEGV while running PF_Cmd_SEQUENCE_SETUP",
       "",
       "-s 256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    ScratchDir temp, logs;
    Misbehaviour chosen(c.misbehave);
    HostProcess host(c.args, temp.path().string(), logs / "err", "", -1, c.limits);
    if (c.signal) {
      ASSERT_TRUE(CopyAppears(temp.path(), 60)) << host.Err();
      ASSERT_TRUE(InTheEndlessQuery(host, 60)) << host.Err();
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
