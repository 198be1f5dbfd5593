// What fails a benchmark or cost run: a command that returned an error, and a breach of
// the plug-in's manners. A figure measured on a failing command measures the wrong path,
// so each failure is told on stderr and the run ends with a non-zero status.
#pragma once

#include <cstdio>
#include <string>

#include "Host.h"

namespace bench {

class Failures {
 public:
  // Notes every breach of manners the host finds from now on.
  void Watch(standin::Host& host) {
    host.on_breach = [this](const std::string& what) { Note("manners: " + what); };
  }

  // Notes a command's error; true if it returned one.
  bool Check(const std::string& what, PF_Err err) {
    if (err) Note(what + " returned error " + std::to_string(err));
    return err != PF_Err_NONE;
  }

  void Note(const std::string& what) {
    // A benchmark loop can breach on every iteration: the first few tell enough.
    if (count_++ < kShown) std::fprintf(stderr, "failed: %s\n", what.c_str());
  }

  // The run's exit status; the number of failures goes to stderr.
  int ExitStatus() const {
    if (!count_) return 0;
    std::fprintf(stderr, "failures: %ld\n", count_);
    return 1;
  }

 private:
  static constexpr long kShown = 20;
  long count_ = 0;
};

// What the host does at load (registration, global setup, parameter setup), each
// command's result checked.
inline void Load(standin::Host& host, Failures& failures) {
  failures.Check("registration", host.Register());
  failures.Check("global setup", host.GlobalSetup());
  failures.Check("parameter setup", host.ParamsSetup());
}

}  // namespace bench
