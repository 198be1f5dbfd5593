// Every failable host call of every command scenario failed in turn, and every suite
// left out in turn: the manners hold, the first error comes back, and the record writes
// that do not depend on the host's answers are made as in a run without error.
#ifndef _WIN32
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <thread>

#include "Fixture.h"
#include "Notchcraft.h"
#include "Reliability.h"

namespace {

using reliability::SuiteInfo;
using standin::Host;
using standin::Instance;

// How the world looks before the command under test.
struct Setup {
  std::vector<std::pair<PF_ParamIndex, double>> values;
  // The companion script, as JavaScript expressions the nine functions return.
  std::vector<std::string> answers;
  bool script = false;
  // A sequence setup of this instance before the command, so its answers wait.
  bool answers_waiting = false;
  A_long width = 64;
  // Further commands before the one under test; may return another instance to send it to.
  std::function<Instance*(Host&, Instance&)> before;
};

struct Scenario {
  std::string name;
  Setup setup;
  std::function<PF_Err(Host&, Instance&)> command;
  // State that outlives the command, read back by later commands; after a failed host
  // call it must read as after the clean run.
  std::function<std::string(Host&, Instance&)> probe;
  // After a missing suite's 516 it reads as after the clean run, or as if the command
  // had never been sent.
  bool probe_after_516_as_unsent = false;
  PF_Err clean_result = PF_Err_NONE;
};

// What the commands themselves find wrong; the runner reports it with the run's name.
std::vector<std::string> g_command_problems;

void Expect(bool ok, const std::string& what) {
  if (!ok) g_command_problems.push_back(what);
}

Instance& Prepare(Host& host, const Setup& setup) {
  Instance* instance = &host.NewInstance(setup.width);
  for (const auto& value : setup.values)
    reliability::SetValue(*instance, value.first, value.second);
  if (setup.script) instance->script = reliability::CompanionScript(setup.answers);
  if (setup.answers_waiting) host.SequenceSetup(*instance);
  if (setup.before)
    if (Instance* other = setup.before(host, *instance)) instance = other;
  return *instance;
}

// ---- commands

PF_Err Panel(Host& host, Instance& instance) { return host.UpdateParamsUI(instance); }
PF_Err Sequence(Host& host, Instance& instance) { return host.SequenceSetup(instance); }

std::function<PF_Err(Host&, Instance&)> Changed(PF_ParamIndex index) {
  return [index](Host& host, Instance& instance) { return host.UserChangedParam(instance, index); };
}

PF_Err Parameters(Host& host, Instance&) {
  host.out_data.num_params = -7;
  const PF_Err err = host.ParamsSetup();
  Expect(host.out_data.num_params == (err ? -7 : standin::kNumParams),
         "the parameter count is written only after every row was taken");
  return err;
}

PF_Err PreRender(Host& host, Instance& instance) {
  PF_PreRenderInput input = {};
  input.output_request.rect = {0, 0, instance.input.def.width, instance.input.def.height};
  PF_PreRenderOutput output = {};
  output.result_rect = {-3, -3, 2, 2};
  output.max_result_rect = {-4, -4, 1, 1};
  PF_PreRenderExtra extra = {&input, &output, nullptr};
  const PF_Err err = host.SmartPreRender(instance, &extra);
  if (err)
    Expect(output.result_rect.left == -3 && output.max_result_rect.bottom == 1,
           "a failed checkout leaves the rectangles");
  return err;
}

PF_Err AboutBox(Host& host, Instance& instance) {
  std::strcpy(host.out_data.return_msg, "untouched");
  const PF_Err err = host.About(&instance);
  if (err) Expect(std::strcmp(host.out_data.return_msg, "untouched") == 0, "return_msg written");
  return err;
}

PF_Err Unhandled(Host& host, Instance& instance) {
  for (PF_Cmd cmd :
       {2, 3, 6, 7, 8, 9, 10, 12, 15, 16, 17, 18, 19, 20, 21, 22, 25, 0x7fffffff, -1}) {
    const PF_Err err = host.Send(cmd, &instance);
    if (err) return err;
    Expect(host.last_calls().empty(), "command " + std::to_string(cmd) + " called the host");
  }
  return PF_Err_NONE;
}

// ---- probes

// Whether answers were waiting: the next update-parameters-UI command applies them.
std::string AnswersWaiting(Host& host, Instance& instance) {
  host.UpdateParamsUI(instance);
  int steps = 0;
  for (const standin::Call& call : host.last_calls())
    if (call.name == "AEGP_SetDynamicStreamFlag") steps++;
  return steps > 3 ? "answers waiting" : "no answers waiting";
}

// The saved gap, as switching auto gap off brings it back.
std::string SavedGap(Host& host, Instance& instance) {
  reliability::SetValue(instance, NOTCHCRAFT_AUTO_GAP, 0);
  host.UserChangedParam(instance, NOTCHCRAFT_AUTO_GAP);
  return standin::FormatDouble(host.records()[NOTCHCRAFT_GAP].u.fs_d.value);
}

// ---- the table

std::string Quoted(const std::string& text) { return reliability::JsStringLiteral(text); }

std::vector<std::string> Answers(std::initializer_list<long long> values) {
  std::vector<std::string> out;
  for (long long v : values) out.push_back(std::to_string(v));
  return out;
}

// Panel states: auto gap, secondary enable, link, pointer enable, shape, wiggle enable.
std::vector<std::pair<PF_ParamIndex, double>> PanelState(double auto_gap, double secondary,
                                                         double link, double pointer, double shape,
                                                         double wiggle) {
  return {{NOTCHCRAFT_AUTO_GAP, auto_gap},
          {NOTCHCRAFT_SECONDARY_ENABLE, secondary},
          {NOTCHCRAFT_SECONDARY_LINK_TO_POINTER_COMPLETION, link},
          {NOTCHCRAFT_POINTER_ENABLE, pointer},
          {NOTCHCRAFT_POINTER_SHAPE, shape},
          {NOTCHCRAFT_WIGGLE_ENABLE, wiggle}};
}

std::vector<Scenario> Scenarios() {
  std::vector<Scenario> table;
  auto add = [&table](const std::string& name, Setup setup,
                      std::function<PF_Err(Host&, Instance&)> command) -> Scenario& {
    Scenario s;
    s.name = name;
    s.setup = std::move(setup);
    s.command = std::move(command);
    table.push_back(std::move(s));
    return table.back();
  };
  const double kMaxInt = 2147483647.0;
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();

  // Update-parameters-UI without answers waiting, over the branches of the four rules.
  struct PanelCase {
    const char* name;
    std::vector<std::pair<PF_ParamIndex, double>> values;
  };
  const std::vector<PanelCase> panels = {
      {"panel, registered defaults", {}},
      {"panel, pointer and secondary on, shape triangle", PanelState(0, 1, 0, 1, 1, 0)},
      {"panel, auto gap, wiggle and link on, pointer off, shape line",
       PanelState(1, 0, 1, 0, 3, 1)},
      {"panel, pointer and wiggle on, shape dot", PanelState(0, 1, 1, 1, 2, 1)},
      {"panel, odd check-box values", PanelState(-1, 2, 2, -1, 1, 2)},
      {"panel, shape 0", PanelState(0, 1, 0, 1, 0, 0)},
      {"panel, shape -1", PanelState(0, 1, 0, 1, -1, 0)},
      {"panel, shape 5", PanelState(0, 1, 0, 1, 5, 0)},
      {"panel, shape 2^31-1", PanelState(0, 1, 0, 1, kMaxInt, 0)},
  };
  for (const PanelCase& c : panels) {
    Setup setup;
    setup.values = c.values;
    add(c.name, setup, Panel);
  }

  // Update-parameters-UI with answers waiting: the ruler-variant block runs.
  struct AnswerCase {
    const char* name;
    std::vector<std::string>
        answers;  // ruler, sides, baseline, shape, type, numbers, tracking, prefix, suffix
    bool script;
  };
  const std::vector<AnswerCase> answer_cases = {
      {"panel, answers of no companion script", {}, false},
      {"panel, answers type 0 shape 0 numbers on", Answers({0, 0, 0, 0, 0, 1, 0, 0, 0}), true},
      {"panel, answers type 0 shape 1 numbers on", Answers({0, 0, 0, 1, 0, 1, 1, 1, 1}), true},
      {"panel, answers type 7 tracking prefix suffix", Answers({1, 2, 0, 2, 7, 0, 1, 1, 1}), true},
      {"panel, answers type 5", Answers({1, 1, 0, 0, 5, 2, 2, 0, 1}), true},
      {"panel, answers type 4", Answers({-1, -1, 0, -1, 4, -1, 0, 1, 0}), true},
      {"panel, answers type 8", Answers({2, 0, 0, 3, 8, 0, 0, 0, 0}), true},
      {"panel, answers type 3", Answers({0, 3, 0, 1, 3, 0, 0, 0, 0}), true},
      {"panel, answers fewest hides", Answers({1, 2, 0, 2, 9, 0, 0, 0, 0}), true},
      {"panel, answers at the 32-bit limits",
       Answers({2147483647, -2147483647 - 1LL, 2147483647, -2147483647 - 1LL, 2147483647,
                -2147483647 - 1LL, 2147483647, 2147483647, 2147483647}),
       true},
      {"panel, answers type -1", Answers({1, 1, 1, 1, -1, 1, 1, 1, 1}), true},
  };
  for (const AnswerCase& c : answer_cases) {
    Setup setup;
    setup.values = PanelState(0, 1, 0, 1, 1, 0);
    setup.answers = c.answers;
    setup.script = c.script;
    setup.answers_waiting = true;
    Scenario& s = add(c.name, setup, Panel);
    s.probe = AnswersWaiting;
    s.probe_after_516_as_unsent = true;
  }
  {
    // One instance's sequence setup, the other instance's panel.
    Setup setup;
    setup.script = true;
    setup.answers = Answers({0, 0, 0, 1, 0, 0, 1, 0, 1});
    setup.answers_waiting = true;
    setup.before = [](Host& host, Instance&) {
      Instance& other = host.NewInstance();
      reliability::SetValue(other, NOTCHCRAFT_POINTER_SHAPE, 3);
      return &other;
    };
    Scenario& s = add("panel of another instance, answers waiting", setup, Panel);
    s.probe = AnswersWaiting;
    s.probe_after_516_as_unsent = true;
  }

  // User-changed-parameter, each own action and a control without one.
  {
    Setup setup;
    setup.values = {{NOTCHCRAFT_AUTO_GAP, 1}, {NOTCHCRAFT_GAP, 12.5}};
    Scenario& s = add("auto gap on, divisions at the default", setup, Changed(NOTCHCRAFT_AUTO_GAP));
    s.probe = SavedGap;
  }
  for (double divisions : {2.0, 37.0, 1.0, -1.0, kNaN, kInf, -kInf, 1e308, 0.5}) {
    Setup setup;
    setup.values = {{NOTCHCRAFT_AUTO_GAP, 1},
                    {NOTCHCRAFT_GAP, -4.25},
                    {NOTCHCRAFT_NUMBER_OF_DIVISIONS, divisions}};
    Scenario& s = add("auto gap on, divisions " + standin::FormatDouble(divisions), setup,
                      Changed(NOTCHCRAFT_AUTO_GAP));
    s.probe = SavedGap;
  }
  for (double value : {0.0, 2.0, -1.0}) {
    // Switched on earlier in this process, now off (2 and -1 count as off here too).
    Setup setup;
    setup.values = {{NOTCHCRAFT_AUTO_GAP, 1}, {NOTCHCRAFT_GAP, 77.75}};
    setup.before = [value](Host& host, Instance& instance) -> Instance* {
      host.UserChangedParam(instance, NOTCHCRAFT_AUTO_GAP);
      reliability::SetValue(instance, NOTCHCRAFT_AUTO_GAP, value);
      return nullptr;
    };
    add("auto gap off at " + standin::FormatDouble(value) + " after on", setup,
        Changed(NOTCHCRAFT_AUTO_GAP));
  }
  {
    Setup setup;
    setup.values = {{NOTCHCRAFT_AUTO_GAP, 0}, {NOTCHCRAFT_GAP, 5}};
    add("auto gap off, never on", setup, Changed(NOTCHCRAFT_AUTO_GAP));
  }
  for (double shape : {1.0, 2.0, 3.0, 4.0, 0.0, -1.0, 5.0, kMaxInt}) {
    Setup setup;
    setup.values = {{NOTCHCRAFT_POINTER_SHAPE, shape}};
    add("shape changed to " + standin::FormatDouble(shape), setup,
        Changed(NOTCHCRAFT_POINTER_SHAPE));
  }
  {
    Setup setup;
    add("randomize colors", setup, Changed(NOTCHCRAFT_RANDOMIZE_COLORS));
    setup.values = {{NOTCHCRAFT_POINTER_SHAPE, 3}};
    add("reset colors, shape line", setup, Changed(NOTCHCRAFT_RESET_COLORS));
  }
  {
    // Stored values apart from their controls, so every copy changes something.
    Setup setup;
    setup.values = {{NOTCHCRAFT_DEFAULT_NUMBER_OF_DIVISIONS, 12},
                    {NOTCHCRAFT_DEFAULT_GAP, -3},
                    {NOTCHCRAFT_DEFAULT_HEIGHT_BIAS, -500},
                    {NOTCHCRAFT_DEFAULT_TEXT_DISTANCE, 42},
                    {NOTCHCRAFT_TEXT_DISTANCE, -9},
                    {NOTCHCRAFT_POINTER_DISTANCE, kNaN},
                    {NOTCHCRAFT_RESET_TRIGGERED, 0}};
    add("reset triggered", setup, Changed(NOTCHCRAFT_RESET_TRIGGERED));
    add("default text distance changed", setup, Changed(NOTCHCRAFT_DEFAULT_TEXT_DISTANCE));
  }
  for (PF_ParamIndex index : std::initializer_list<PF_ParamIndex>{
           NOTCHCRAFT_TEXT_ROTATION_FOLLOW, NOTCHCRAFT_POINTER_ENABLE, NOTCHCRAFT_WIGGLE_ENABLE,
           NOTCHCRAFT_EFFECTOR_OPACITY_INVERT_SELECTION, 0, -1, 115}) {
    Setup setup;
    add("changed " + std::to_string(index) + ", no own action", setup, Changed(index));
  }

  // Sequence setup: the companion-script query.
  struct ScriptCase {
    const char* name;
    std::vector<std::string> answers;
    bool script;
  };
  const std::string mebibyte = reliability::Mebibyte("\"7\"");
  const std::vector<ScriptCase> scripts = {
      {"sequence setup, no companion script", {}, false},
      {"sequence setup, numbers", Answers({1, 2, 5, 1, 7, 0, 1, 1, 0}), true},
      {"sequence setup, texts",
       {"3.9", "-1", "\"12abc\"", "\" 4\"", "true", "undefined", "\"\"", "null", "\"x\""},
       true},
      {"sequence setup, signs and notations",
       {Quoted("+5"), Quoted("-"), Quoted("0x10"), Quoted("1e3"), Quoted("99999999999"),
        Quoted("-99999999999"), Quoted("4294967296"), Quoted("+-3"), Quoted("\t\n 8")},
       true},
      {"sequence setup, a mebibyte of digits",
       {mebibyte, "\" \" + " + mebibyte, "\"-\" + " + mebibyte, "1", "2", "3", "4", "5", "6"},
       true},
      {"sequence setup, text that is not UTF-8",
       {"\"\\ud800\"", "\"7\\udfff\"", "\"\\udbff\\udbff3\"", Quoted("\xff\xfe"), "\"\\u0000 9\"",
        "\"\\uffff\"", "0", "0", "0"},
       true},
      {"sequence setup, functions that throw",
       {"(function () { throw 1; })()", "nosuchname", "0", "0", "0", "0", "0", "0", "0"},
       true},
  };
  for (const ScriptCase& c : scripts) {
    Setup setup;
    setup.answers = c.answers;
    setup.script = c.script;
    Scenario& s = add(c.name, setup, Sequence);
    s.probe = AnswersWaiting;
    s.probe_after_516_as_unsent = true;
  }
  {
    // The host's engine refuses the companion script, so the first query fails by itself.
    Setup setup;
    setup.script = true;
    setup.answers = {"1 +"};
    Scenario& s = add("sequence setup, a companion script that does not load", setup, Sequence);
    s.clean_result = PF_Err_INTERNAL_STRUCT_DAMAGED;
    s.probe = AnswersWaiting;
    s.probe_after_516_as_unsent = true;
  }
  {
    Setup setup;
    setup.width = 0;
    setup.script = true;
    setup.answers = Answers({1, 1, 1, 1, 1, 1, 1, 1, 1});
    Scenario& s = add("sequence setup, width 0", setup, Sequence);
    s.probe = AnswersWaiting;
  }

  // Parameter setup, renders, About and the codes without a handler.
  add("registration", Setup(), [](Host& host, Instance&) { return host.Register(); });
  add("parameter setup", Setup(), Parameters);
  add("classic render", Setup(),
      [](Host& host, Instance& instance) { return host.Render(instance); });
  add("smart pre-render", Setup(), PreRender);
  {
    Setup setup;
    setup.before = [](Host& host, Instance& instance) -> Instance* {
      host.SmartPreRender(instance);
      return nullptr;
    };
    add("smart render", setup,
        [](Host& host, Instance& instance) { return host.SmartRender(instance); });
  }
  add("about", Setup(), AboutBox);
  {
    Setup setup;
    setup.before = [](Host& host, Instance&) -> Instance* {
      host.appl_id = 0x50724D72;  // 'PrMr'
      return nullptr;
    };
    add("about under Premiere Pro", setup, AboutBox);
  }
  add("commands without a handler", Setup(), Unhandled);
  return table;
}

// ---- the runner

using Records = std::array<PF_ParamDef, standin::kNumParams>;

struct Outcome {
  PF_Err result = PF_Err_NONE;
  std::vector<standin::Call> calls;
  Records records{};
  std::vector<std::string> breaches;  // made by the command under test
  std::string probe;
  // The records as they were at the call the run was asked to note (keep_records_at_call).
  Records records_at_call{};
  // The first suite acquisition in the whole run's trace that no call of it follows at once.
  std::string acquired_before_use;
  // Whether a command it sent makes a suite handler, so that a null basic suite ends it
  // with 516.
  bool makes_suite_handler = false;
};

// What a worker counts.
struct Tally {
  long points = 0, runs = 0, clean_runs = 0;
  std::set<std::string> reached;  // host functions that a clean run called and could fail
};

class SweepTest : public PluginTest {
 protected:
  // One run in a fresh host: setup, then arrange the fault, send the command, read the
  // probe with every fault cleared.
  Outcome Run(const Scenario& s, const std::function<void(Host&)>& arrange, bool send = true) {
    host.reset();
    host = std::make_unique<Host>(standin::DefaultPluginPath());
    Outcome out;
    std::vector<std::string> outside;  // breaches before or after the command: never excused
    std::vector<std::string>* sink = &outside;
    host->on_breach = [&sink](const std::string& what) { sink->push_back(what); };
    host->Load();
    Instance& instance = Prepare(*host, s.setup);
    if (send) {
      arrange(*host);
      sink = &out.breaches;
      const size_t sent = host->commands_sent().size();
      out.result = s.command(*host, instance);
      sink = &outside;
      for (size_t i = sent; i < host->commands_sent().size(); ++i)
        if (reliability::MakesSuiteHandler(host->commands_sent()[i], host->appl_id))
          out.makes_suite_handler = true;
      out.calls = host->last_calls();
      out.records = host->records();
      out.records_at_call = host->records_at_call;
      host->keep_records_at_call = -1;
    }
    host->ClearFaults();
    host->RestoreSuites();
    host->null_basic_suite = false;
    if (s.probe) out.probe = s.probe(*host, instance);
    out.acquired_before_use = reliability::AcquiredBeforeUse(host->trace());
    host->on_breach = nullptr;
    for (const std::string& breach : outside) Problem(s.name + ": outside the command: " + breach);
    return out;
  }

  void Problem(const std::string& what) {
    problems_++;
    report_(what);
  }
  bool TooMany() const { return problems_ > 40; }

  // What the command itself found wrong in the run named where.
  void CommandProblems(const std::string& where) {
    for (const std::string& what : g_command_problems) Problem(where + ": " + what);
    g_command_problems.clear();
  }

  // Runs body for every scenario in worker processes, one fresh host per run in each:
  // the sweep takes a fraction of the time, and a crash in one run ends only its worker.
  // Each worker takes the next scenario not yet taken; problems and counts come back
  // through a pipe per worker.
  Tally Spread(size_t count, const std::function<void(size_t, Tally&)>& body) {
#ifdef _WIN32
    // No fork here: one process takes every item in turn.
    Tally total;
    for (size_t i = 0; i < count && !TooMany(); ++i) body(i, total);
    host.reset();
    return total;
#else
    host.reset();
    const size_t workers =
        std::max<size_t>(1, std::min<size_t>(count, std::thread::hardware_concurrency()));
    void* shared = mmap(nullptr, sizeof(std::atomic<size_t>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
      ADD_FAILURE() << "no shared memory for the sweep workers";
      return Tally();
    }
    std::atomic<size_t>* next = new (shared) std::atomic<size_t>(0);
    std::vector<std::pair<pid_t, int>> children;
    for (size_t w = 0; w < workers; ++w) {
      int fds[2];
      if (pipe(fds) != 0) {
        ADD_FAILURE() << "no pipe";
        break;
      }
      std::fflush(nullptr);
      const pid_t pid = fork();
      if (pid == 0) {
        close(fds[0]);
        FILE* out = fdopen(fds[1], "w");
        report_ = [out](std::string what) {
          std::replace(what.begin(), what.end(), '\n', ' ');
          std::fprintf(out, "P %s\n", what.c_str());
        };
        Tally tally;
        for (size_t i = (*next)++; i < count && !TooMany(); i = (*next)++) body(i, tally);
        host.reset();
        for (const std::string& name : tally.reached) std::fprintf(out, "R %s\n", name.c_str());
        std::fprintf(out, "T %ld %ld %ld\n", tally.points, tally.runs, tally.clean_runs);
        std::fclose(out);
        _exit(0);
      }
      close(fds[1]);
      children.push_back({pid, fds[0]});
    }
    Tally total;
    for (const auto& child : children) {
      FILE* in = fdopen(child.second, "r");
      char* line = nullptr;
      size_t capacity = 0;
      bool finished = false;
      ssize_t length;
      while ((length = getline(&line, &capacity, in)) > 0) {
        std::string text(line, size_t(length));
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (text.rfind("P ", 0) == 0) {
          ADD_FAILURE() << text.substr(2);
        } else if (text.rfind("R ", 0) == 0) {
          total.reached.insert(text.substr(2));
        } else if (text.rfind("T ", 0) == 0) {
          long points = 0, runs = 0, clean_runs = 0;
          finished = std::sscanf(text.c_str() + 2, "%ld %ld %ld", &points, &runs, &clean_runs) == 3;
          total.points += points;
          total.runs += runs;
          total.clean_runs += clean_runs;
        }
      }
      std::free(line);
      std::fclose(in);
      int status = 0;
      waitpid(child.first, &status, 0);
      if (!finished || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE() << "a sweep worker ended early (status " << status << "); see its output";
    }
    munmap(shared, sizeof(std::atomic<size_t>));
    return total;
#endif
  }

  // Records after a failed or cut-short run against the clean run's, field by field.
  void SameRecords(const std::string& where, const Records& clean, const Records& run) {
    for (int i = 1; i < standin::kNumParams; ++i) {
      const PF_ParamDef& a = clean[size_t(i)];
      const PF_ParamDef& b = run[size_t(i)];
      if (a.ui_flags != b.ui_flags)
        Problem(where + ": ui_flags of " + std::to_string(i) + " differ from the clean run's");
      if (a.uu.change_flags != b.uu.change_flags)
        Problem(where + ": change flags of " + std::to_string(i) + " differ from the clean run's");
      if (!reliability::SameValue(a, b))
        Problem(where + ": value of " + std::to_string(i) + " differs from the clean run's");
    }
  }

  // The run's calls follow the clean run's up to where it was cut short, no further than
  // limit, and from there on only give back what was obtained.
  void CutShort(const std::string& where, const Outcome& clean, const Outcome& run, size_t limit) {
    size_t same = 0;
    while (same < run.calls.size() && same < clean.calls.size() && same < limit &&
           run.calls[same].name == clean.calls[same].name)
      same++;
    for (size_t i = same; i < run.calls.size(); ++i) {
      if (!reliability::IsRelease(run.calls[i].name)) {
        Problem(where + ": call " + std::to_string(i + 1) + " " + run.calls[i].line +
                (i < limit ? " differs from the clean run's" : " after the failure"));
        return;
      }
    }
  }

  // The run made the clean run's calls up to the first use of the suite left out, each as
  // the clean run made it (the random colour values aside), and after it only gave back
  // what it had obtained and closed its undo group.
  void EndsAtFirstUse(const std::string& where, const Outcome& clean, const Outcome& run,
                      size_t first_use) {
    for (size_t i = 0; i < first_use; ++i) {
      if (i == run.calls.size()) {
        Problem(where + ": ended after " + std::to_string(i) + " calls, before the first use " +
                clean.calls[first_use].line);
        return;
      }
      const standin::Call& a = clean.calls[i];
      const standin::Call& b = run.calls[i];
      if (a.name != b.name || (a.name != "AEGP_SetStreamValue" && a.line != b.line)) {
        Problem(where + ": call " + std::to_string(i + 1) + " " + b.line +
                ", not the clean run's " + a.line);
        return;
      }
    }
    for (size_t i = first_use; i < run.calls.size(); ++i) {
      if (!reliability::IsRelease(run.calls[i].name)) {
        Problem(where + ": call " + std::to_string(i + 1) + " " + run.calls[i].line +
                " after the first use " + clean.calls[first_use].line);
        return;
      }
    }
  }

  // The run made the clean run's calls, in its order.
  void SameCalls(const std::string& where, const Outcome& clean, const Outcome& run) {
    if (!reliability::SameCalls(run.calls, clean.calls))
      Problem(where + ": " + std::to_string(run.calls.size()) + " calls, not the clean run's " +
              std::to_string(clean.calls.size()));
  }

  // The clean run of a scenario, with its own checks.
  Outcome Clean(const Scenario& s, Tally& tally) {
    const Outcome clean = Run(s, [](Host&) {});
    tally.clean_runs++;
    CommandProblems(s.name + ", clean");
    if (clean.result != s.clean_result)
      Problem(s.name + ", clean: result " + std::to_string(clean.result));
    for (const std::string& breach : clean.breaches) Problem(s.name + ", clean: " + breach);
    Traced(s.name + ", clean", clean);
    return clean;
  }

  // Each suite the run acquired was used at once.
  void Traced(const std::string& where, const Outcome& run) {
    if (!run.acquired_before_use.empty())
      Problem(where + ": acquired before its use: " + run.acquired_before_use);
  }

  std::function<void(const std::string&)> report_ = [](const std::string& what) {
    ADD_FAILURE() << what;
  };
  int problems_ = 0;
};

// How a failure at call k is arranged: the error it reports, and those of later calls.
struct FailMode {
  const char* name;
  A_Err first;
  A_Err later;  // 0: later calls succeed
};

const FailMode kFailModes[] = {
    {"alone", PF_Err_INTERNAL_STRUCT_DAMAGED, 0},
    {"alone, a negative code", -1, 0},
    {"with every later call", PF_Err_OUT_OF_MEMORY, PF_Err_OUT_OF_MEMORY},
    {"with every later call failing otherwise", PF_Err_BAD_CALLBACK_PARAM,
     PF_Err_INTERNAL_STRUCT_DAMAGED},
};

int FailableCalls(const Outcome& outcome) {
  int n = 0;
  for (const standin::Call& call : outcome.calls) n = std::max(n, call.number);
  return n;
}

TEST_F(SweepTest, EveryFailedHostCallKeepsTheMannersTheFirstErrorAndTheRecordWrites) {
  const std::vector<Scenario> table = Scenarios();
  // Each scenario's points in slices (k = slice, slice + kSlices, ...), so that the long
  // scenarios spread over the workers too.
  const int kSlices = 8;
  const Tally total = Spread(table.size() * kSlices, [&](size_t item, Tally& tally) {
    const Scenario& s = table[item / kSlices];
    const int slice = int(item % kSlices);
    const Outcome clean = Clean(s, tally);
    for (const standin::Call& call : clean.calls)
      if (call.number > 0) tally.reached.insert(call.name);
    const int n = FailableCalls(clean);
    if (slice == 0) tally.points += n;
    for (int k = 1 + slice; k <= n && !TooMany(); k += kSlices) {
      for (const FailMode& mode : kFailModes) {
        const std::string where = s.name + ", call " + std::to_string(k) + " failing " + mode.name;
        const Outcome run = Run(s, [&](Host& h) {
          h.FailNth(k, mode.first, mode.later == mode.first);
          if (mode.later && mode.later != mode.first) h.FailNth(k + 1, mode.later, true);
        });
        tally.runs++;
        CommandProblems(where);
        if (run.result != mode.first)
          Problem(where + ": result " + std::to_string(run.result) + ", not the first error " +
                  std::to_string(mode.first));
        for (const std::string& breach : run.breaches) Problem(where + ": " + breach);
        Traced(where, run);
        size_t pos = run.calls.size();
        for (size_t i = 0; i < run.calls.size(); ++i)
          if (run.calls[i].number == k) pos = i;
        if (pos == run.calls.size() || run.calls[pos].result != mode.first ||
            pos >= clean.calls.size() || clean.calls[pos].number != k) {
          Problem(where + ": call " + std::to_string(k) + " was not made where the clean run " +
                  "made it, or did not fail");
          continue;
        }
        CutShort(where, clean, run, pos + 1);
        SameRecords(where, clean.records, run.records);
        if (run.probe != clean.probe)
          Problem(where + ": afterwards \"" + run.probe + "\", after the clean run \"" +
                  clean.probe + "\"");
      }
    }
  });
  // Together the clean runs reach every host call that can fail.
  const std::set<std::string> failable = {"add_param",
                                          "copy",
                                          "checkout_layer",
                                          "checkout_layer_pixels",
                                          "checkout_output",
                                          "PF_UpdateParamUI",
                                          "AEGP_ExecuteScript",
                                          "AEGP_LockMemHandle",
                                          "AEGP_FreeMemHandle",
                                          "AEGP_GetNewEffectForEffect",
                                          "AEGP_GetNewEffectStreamByIndex",
                                          "AEGP_SetDynamicStreamFlag",
                                          "AEGP_SetStreamValue",
                                          "AEGP_DisposeStream",
                                          "AEGP_DisposeEffect",
                                          "AEGP_StartUndoGroup",
                                          "AEGP_EndUndoGroup"};
  for (const std::string& name : failable)
    EXPECT_TRUE(total.reached.count(name)) << "no scenario reaches " << name;
  std::printf(
      "fail-k sweep: %zu scenarios, %ld points, %ld runs with a failure (and %ld clean), "
      "%zu failable host functions\n",
      table.size(), total.points, total.runs, total.clean_runs, total.reached.size());
}

TEST_F(SweepTest, EveryMissingSuiteEndsTheCommandWith516WhereItIsUsed) {
  const std::vector<Scenario> table = Scenarios();
  const Tally total = Spread(table.size(), [&](size_t index, Tally& tally) {
    const Scenario& s = table[index];
    const Outcome clean = Clean(s, tally);
    // The state the command found, for what a 516 must leave as it was.
    const Outcome unsent = Run(
        s, [](Host&) {}, false);
    tally.clean_runs++;
    const std::string expected_516_probe = s.probe_after_516_as_unsent ? unsent.probe : clean.probe;

    for (const SuiteInfo& suite : reliability::Suites()) {
      const std::string where =
          s.name + ", without " + suite.name + " " + std::to_string(suite.version);
      const Outcome run = Run(s, [&](Host& h) { h.LeaveOutSuite(suite.name, suite.version); });
      tally.runs++;
      CommandProblems(where);
      // The host itself takes a handle that only the missing suite could give back for no
      // breach; every other one counts.
      for (const std::string& breach : run.breaches) Problem(where + ": " + breach);
      Traced(where, run);
      const size_t first_use = reliability::FirstUse(suite, clean.calls);
      if (first_use == clean.calls.size()) {
        if (run.result != clean.result)
          Problem(where + ": result " + std::to_string(run.result) +
                  " for a suite it does not use");
        SameCalls(where, clean, run);
        SameRecords(where, clean.records, run.records);
        if (run.probe != clean.probe) Problem(where + ": afterwards \"" + run.probe + "\"");
        continue;
      }
      if (run.result != PF_Err_BAD_CALLBACK_PARAM)
        Problem(where + ": result " + std::to_string(run.result) + ", not 516");
      for (const standin::Call& call : run.calls)
        if (reliability::CarriedBy(suite, call.name)) Problem(where + ": called " + call.line);
      EndsAtFirstUse(where, clean, run, first_use);
      // What the command wrote into its records before that point stays written, and
      // nothing after it is.
      const Outcome at_first_use =
          Run(s, [first_use](Host& h) { h.keep_records_at_call = int(first_use); });
      tally.clean_runs++;
      SameRecords(where + ", against the clean run at its first use", at_first_use.records_at_call,
                  run.records);
      if (run.probe != expected_516_probe)
        Problem(where + ": afterwards \"" + run.probe + "\", expected \"" + expected_516_probe +
                "\"");
    }

    // No basic suite at all.
    const std::string where = s.name + ", without the basic suite";
    const Outcome run = Run(s, [](Host& h) { h.null_basic_suite = true; });
    tally.runs++;
    CommandProblems(where);
    for (const std::string& breach : run.breaches) Problem(where + ": " + breach);
    Traced(where, run);
    if (clean.makes_suite_handler) {
      if (run.result != PF_Err_BAD_CALLBACK_PARAM)
        Problem(where + ": result " + std::to_string(run.result) + ", not 516");
      if (!run.calls.empty()) Problem(where + ": " + run.calls[0].line);
      if (run.probe != unsent.probe) Problem(where + ": afterwards \"" + run.probe + "\"");
    } else {
      if (run.result != clean.result) Problem(where + ": result " + std::to_string(run.result));
      SameCalls(where, clean, run);
      if (run.probe != clean.probe) Problem(where + ": afterwards \"" + run.probe + "\"");
    }
  });
  std::printf(
      "missing-suite sweep: %zu scenarios, %zu suites and the basic suite, %ld runs without "
      "one (and %ld clean)\n",
      table.size(), reliability::Suites().size(), total.runs, total.clean_runs);
}

}  // namespace
