// The plug-in's own work per command. Each case runs once to warm up and once more
// between client requests, so that callgrind (started with --instr-atstart=no and
// --collect-atstart=no) counts that command alone and dumps its counts under the case's
// name. For each case it
// prints the host calls the plug-in made and the heap allocations of its own code.
// Without valgrind the requests do nothing, and the counts of calls and allocations
// still come out. A command that returns an error, in either run, fails the count.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "CommandCases.h"
#include "Failures.h"
#include "Frames.h"

namespace {

struct Counts {
  PF_Err err = PF_Err_NONE;
  long host_calls = 0;
  long allocations = 0;
};

// Adds the result of one command and what the host counted for it.
void Add(Counts& counts, standin::Host& host, PF_Err err) {
  if (!counts.err) counts.err = err;
  counts.host_calls += host.last_host_calls();
  counts.allocations += host.last_allocations();
}

void Measure(const std::string& name, const std::function<void()>& before,
             const std::function<void(Counts&)>& run, bench::Failures& failures) {
  Counts warm;
  before();
  run(warm);
  before();
  Counts counts;
  CALLGRIND_START_INSTRUMENTATION;
  CALLGRIND_ZERO_STATS;
  CALLGRIND_TOGGLE_COLLECT;
  run(counts);
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT(name.c_str());
  CALLGRIND_STOP_INSTRUMENTATION;
  std::printf("%s\t%ld\t%ld\t%d\n", name.c_str(), counts.host_calls, counts.allocations,
              int(counts.err));
  failures.Check(name + " (warm-up)", warm.err);
  failures.Check(name, counts.err);
}

std::string FrameName(const char* path, const bench::Frame& frame) {
  return std::string(path) + " " + std::to_string(frame.width) + "x" +
         std::to_string(frame.height) + " " + std::to_string(frame.bits) + "-bit";
}

}  // namespace

int main(int argc, char** argv) {
  // --frames W,H,BITS[;...]: the render frames to count (large ones are slow to fill
  // under valgrind); by default every benchmark frame.
  std::vector<bench::Frame> frames(std::begin(bench::kFrames), std::end(bench::kFrames));
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--frames") != 0) continue;
    frames.clear();
    for (const char* p = argv[i + 1]; *p;) {
      bench::Frame frame = {};
      int used = 0;
      if (std::sscanf(p, "%d,%d,%d%n", &frame.width, &frame.height, &frame.bits, &used) != 3) {
        std::fprintf(stderr, "bad --frames: %s\n", argv[i + 1]);
        return 2;
      }
      frames.push_back(frame);
      p += used;
      if (*p == ';') ++p;
    }
  }

  standin::Host host(standin::DefaultPluginPath());
  bench::Failures failures;
  failures.Watch(host);
  bench::Load(host, failures);
  std::printf("case\thost calls\tallocations\tresult\n");
  for (const standin::CommandCase& c : standin::CommandCases()) {
    standin::Instance& instance = standin::ReadyInstance(host, c);
    Measure(
        c.name, [&] { c.Before(host, instance); },
        [&](Counts& counts) { Add(counts, host, c.command(host, instance)); }, failures);
  }
  for (const bench::Frame& frame : frames) {
    standin::Instance& instance = host.NewInstance(frame.width, frame.height, frame.bits);
    Measure(
        FrameName("classic render", frame), [] {},
        [&](Counts& counts) { Add(counts, host, host.Render(instance)); }, failures);
    Measure(
        FrameName("smart render", frame), [] {},
        [&](Counts& counts) {
          Add(counts, host, host.SmartPreRender(instance));
          if (!counts.err) Add(counts, host, host.SmartRender(instance));
        },
        failures);
  }
  return failures.ExitStatus();
}
