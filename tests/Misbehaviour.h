// The deliberately misbehaving plug-in (tests/misbehaving) and the breach it makes.
#pragma once

#include <cstdlib>
#include <string>

#include "Host.h"

#ifdef _WIN32
#include <windows.h>
#endif

inline std::string MisbehavingPath() {
  const std::string beside = standin::DefaultPluginPath();
  const std::string dir = beside.substr(0, beside.find_last_of("/\\") + 1);
#ifdef _WIN32
  return dir + "Misbehaving.dll";
#else
  return dir + "Misbehaving.so";
#endif
}

// Chooses the breach the module makes while this lives.
class Misbehaviour {
 public:
  explicit Misbehaviour(const std::string& breach) { Choose(breach.c_str()); }
  ~Misbehaviour() { Choose(nullptr); }
  Misbehaviour(const Misbehaviour&) = delete;
  Misbehaviour& operator=(const Misbehaviour&) = delete;

 private:
  static void Choose(const char* breach) {
#ifdef _WIN32
    SetEnvironmentVariableA("NOTCHCRAFT_MISBEHAVE", breach);
#else
    if (breach)
      setenv("NOTCHCRAFT_MISBEHAVE", breach, 1);
    else
      unsetenv("NOTCHCRAFT_MISBEHAVE");
#endif
  }
};
