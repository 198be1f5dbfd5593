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
#include "Scratch.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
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

#ifndef _WIN32
// notchcraft-host itself, beside the plug-in, with TMPDIR at temp and stderr into a file.
class HostProcess {
 public:
  HostProcess(const std::vector<std::string>& args, const std::string& temp, const std::string& err)
      : err_(err) {
    std::vector<std::string> strings = {
        (fs::path(standin::DefaultPluginPath()).parent_path() / "notchcraft-host").string()};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<std::string> env = {"TMPDIR=" + temp};
    for (char** variable = environ; *variable; ++variable)
      if (std::string(*variable).rfind("TMPDIR=", 0) != 0) env.push_back(*variable);
    std::vector<char*> argv, envp;
    for (std::string& s : strings) argv.push_back(&s[0]);
    for (std::string& s : env) envp.push_back(&s[0]);
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The signals at their defaults, whatever the test runner holds back or ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &files, &attributes, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
  }
  ~HostProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  void Signal(int signal) { kill(pid_, signal); }

  // The wait status once it has ended, within seconds; -1 if it has not.
  int Wait(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  std::string Err() const { return Contents(err_); }

 private:
  pid_t pid_ = -1;
  std::string err_;
};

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

TEST(ModuleCopyTest, ASignalRemovesTheCopyThenEndsTheHostAsTheSignalWould) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    ScratchDir temp, logs;
    // A query that never answers, under a limit far beyond the test: the host is in the
    // middle of its road when the signal comes.
    HostProcess host({"--script", Fixture("endless_query.js"), "--script-timeout", "600"},
                     temp.path().string(), logs / "err");
    ASSERT_TRUE(CopyAppears(temp.path(), 60)) << host.Err();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    host.Signal(signal);
    const int status = host.Wait(60);
    ASSERT_NE(status, -1) << "still running";
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status) << ": " << host.Err();
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_TRUE(Entries(temp.path()).empty());
  }
}

TEST(ModuleCopyTest, TheHostProgramStopsAnEndlessScriptWithExit2) {
  for (const char* name : {"endless.js", "endless_query.js"}) {
    SCOPED_TRACE(name);
    ScratchDir temp, logs;
    HostProcess host({"--script", Fixture(name), "--script-timeout", "0.3"}, temp.path().string(),
                     logs / "err");
    const int status = host.Wait(30);
    ASSERT_NE(status, -1) << "still running";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(host.Err(),
              "notchcraft-host: script " + Fixture(name) + " ran over the time limit of 0.3 s\n");
    EXPECT_TRUE(Entries(temp.path()).empty());
  }
}
#endif

}  // namespace
