#include "CommandLine.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>

#include "PanelReport.h"
#include "ParamsReport.h"
#include "RegularFile.h"
#include "ScriptEngine.h"

namespace standin {

namespace {

constexpr const char* kProgram = "notchcraft-host";
constexpr int kExitFailed = 1;
constexpr int kExitBadInput = 2;
// A script file larger than this is refused: reading it could fill the host's memory.
constexpr std::uintmax_t kLargestScript = std::uintmax_t(16) << 20;

constexpr const char* kHelp = R"(Usage: notchcraft-host [OPTION]...
Loads the Notchcraft plug-in into the stand-in host, walks the main road and prints the
effect-controls panel as a user would see it, then the About text.

The road:
  1. registration, About, global setup, parameter setup;
  2. sequence setup of one instance applied to a 64x48 layer, with the companion
     script of --script loaded (none by default);
  3. each --set, in order: the value written into the control, then, where the
     control is supervised, a user-changed-parameter command for it;
  4. one update-parameters-UI command;
  5. each --press, in order: a user-changed-parameter command for the button, then
     an update-parameters-UI command;
  6. smart pre-render and smart render of a frame, then a classic render, each
     checked to leave the output equal to the input.

Options:
  --plugin PATH         the plug-in to load (default: the one built beside this program):
                        a regular file of at most 256 MiB (a link to one is followed)
  --script FILE         the companion script (JavaScript) the script queries run against:
                        a regular file of at most 16 MiB (a link to one is followed)
  --set INDEX=VALUE     set the control at INDEX (1 to 114); may be repeated
  --press INDEX         press the button at INDEX; may be repeated
  --all                 also list hidden controls, marked [hidden]
  --trace               also print every command sent and every host call, suites
                        acquired and released included; a run that stops early
                        prints what it gathered first
  --params              print the registered parameter set after parameter setup and stop
  --script-timeout SECONDS
                        the time each script run may take, the script's loading
                        included (default 10); a run over it ends the run, however
                        it ended or did not
  -h, --help            print this text and stop

Values for --set, by the control's type:
  float slider   a decimal number            --set 1=12.5
  slider         an integer                  --set 12=150
  angle          degrees                     --set 9=-45
  check box      0 or 1, off or on           --set 57=on
  pop-up         a 1-based number or a name  --set 59=3, --set 59=Line
  colour         #RRGGBB or r,g,b            --set 11=#FF8000, --set 11=255,128,0
A slider's value must lie in the control's valid range (--params shows valid_min
and valid_max); an angle, from -32768 to 32767.99998 degrees (16.16 fixed point).

The panel shows each control that the plug-in registered, with its label and value,
under its groups; disabled controls are marked [disabled]. A breach of the host's
rules (a handle never given back, for example) ends the run after the command that
made it, with one line on stderr.

Each script run, the script's loading included, may hold at most 256 MiB in its
JavaScript engine; a run that asks for more ends the run as one over its time limit
does, however the script catches errors.

Exit status: 0 on success; 1 when the plug-in cannot be loaded, a command returns an
error, a render changes the picture, the plug-in breaches its manners or the output
cannot be written; 2 for bad input (an unknown option, index or value, a missing or
broken script, a script run over its time or memory limit). A crash (SIGSEGV, SIGBUS,
SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP; a stack overflow included) says in one line
what the host was doing, then ends it by its signal; a plug-in that calls exit says so
in one line and ends it with 1. Every other signal that ends a process ends the host as
it would, with no line; SIGXFSZ is ignored, so a write past a file-size limit fails as
on a full disk (exit 1). In each case the copy of the plug-in the host made is removed
first.
)";

// Ends the run with one line on stderr.
struct Stop {
  std::string message;
  int code;
};

[[noreturn]] void BadInput(const std::string& message) { throw Stop{message, kExitBadInput}; }
[[noreturn]] void Failed(const std::string& message) { throw Stop{message, kExitFailed}; }

std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// ---- numbers as the command line gives them

bool ParseInteger(const std::string& text, long long* out) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno || *end) return false;
  *out = value;
  return true;
}

bool ParseLong(const std::string& text, A_long* out) {
  long long value = 0;
  if (!ParseInteger(text, &value) || value < INT32_MIN || value > INT32_MAX) return false;
  *out = A_long(value);
  return true;
}

bool ParseDecimal(const std::string& text, double* out) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (*end || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

double ParseSeconds(const std::string& text) {
  double seconds = 0;
  if (!ParseDecimal(text, &seconds) || seconds <= 0)
    BadInput("--script-timeout " + Quoted(text) + " is not a number of seconds above 0");
  return seconds;
}

bool ParseChannel(const std::string& text, A_u_char* out) {
  long long value = 0;
  if (!ParseInteger(text, &value) || value < 0 || value > 255) return false;
  *out = A_u_char(value);
  return true;
}

bool ParseColor(const std::string& text, PF_Pixel* out) {
  if (text.size() == 7 && text[0] == '#') {
    unsigned channels[3];
    for (int c = 0; c < 3; ++c) {
      const std::string hex = text.substr(size_t(1 + 2 * c), 2);
      if (!std::isxdigit(static_cast<unsigned char>(hex[0])) ||
          !std::isxdigit(static_cast<unsigned char>(hex[1])))
        return false;
      channels[c] = unsigned(std::strtoul(hex.c_str(), nullptr, 16));
    }
    out->red = A_u_char(channels[0]);
    out->green = A_u_char(channels[1]);
    out->blue = A_u_char(channels[2]);
    return true;
  }
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, ',');) parts.push_back(part);
  return parts.size() == 3 && text.back() != ',' && ParseChannel(parts[0], &out->red) &&
         ParseChannel(parts[1], &out->green) && ParseChannel(parts[2], &out->blue);
}

// A 16.16 fixed-point value, as a double that is already a whole number.
bool FitsFixed(double fixed) { return fixed >= INT32_MIN && fixed <= INT32_MAX; }

// The ends of what a 16.16 fixed-point angle holds, as --set names them: each stores.
constexpr double kLowestFixedDegrees = -32768;
constexpr double kHighestFixedDegrees = 32767.99998;

// ---- the options

struct Options {
  std::string plugin;
  std::string script_path;
  double script_seconds = kDefaultScriptSeconds;
  std::vector<std::string> sets;
  std::vector<std::string> presses;
  bool all = false, trace = false, params = false, help = false;
};

// ---- the companion script

// Without --script the queries still run, in an engine with no companion script.
std::string ScriptName(const std::string& path) {
  return path.empty() ? std::string("a script query") : "script " + path;
}

std::string ScriptTooLongText(const std::string& path, double seconds) {
  return ScriptName(path) + " ran over the time limit of " + FormatDouble(seconds) + " s";
}

[[noreturn]] void ScriptTooLong(const std::string& path, double seconds) {
  BadInput(ScriptTooLongText(path, seconds));
}

[[noreturn]] void ScriptTooLarge(const std::string& path) {
  BadInput(ScriptName(path) + " ran over the memory limit of " + kScriptMemoryText);
}

// Whether the command line runs as the program, which owns its process.
bool g_program = false;

// Only a regular file is read, and only so far: a directory, a device or a pipe is
// refused, checked on the file opened (an open that does not wait for a pipe's writer).
std::string ReadScript(const std::string& path, double seconds) {
  std::string source;
  switch (ReadRegularFile(path, kLargestScript, &source)) {
    case FileRead::kRead:
      break;
    case FileRead::kCannotRead:
      BadInput("cannot read script " + path);
    case FileRead::kNotRegular:
      BadInput("script " + path + " is not a regular file");
    case FileRead::kTooLarge:
      BadInput("script " + path + " is larger than 16 MiB");
  }
  std::string error;
  bool timed_out = false, over_memory = false;
  if (!CheckScript(source, &error, seconds, &timed_out, &over_memory)) {
    if (timed_out) ScriptTooLong(path, seconds);
    if (over_memory) ScriptTooLarge(path);
    BadInput("script " + path + " does not load: " + error);
  }
  return source;
}

Options ParseOptions(const std::vector<std::string>& args) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) BadInput(arg + " needs a value (see --help)");
      return args[++i];
    };
    // An empty path would otherwise read as the option left out.
    auto path = [&]() -> const std::string& {
      const std::string& given = value();
      if (given.empty()) BadInput(arg + " \"\" names no file");
      return given;
    };
    if (arg == "-h" || arg == "--help")
      options.help = true;
    else if (arg == "--plugin")
      options.plugin = path();
    else if (arg == "--script")
      options.script_path = path();
    else if (arg == "--script-timeout")
      options.script_seconds = ParseSeconds(value());
    else if (arg == "--set")
      options.sets.push_back(value());
    else if (arg == "--press")
      options.presses.push_back(value());
    else if (arg == "--all")
      options.all = true;
    else if (arg == "--trace")
      options.trace = true;
    else if (arg == "--params")
      options.params = true;
    else
      BadInput("unknown option \"" + arg + "\" (see --help)");
  }
  return options;
}

// ---- controls

std::string Describe(PF_ParamIndex index, const PF_ParamDef& def) {
  return "control " + std::to_string(index) + " \"" + Label(def) + "\"";
}

// The index of a control as --set and --press give it.
PF_ParamIndex ControlIndex(const std::string& text, const Host& host) {
  // Bounded by the instance's records too, should a plug-in register more than it may.
  const A_long count = A_long(std::min(host.registered.size(), size_t(kNumParams - 1)));
  A_long index = 0;
  if (!ParseLong(text, &index) || index < 1 || index > count)
    BadInput("unknown control index " + Quoted(text) + " (controls are 1 to " +
             std::to_string(count) + ")");
  return index;
}

// One --set, checked against its control's type before the road starts.
struct Setting {
  PF_ParamIndex index = 0;
  double real = 0;
  A_long whole = 0;
  PF_Pixel color = {};
};

// Whether value lies in [low, high] as the range, held in floats, reads it: typing the
// bound the range shows gives the bound, though the float is not that decimal.
bool WithinFloatRange(double value, float low, float high) {
  if (std::fabs(value) > double(std::numeric_limits<float>::max())) return false;
  const float typed = float(value);
  return typed >= low && typed <= high;
}

Setting ParseSetting(const std::string& text, const Host& host) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos) BadInput("--set " + Quoted(text) + " is not INDEX=VALUE");
  Setting setting;
  setting.index = ControlIndex(text.substr(0, equals), host);
  const std::string value = text.substr(equals + 1);
  const PF_ParamDef& def = host.registered[size_t(setting.index - 1)];
  auto wrong = [&](const std::string& kind, const std::string& expected) {
    BadInput(Describe(setting.index, def) + " is " + kind + ": expected " + expected + ", got " +
             Quoted(value));
  };
  switch (def.param_type) {
    // Sliders take what a user could type into them: a value in their valid range.
    case PF_Param_FLOAT_SLIDER: {
      const PF_FloatSliderDef& slider = def.u.fs_d;
      if (!ParseDecimal(value, &setting.real) ||
          !WithinFloatRange(setting.real, slider.valid_min, slider.valid_max))
        wrong("a float slider", "a decimal number from " + FormatFloat(slider.valid_min) + " to " +
                                    FormatFloat(slider.valid_max));
      setting.real = std::clamp(setting.real, double(slider.valid_min), double(slider.valid_max));
      break;
    }
    case PF_Param_SLIDER: {
      const PF_SliderDef& slider = def.u.sd;
      if (!ParseLong(value, &setting.whole) || setting.whole < slider.valid_min ||
          setting.whole > slider.valid_max)
        wrong("a slider", "an integer from " + std::to_string(slider.valid_min) + " to " +
                              std::to_string(slider.valid_max));
      break;
    }
    // An angle is stored in 16.16 fixed point: what rounds past 32 bits would wrap.
    case PF_Param_ANGLE: {
      const bool parsed = ParseDecimal(value, &setting.real);
      const double fixed = std::round(setting.real * 65536.0);
      if (!parsed || !FitsFixed(fixed))
        wrong("an angle", "degrees from " + FormatDouble(kLowestFixedDegrees) + " to " +
                              FormatDouble(kHighestFixedDegrees));
      setting.whole = A_long(fixed);
      break;
    }
    case PF_Param_CHECKBOX: {
      const std::string word = Lower(value);
      if (word == "1" || word == "on")
        setting.whole = 1;
      else if (word == "0" || word == "off")
        setting.whole = 0;
      else
        wrong("a check box", "0, 1, off or on");
      break;
    }
    case PF_Param_POPUP: {
      const std::vector<std::string> choices = Choices(def.u.pd);
      std::string names;
      for (size_t c = 0; c < choices.size(); ++c) names += (c ? ", " : "") + Quoted(choices[c]);
      for (size_t c = 0; c < choices.size() && !setting.whole; ++c)
        if (Lower(choices[c]) == Lower(value)) setting.whole = A_long(c + 1);
      if (!setting.whole && (!ParseLong(value, &setting.whole) || setting.whole < 1 ||
                             setting.whole > A_long(choices.size())))
        wrong("a pop-up", "1 to " + std::to_string(choices.size()) + " or one of " + names);
      break;
    }
    case PF_Param_COLOR:
      if (!ParseColor(value, &setting.color)) wrong("a colour", "#RRGGBB or r,g,b (0 to 255)");
      break;
    case PF_Param_BUTTON:
      BadInput(Describe(setting.index, def) + " is a button: use --press " +
               std::to_string(setting.index));
    default:
      BadInput(Describe(setting.index, def) + " holds no value to set");
  }
  return setting;
}

void WriteSetting(const Setting& setting, PF_ParamDef& def) {
  switch (def.param_type) {
    case PF_Param_FLOAT_SLIDER:
      def.u.fs_d.value = setting.real;
      break;
    case PF_Param_SLIDER:
      def.u.sd.value = setting.whole;
      break;
    case PF_Param_ANGLE:
      def.u.ad.value = setting.whole;
      break;
    case PF_Param_CHECKBOX:
      def.u.bd.value = setting.whole;
      break;
    case PF_Param_POPUP:
      def.u.pd.value = setting.whole;
      break;
    case PF_Param_COLOR:
      def.u.cd.value.red = setting.color.red;
      def.u.cd.value.green = setting.color.green;
      def.u.cd.value.blue = setting.color.blue;
      break;
    default:
      break;
  }
}

PF_ParamIndex ParseButton(const std::string& text, const Host& host) {
  const PF_ParamIndex index = ControlIndex(text, host);
  const PF_ParamDef& def = host.registered[size_t(index - 1)];
  if (def.param_type != PF_Param_BUTTON)
    BadInput("--press " + text + ": " + Describe(index, def) + " is not a button");
  return index;
}

int RunRoad(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const std::function<void(Host&)>& prepare) {
  std::unique_ptr<Host> host;
  bool trace = false;
  std::vector<std::string> breaches;
  // The trace goes out also when the run stops early, so the calls that led there show.
  auto print_trace = [&]() {
    if (trace && host)
      for (const std::string& line : host->TraceSoFar()) out << line << "\n";
  };
  try {
    const Options options = ParseOptions(args);
    if (options.help) {
      out << kHelp;
      return 0;
    }
    trace = options.trace;
    // A script run that the engine cannot stop (one long native call) is ended with the
    // trace so far, the line and the exit status of any run over its limit, the copies
    // removed. Scripts run only inside this function, so what the end refers to lives.
    if (g_program)
      EndRunawayScripts([&, line = std::string(kProgram) + ": " +
                                   ScriptTooLongText(options.script_path, options.script_seconds) +
                                   "\n"]() {
        // The watchdog calls this holding its own mutex, and the run it ends cannot leave
        // the engine before it has that mutex (WatchedRun's destructor): the command's
        // thread is held still, and its calls so far can be read without a lock of theirs.
        print_trace();
        out.flush();
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        RemoveModuleCopiesNow();
        std::_Exit(kExitBadInput);
      });
    std::string script;
    if (!options.script_path.empty()) {
      SetActivity("reading script " + options.script_path);
      script = ReadScript(options.script_path, options.script_seconds);
    }

    const std::string plugin = options.plugin.empty() ? DefaultPluginPath() : options.plugin;
    SetActivity("loading plug-in " + plugin);
    try {
      host = std::make_unique<Host>(plugin);
    } catch (const std::exception& e) {
      Failed(e.what());
    }
    host->on_breach = [&](const std::string& what) { breaches.push_back(what); };
    host->script_seconds = options.script_seconds;
    if (prepare) prepare(*host);

    // A script over its time or memory limit is the script's fault, whatever the plug-in
    // made of it.
    // A breach ends the run after the command that made it, with the first one it made.
    auto check = [&](auto send, const std::string& command) {
      SetActivity("running " + command);
      const PF_Err result = send();
      if (host->scripts_timed_out) ScriptTooLong(options.script_path, options.script_seconds);
      if (host->scripts_over_memory) ScriptTooLarge(options.script_path);
      if (!breaches.empty())
        Failed("manners: " + breaches.front() +
               (breaches.size() > 1 ? " (and " + std::to_string(breaches.size() - 1) + " more)"
                                    : std::string()));
      if (result != PF_Err_NONE) Failed(command + " returned error " + std::to_string(result));
    };

    // 1. Load, with the About text taken as soon as it is written.
    check([&]() { return host->Register(); }, "PluginDataEntryFunction");
    check([&]() { return host->About(); }, "PF_Cmd_ABOUT");
    const std::string about(host->out_data.return_msg,
                            strnlen(host->out_data.return_msg, sizeof host->out_data.return_msg));
    check([&]() { return host->GlobalSetup(); }, "PF_Cmd_GLOBAL_SETUP");
    check([&]() { return host->ParamsSetup(); }, "PF_Cmd_PARAMS_SETUP");

    // Every --set and --press is checked before the instance sees any of them, and
    // before --params stops the run.
    std::vector<Setting> settings;
    for (const std::string& text : options.sets) settings.push_back(ParseSetting(text, *host));
    std::vector<PF_ParamIndex> presses;
    for (const std::string& text : options.presses) presses.push_back(ParseButton(text, *host));
    if (options.params) {
      SetActivity("writing the output");
      print_trace();
      out << ParamsReport(host->registered);
      return 0;
    }

    // 2. The effect applied to a layer.
    Instance& instance = host->NewInstance();
    instance.script = script;
    check([&]() { return host->SequenceSetup(instance); }, "PF_Cmd_SEQUENCE_SETUP");

    // 3 to 5. The user at the panel.
    for (const Setting& setting : settings) {
      PF_ParamDef& def = instance.params[size_t(setting.index)];
      WriteSetting(setting, def);
      if (def.flags & PF_ParamFlag_SUPERVISE)
        check([&]() { return host->UserChangedParam(instance, setting.index); },
              "PF_Cmd_USER_CHANGED_PARAM for " + std::to_string(setting.index));
    }
    check([&]() { return host->UpdateParamsUI(instance); }, "PF_Cmd_UPDATE_PARAMS_UI");
    for (PF_ParamIndex index : presses) {
      check([&]() { return host->UserChangedParam(instance, index); },
            "PF_Cmd_USER_CHANGED_PARAM for " + std::to_string(index));
      check([&]() { return host->UpdateParamsUI(instance); }, "PF_Cmd_UPDATE_PARAMS_UI");
    }

    // 6. One frame down both render paths; the output starts unlike the input each time.
    check([&]() { return host->SmartPreRender(instance); }, "PF_Cmd_SMART_PRE_RENDER");
    check([&]() { return host->SmartRender(instance); }, "PF_Cmd_SMART_RENDER");
    if (!instance.output.SameAs(instance.input))
      Failed("smart render left an output that differs from the input");
    instance.output.Fill(0xC0FFEEu);
    check([&]() { return host->Render(instance); }, "PF_Cmd_RENDER");
    if (!instance.output.SameAs(instance.input))
      Failed("render left an output that differs from the input");

    SetActivity("writing the output");
    print_trace();
    out << "Effect Controls: " << host->registration.name << "\n"
        << PanelText(instance, host->registered.size(), options.all) << "\nAbout:\n";
    if (about.empty()) out << "  (no text)\n";
    std::stringstream lines(about);
    for (std::string line; std::getline(lines, line, '\r');) out << "  " << line << "\n";
    return 0;
  } catch (const Stop& stop) {
    print_trace();
    err << kProgram << ": " << OneLine(stop.message) << "\n";
    return stop.code;
  } catch (const std::exception& e) {
    print_trace();
    err << kProgram << ": the run ended by an exception: " << OneLine(e.what()) << "\n";
    return kExitFailed;
  } catch (...) {
    print_trace();
    err << kProgram << ": the run ended by an exception of unknown type\n";
    return kExitFailed;
  }
}

}  // namespace

int ProgramMain(int argc, char** argv) {
  RemoveModuleCopiesOnSignals(kProgram);
  ReportEarlyExits(kExitFailed);
  g_program = true;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int code = RunCommandLine(args, std::cout, std::cerr);
  RoadEnded();
  return code;
}

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const std::function<void(Host&)>& prepare) {
  const int code = RunRoad(args, out, err, prepare);
  // What the user asked for must have reached them: a full disk or a closed output is a
  // failed run, said once (a run that already stopped has said why).
  const bool failed_before = out.fail();
  errno = 0;
  out.flush();
  if (out.fail() && code == 0) {
    const int cause = failed_before ? 0 : errno;
    err << kProgram << ": cannot write the output"
        << (cause ? std::string(": ") + std::strerror(cause) : std::string()) << "\n";
    return kExitFailed;
  }
  return code;
}

}  // namespace standin
