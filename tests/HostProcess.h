// notchcraft-host itself, run as a process of its own beside the plug-in, with its temp
// directory set and its standard error into a file: what only a whole program shows (its
// exit status, a signal, a watchdog that ends it).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Host.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

// How a line the host writes ends (Windows's standard error is in text mode).
#ifdef _WIN32
inline constexpr char kProcessLineEnd[] = "\r\n";
#else
inline constexpr char kProcessLineEnd[] = "\n";
#endif

// How a process ended, if it did.
struct ProcessEnd {
  bool ended = false;
  int exit_code = -1;  // when it exited
  int signal = 0;      // when a signal ended it
};

class HostProcess {
 public:
  // out is where standard output goes: a file, or with out_fd >= 0 that descriptor (the
  // write end of a pipe, say; POSIX only); the null device when both are left out. limits,
  // when given, are the shell's ulimit options the program runs under ("-s 256"; POSIX
  // only), set in a shell that then becomes the program: the test's own stay as they are.
  HostProcess(const std::vector<std::string>& args, const std::string& temp, const std::string& err,
              const std::string& out = "", int out_fd = -1, const std::string& limits = "")
      : err_(err) {
    const std::string program =
        (std::filesystem::path(standin::DefaultPluginPath()).parent_path() / kProgram).string();
#ifdef _WIN32
    (void)out_fd;
    (void)limits;
    std::string command = Quoted(program);
    for (const std::string& arg : args) command += " " + Quoted(arg);
    // The environment with TMP (the variable GetTempPath reads first) at temp.
    std::string environment = "TMP=" + temp + '\0';
    if (char* block = GetEnvironmentStringsA()) {
      for (const char* variable = block; *variable; variable += strlen(variable) + 1)
        if (_strnicmp(variable, "TMP=", 4) != 0) environment += std::string(variable) + '\0';
      FreeEnvironmentStringsA(block);
    }
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE out_file = CreateFileA(out.empty() ? "NUL" : out.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE err_file = CreateFileA(err.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out_file;
    startup.hStdError = err_file;
    PROCESS_INFORMATION info = {};
    EXPECT_TRUE(CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, TRUE, 0,
                               &environment[0], nullptr, &startup, &info));
    CloseHandle(out_file);
    CloseHandle(err_file);
    if (info.hThread) CloseHandle(info.hThread);
    process_ = info.hProcess;
#else
    std::vector<std::string> strings = {program};
    if (!limits.empty())
      strings = {"/bin/sh", "-c", "ulimit " + limits + " && exec \"$0\" \"$@\"", program};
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
    if (out_fd >= 0)
      posix_spawn_file_actions_adddup2(&files, out_fd, 1);
    else
      posix_spawn_file_actions_addopen(&files, 1, out.empty() ? "/dev/null" : out.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Every signal at its default, whatever the test runner holds back or ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &files, &attributes, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
#endif
  }
  ~HostProcess() {
#ifdef _WIN32
    if (process_) {
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, INFINITE);
      CloseHandle(process_);
    }
#else
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
#endif
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

#ifndef _WIN32
  void Signal(int signal) { kill(pid_, signal); }
  pid_t pid() const { return pid_; }

  // The processor time the process has used so far, in seconds (-1 when it cannot be read):
  // what it has done, however busy the machine is.
  double CpuSeconds() const {
    std::ifstream file("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The fields after the program's name, which is in parentheses and may hold spaces.
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return -1;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    // utime and stime are the 12th and 13th fields after the name, in clock ticks.
    for (int i = 0; i < 11 && fields >> field; ++i) {
    }
    double user = 0, system = 0;
    if (!(fields >> user >> system)) return -1;
    return (user + system) / double(sysconf(_SC_CLK_TCK));
  }
#endif

  // How it ended, waiting up to seconds; not ended if it is still running then.
  ProcessEnd Wait(double seconds) {
    ProcessEnd end;
#ifdef _WIN32
    if (!process_ || WaitForSingleObject(process_, DWORD(seconds * 1000)) != WAIT_OBJECT_0)
      return end;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    CloseHandle(process_);
    process_ = nullptr;
    end.ended = true;
    end.exit_code = int(code);
#else
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        end.ended = true;
        if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
        return end;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
#endif
    return end;
  }

  std::string Err() const {
    std::ifstream file(err_, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
#ifdef _WIN32
  static constexpr const char* kProgram = "notchcraft-host.exe";
  // Quoted as the C runtime splits a command line: backslashes before a quote doubled.
  static std::string Quoted(const std::string& arg) {
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
      backslashes = 0;
      quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
  }
  HANDLE process_ = nullptr;
#else
  static constexpr const char* kProgram = "notchcraft-host";
  pid_t pid_ = -1;
#endif
  std::string err_;
};
