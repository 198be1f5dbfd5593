// Wall time of the plug-in's commands through the stand-in host: each render path
// against the host's own copy of the same frame, and every other command. A command that
// returns an error ends its benchmark with the error and fails the run.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "CommandCases.h"
#include "Failures.h"
#include "Frames.h"

namespace {

bench::Failures& RunFailures() {
  static bench::Failures failures;
  return failures;
}

// One host for the whole run: the stand-in host allows one at a time.
standin::Host& TheHost() {
  static std::unique_ptr<standin::Host> host = [] {
    auto made = std::make_unique<standin::Host>(standin::DefaultPluginPath());
    made->lean = true;
    RunFailures().Watch(*made);
    bench::Load(*made, RunFailures());
    return made;
  }();
  return *host;
}

// One instance per frame size, made at first use: filling a large frame takes a while.
standin::Instance& FrameInstance(const benchmark::State& state) {
  static std::map<std::tuple<int64_t, int64_t, int64_t>, standin::Instance*> made;
  const auto key = std::make_tuple(state.range(0), state.range(1), state.range(2));
  standin::Instance*& instance = made[key];
  if (!instance)
    instance =
        &TheHost().NewInstance(A_long(state.range(0)), A_long(state.range(1)), int(state.range(2)));
  return *instance;
}

void CountFrameBytes(benchmark::State& state, const standin::Instance& instance) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(instance.input.pixels.size()));
}

PF_Err ClassicRender(standin::Host& host, standin::Instance& instance) {
  return host.Render(instance);
}

PF_Err HostCopy(standin::Host& host, standin::Instance& instance) {
  return host.CopyFrame(instance);
}

// This thread's CPU time in seconds: what a frame cost, whatever else the machine runs.
double ThreadSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// The benchmark's result carries the error too, under the benchmark's name.
bool Failed(benchmark::State& state, PF_Err err) {
  if (err) state.SkipWithError(("error " + std::to_string(err)).c_str());
  return RunFailures().Check("a benchmarked command", err);
}

// Times one frame through the render path under test and, outside the benchmark's own
// timing, one host copy of the same frame beside it, before and after by turns. The
// machine's load shifts both alike, so the median of the frame-by-frame ratios is the
// figure: the render path against the host copy.
template <PF_Err (*Run)(standin::Host&, standin::Instance&)>
void RenderAgainstHostCopy(benchmark::State& state) {
  standin::Host& host = TheHost();
  standin::Instance& instance = FrameInstance(state);
  std::vector<double> ratios;
  bool copy_first = false;
  auto timed_copy = [&](double* seconds) {
    state.PauseTiming();
    const double start = ThreadSeconds();
    const PF_Err err = HostCopy(host, instance);
    *seconds = ThreadSeconds() - start;
    state.ResumeTiming();
    return err;
  };
  for (auto _ : state) {
    double copy = 0.0;
    if (copy_first && Failed(state, timed_copy(&copy))) break;
    const double start = ThreadSeconds();
    if (Failed(state, Run(host, instance))) break;
    const double render = ThreadSeconds() - start;
    if (!copy_first && Failed(state, timed_copy(&copy))) break;
    ratios.push_back(render / copy);
    copy_first = !copy_first;
  }
  state.counters["ratio"] = Median(ratios);
  CountFrameBytes(state, instance);
}

void BM_HostCopy(benchmark::State& state) {
  standin::Host& host = TheHost();
  standin::Instance& instance = FrameInstance(state);
  for (auto _ : state)
    if (Failed(state, HostCopy(host, instance))) break;
  CountFrameBytes(state, instance);
}

void BM_ClassicRender(benchmark::State& state) { RenderAgainstHostCopy<ClassicRender>(state); }
void BM_SmartRender(benchmark::State& state) {
  RenderAgainstHostCopy<bench::SmartRenderFrame>(state);
}

double Min(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

void FrameArguments(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"width", "height", "bits"});
  for (const bench::Frame& frame : bench::kFrames)
    benchmark->Args({frame.width, frame.height, frame.bits});
  benchmark->ComputeStatistics("min", Min);
}

BENCHMARK(BM_ClassicRender)->Apply(FrameArguments);
BENCHMARK(BM_SmartRender)->Apply(FrameArguments);
BENCHMARK(BM_HostCopy)->Apply(FrameArguments);

// One benchmark per command case, on an instance of its own.
void CommandLoop(benchmark::State& state, const standin::CommandCase* c) {
  standin::Host& host = TheHost();
  static std::map<const standin::CommandCase*, standin::Instance*> made;
  standin::Instance*& instance = made[c];
  if (!instance) instance = &standin::ReadyInstance(host, *c);
  for (auto _ : state) {
    if (c->before) {
      state.PauseTiming();
      c->before(host, *instance);
      state.ResumeTiming();
    }
    if (Failed(state, c->command(host, *instance))) break;
  }
}

void RegisterCommands() {
  for (const standin::CommandCase& c : standin::CommandCases())
    benchmark::RegisterBenchmark((std::string("BM_Command/") + c.name).c_str(), CommandLoop, &c)
        ->ComputeStatistics("min", Min);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterCommands();
  const size_t ran = benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!ran) {
    std::fprintf(stderr, "failed: no benchmark matches the filter\n");
    return 1;
  }
  return RunFailures().ExitStatus();
}
