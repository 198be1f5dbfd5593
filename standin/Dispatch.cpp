// The host's commands: each sends one command code to the plug-in with fresh records,
// then checks the plug-in's manners and keeps the command's log.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

#include "HostInternal.h"

namespace standin {

Host* g_host = nullptr;

STANDIN_THREAD_LOCAL CommandState* tls_command = nullptr;
STANDIN_THREAD_LOCAL bool tls_in_plugin = false;
STANDIN_THREAD_LOCAL long tls_host_calls = 0;
STANDIN_THREAD_LOCAL long tls_plugin_allocations = 0;

namespace {

// The calling thread's serial number, drawn at its first smart command: unlike its id, no
// later thread has it.
STANDIN_THREAD_LOCAL unsigned long tls_thread_serial = 0;

unsigned long ThreadSerial() {
  static std::atomic<unsigned long> drawn{0};
  if (!tls_thread_serial) tls_thread_serial = ++drawn;
  return tls_thread_serial;
}

const char* CommandName(PF_Cmd cmd) {
  static const char* const names[] = {"ABOUT",
                                      "GLOBAL_SETUP",
                                      "UNUSED_0",
                                      "GLOBAL_SETDOWN",
                                      "PARAMS_SETUP",
                                      "SEQUENCE_SETUP",
                                      "SEQUENCE_RESETUP",
                                      "SEQUENCE_FLATTEN",
                                      "SEQUENCE_SETDOWN",
                                      "DO_DIALOG",
                                      "FRAME_SETUP",
                                      "RENDER",
                                      "FRAME_SETDOWN",
                                      "USER_CHANGED_PARAM",
                                      "UPDATE_PARAMS_UI",
                                      "EVENT",
                                      "GET_EXTERNAL_DEPENDENCIES",
                                      "COMPLETELY_GENERAL",
                                      "QUERY_DYNAMIC_FLAGS",
                                      "AUDIO_RENDER",
                                      "AUDIO_SETUP",
                                      "AUDIO_SETDOWN",
                                      "ARBITRARY_CALLBACK",
                                      "SMART_PRE_RENDER",
                                      "SMART_RENDER"};
  if (cmd >= 0 && cmd < PF_Cmd(sizeof names / sizeof names[0])) return names[cmd];
  return nullptr;
}

// What a parameter setup that reports success must have registered and said: at least one
// parameter, no more than this host's instances hold, groups that each end after they
// start, and in num_params the rows and the input layer.
void CheckParameterSet(const std::vector<PF_ParamDef>& set, A_long num_params,
                       std::vector<std::string>& found) {
  if (set.empty()) found.push_back(std::string(rule::kEmptyParameterSet) + ": none registered");
  if (set.size() > size_t(kNumParams - 1))
    found.push_back(std::string(rule::kTooManyParameters) + ": " + std::to_string(set.size()) +
                    " registered, more than the " + std::to_string(kNumParams - 1) +
                    " this stand-in host keeps beside the input layer");
  if (num_params != A_long(set.size()) + 1)
    found.push_back(std::string(rule::kWrongParameterCount) + ": num_params is " +
                    std::to_string(num_params) + ", not " + std::to_string(set.size() + 1) +
                    " (the " + std::to_string(set.size()) + " registered and the input layer)");
  int depth = 0;
  for (const PF_ParamDef& def : set) {
    if (def.param_type == PF_Param_GROUP_START) ++depth;
    if (def.param_type == PF_Param_GROUP_END && --depth < 0) break;
  }
  if (depth < 0)
    found.push_back(std::string(rule::kUnbalancedGroups) + ": a group ends that did not start");
  else if (depth > 0)
    found.push_back(std::string(rule::kUnbalancedGroups) + ": " + std::to_string(depth) +
                    (depth == 1 ? " group never ends" : " groups never end"));
}

// The calling thread's frame of the instance: made anew by a pre-render; null where no
// pre-render on this thread made one.
Frame* ThreadFrame(Instance& instance, bool make) {
  std::lock_guard<std::mutex> lock(instance.mutex);
  const unsigned long thread = ThreadSerial();
  if (make) return &instance.frames[thread];
  const auto found = instance.frames.find(thread);
  return found == instance.frames.end() ? nullptr : &found->second;
}

// The calling thread's frame of the instance ends with its smart render.
void EndThreadFrame(Instance& instance) {
  std::lock_guard<std::mutex> lock(instance.mutex);
  instance.frames.erase(ThreadSerial());
}

// The output world of the commands other than renders.
const PF_LayerDef* CommandOutput(Instance& instance) {
  std::lock_guard<std::mutex> lock(instance.mutex);
  World& world = instance.command_output;
  if (!world.def.data)
    world = World(instance.input.def.width, instance.input.def.height, instance.input.bits);
  return &world.def;
}

// What a command wrote into the records of worlds it was handed: breaches, named by the
// part each record plays.
void CheckWorldRecord(const char* part, const PF_LayerDef& record, const PF_LayerDef& world,
                      std::vector<std::string>& found) {
  const PF_LRect& a = record.extent_hint;
  const PF_LRect& b = world.extent_hint;
  std::string difference = GeometryDifference(record, world);
  if (difference.empty() &&
      (a.left != b.left || a.top != b.top || a.right != b.right || a.bottom != b.bottom))
    difference = "another extent_hint";
  if (!difference.empty())
    found.push_back(std::string(rule::kHandedWorldWritten) + ": the " + part +
                    " record handed to the command came back with " + difference);
}

// A render's own output world: a spare one of the instance, or a new one like its layer. A
// spare one is blanked first where asked, so that a render that writes nothing shows no
// earlier frame's pixels (a lean host does not: that would cost a frame more than the
// plug-in may).
World TakeOutputWorld(Instance& instance, bool blank) {
  World world;
  bool spare = false;
  {
    std::lock_guard<std::mutex> lock(instance.mutex);
    if (!instance.spare_outputs.empty()) {
      world = std::move(instance.spare_outputs.back());
      instance.spare_outputs.pop_back();
      spare = true;
    }
  }
  if (!spare)
    return World(instance.input.def.width, instance.input.def.height, instance.input.bits);
  if (blank) std::fill(world.pixels.begin(), world.pixels.end(), uint8_t(0));
  return world;
}

// A render's world becomes the instance's output when the render succeeded; the world left
// over becomes a spare one.
void ReturnOutputWorld(Instance& instance, World world, bool rendered) {
  std::lock_guard<std::mutex> lock(instance.mutex);
  if (rendered) std::swap(instance.output, world);
  instance.spare_outputs.push_back(std::move(world));
}

}  // namespace

void NoteAllocation() {
  if (tls_in_plugin) ++tls_plugin_allocations;
}

CommandState& Host::Impl::State() {
  static CommandState outside;  // calls made outside any command
  return tls_command ? *tls_command : outside;
}

Host::Host(const std::string& plugin_path) : Host(std::make_shared<Module>(plugin_path)) {}

Host::Host(std::shared_ptr<Module> module) : module_(std::move(module)) {
  if (g_host) throw std::logic_error("one stand-in host at a time");
  g_host = this;
}

Host::~Host() {
  if (g_host != this) return;
  g_host = nullptr;
  // Handles die with the host that issued them; kept, they would slow every later lookup.
  std::lock_guard<std::mutex> lock(Impl::HandleMutex());
  Impl::AllHandles().clear();
}

Host* Host::Current() { return g_host; }

PF_Err Host::Send(PF_Cmd cmd, Instance* instance, void* extra) {
  return SendFrame(cmd, instance, extra, nullptr);
}

PF_Err Host::SendFrame(PF_Cmd cmd, Instance* instance, void* extra, Frame* frame) {
  if (!lean) {
    std::lock_guard<std::mutex> lock(log_mutex_);  // renders may come from many threads
    commands_sent_.push_back(cmd);
  }
  CommandState st;
  st.cmd = cmd;
  st.instance = instance;
  st.effect_ref =
      instance ? reinterpret_cast<PF_ProgPtr>(instance) : reinterpret_cast<PF_ProgPtr>(&effect_);
  const bool smart = cmd == PF_Cmd_SMART_PRE_RENDER || cmd == PF_Cmd_SMART_RENDER;
  const bool render = cmd == PF_Cmd_RENDER || smart;
  // The smart paths get neither parameters nor an output world: the layer and the output
  // come only through the checkouts.
  const bool hand_records = !smart;
  // A lean host hands the classic render, which reads no parameter but the layer, one
  // blank record in place of every other: no copy of the 115 records per frame.
  st.quiet = lean && render;
  const bool copy_records = hand_records && !st.quiet;
  // Room for the calls of most commands at once, not in ten regrowths.
  if (!st.quiet) st.calls.reserve(128);

  // A smart render with no frame (none given, and none pre-rendered on this thread) gets
  // one that nothing was checked out for.
  Frame unmade;
  const bool thread_frame = smart && !frame && instance;
  if (thread_frame) frame = ThreadFrame(*instance, cmd == PF_Cmd_SMART_PRE_RENDER);
  if (smart && !frame) frame = &unmade;
  st.frame = frame;
  if (cmd == PF_Cmd_SMART_PRE_RENDER) {
    const auto* pre_render = static_cast<const PF_PreRenderExtra*>(extra);
    frame->request =
        pre_render && pre_render->input ? pre_render->input->output_request : PF_RenderRequest{};
    frame->checkouts.clear();
    frame->instance = instance;
  }
  // Each render writes an output world of its own; the other commands are handed one of
  // theirs.
  const bool own_output = instance && (cmd == PF_Cmd_RENDER || cmd == PF_Cmd_SMART_RENDER);
  World output_world;
  if (own_output) {
    output_world = TakeOutputWorld(*instance, !lean);
    st.output_world = &output_world.def;
  } else if (instance && hand_records) {
    st.output_world = CommandOutput(*instance);
  }
  if (st.output_world) st.output_record = *st.output_world;

  static PF_ParamDef blank = {};
  if (hand_records) {
    if (!copy_records) {
      st.work[0] = {};
    } else if (instance) {
      std::lock_guard<std::mutex> lock(instance->mutex);
      st.work = instance->params;
    } else {
      st.work = {};
    }
    if (instance) {
      if (copy_records)
        for (int i = 1; i < kNumParams; ++i) st.work[size_t(i)].uu.change_flags = 0;
      st.work[0].param_type = PF_Param_LAYER;
      st.work[0].u.ld = instance->input.def;
      st.handed_input.Hand(instance->input.def);
      st.handed_output.Hand(*st.output_world);
    }
    for (int i = 0; i < kNumParams; ++i)
      st.pointers[i] = copy_records || i == 0 ? &st.work[size_t(i)] : &blank;
  }
  // Each parameter setup registers the whole set afresh.
  if (cmd == PF_Cmd_PARAMS_SETUP) registered.clear();

  PF_InData in_data = {};
  in_data.inter.add_param = &Callback<&Impl::AddParam>::Call;
  in_data.utils = &g_utils;
  in_data.effect_ref = st.effect_ref;
  in_data.appl_id = appl_id;
  in_data.width = instance ? instance->width : 0;
  in_data.height = instance ? instance->input.def.height : 0;
  in_data.current_time = current_time;
  in_data.time_step = time_step;
  in_data.time_scale = time_scale;
  in_data.pica_basicP = null_basic_suite ? nullptr : &g_basic_suite;

  auto label = [&] {
    std::string text = "PF_Cmd_";
    const char* name = CommandName(cmd);
    text += name ? name : std::to_string(A_u_long(cmd));
    if (instance) text += " I" + std::to_string(instance->id);
    if (cmd == PF_Cmd_USER_CHANGED_PARAM && extra)
      text += " param_index=" +
              std::to_string(static_cast<PF_UserChangedParamExtra*>(extra)->param_index);
    return text;
  };

  // The command's own output record, as a real host's per-call one; memcpy, so that what a
  // test preset reaches it byte for byte.
  PF_OutData handed_out_data, command_out_data;
  {
    std::lock_guard<std::mutex> lock(out_data_mutex_);
    std::memcpy(&handed_out_data, &out_data, sizeof out_data);
  }
  std::memcpy(&command_out_data, &handed_out_data, sizeof handed_out_data);
  // Made before the command runs, so that a trace gathered while it runs can show it; a
  // lean host keeps no trace, and names a command only in a breach.
  const bool traced = keep_lines && !lean;
  if (traced) st.label = label();

  PF_ParamDef** params = hand_records ? st.pointers : nullptr;
  PF_LayerDef* output = instance && hand_records ? &st.output_record : nullptr;
  PF_Err result;
  long host_calls, allocations;
  {
    CommandScope scope(st);
    PluginSide side;
    result = module_->main(cmd, &in_data, &command_out_data, params, output, extra);
    host_calls = scope.HostCalls();
    allocations = scope.Allocations();
  }
  // Manners: the records of worlds as they were handed (checked while the render's output
  // world is still its own), every handle given back, every undo group closed, every suite
  // released.
  std::vector<std::string>& found = st.breaches;
  if (instance && hand_records)
    CheckWorldRecord("layer", st.work[0].u.ld, instance->input.def, found);
  if (st.output_world) CheckWorldRecord("output", st.output_record, *st.output_world, found);
  if (st.pixels_served)
    CheckWorldRecord("checked-out layer", st.pixels_record, instance->input.def, found);

  if (std::memcmp(&command_out_data, &handed_out_data, sizeof handed_out_data) != 0) {
    if (render) ++renders_writing_out_data;
    std::lock_guard<std::mutex> lock(out_data_mutex_);
    std::memcpy(&out_data, &command_out_data, sizeof out_data);
  }
  // A frame's checkouts live until its smart render ends, and the thread's frame with them.
  if (cmd == PF_Cmd_SMART_RENDER) frame->checkouts.clear();
  if (cmd == PF_Cmd_SMART_RENDER && thread_frame && frame != &unmade) EndThreadFrame(*instance);

  if (instance && cmd == PF_Cmd_USER_CHANGED_PARAM) {
    std::lock_guard<std::mutex> lock(instance->mutex);
    for (int i = 1; i < kNumParams; ++i)
      if (st.work[size_t(i)].uu.change_flags & PF_ChangeFlag_CHANGED_VALUE)
        instance->params[size_t(i)].u = st.work[size_t(i)].u;
  }

  if (own_output) ReturnOutputWorld(*instance, std::move(output_world), result == PF_Err_NONE);

  for (HandleRecord* record : st.handles) {
    // One whose disposal suite the host left out could not have been given back.
    if (record->live && Impl::DisposalSuiteLeftOut(record->kind)) record->live = false;
    if (record->live) {
      found.push_back(std::string(record->kind == 'M' ? rule::kScriptResultNotFreed
                                                      : rule::kHandleNotDisposed) +
                      ": " + Impl::HandleKind(*record));
      record->live = false;
    }
  }
  if (st.open_undo > 0) {
    UndoGroup* innermost = instance ? InnermostOpenUndoGroup(*instance) : nullptr;
    found.push_back(std::string(rule::kUndoGroupLeftOpen) + ": " +
                    (innermost ? Quote(innermost->name) : std::string("a group")) +
                    " was not ended");
    if (instance)
      for (UndoGroup& group : instance->undo) group.closed = true;
  }
  for (auto& held : st.suites_held)
    if (held.second != 0)
      found.push_back(std::string(rule::kSuiteNotReleased) + ": " + held.first.first + " " +
                      std::to_string(held.first.second));
  if (cmd == PF_Cmd_PARAMS_SETUP && result == PF_Err_NONE)
    CheckParameterSet(registered, command_out_data.num_params, found);
  for (auto& fault : faults_)
    if (fault.nth) fault.nth = -1;  // a call-number fault covers one command
  faults_.erase(
      std::remove_if(faults_.begin(), faults_.end(),
                     [](const Fault& f) { return f.nth == -1 || f.function == "\x01fired"; }),
      faults_.end());

  // A lean host keeps no trace, and takes back the records of this command's handles,
  // all disposed by now, so that a long run neither grows nor slows down.
  if (lean) Impl::DropHandles(st.handles);
  if (!traced && !found.empty()) st.label = label();
  KeepLog(traced ? "== " + st.label : std::string(), st.calls, st.suite_lines, host_calls,
          allocations, copy_records ? &st.work : nullptr);
  for (const std::string& breach : found) Impl::Report(st.label + ": " + breach);
  return result;
}

PF_Err Host::Register() {
  CommandState st;
  st.label = "PluginDataEntryFunction";
  PF_Err result;
  long host_calls, allocations;
  {
    CommandScope scope(st);
    PluginSide side;
    result = module_->entry(this, &Callback<&Impl::RegisterEffect>::Call, &g_basic_suite,
                            "Stand-in Host", "1.0");
    host_calls = scope.HostCalls();
    allocations = scope.Allocations();
  }
  if (st.registrations != 1)
    st.breaches.push_back(std::string(rule::kRegistrationCount) + ": " +
                          (st.registrations ? std::to_string(st.registrations) + " effects"
                                            : std::string("no effect")) +
                          " registered");
  KeepLog("== " + st.label, st.calls, st.suite_lines, host_calls, allocations, nullptr);
  for (const std::string& breach : st.breaches) Impl::Report(st.label + ": " + breach);
  return result;
}

PF_Err Host::About(Instance* instance) { return Send(PF_Cmd_ABOUT, instance, nullptr); }

PF_Err Host::GlobalSetup() { return Send(PF_Cmd_GLOBAL_SETUP, nullptr, nullptr); }

PF_Err Host::ParamsSetup() { return Send(PF_Cmd_PARAMS_SETUP, nullptr, nullptr); }

void Host::Load() {
  Register();
  GlobalSetup();
  ParamsSetup();
}

Instance& Host::NewInstance(A_long width, A_long height, int bits_per_channel) {
  auto instance = std::make_unique<Instance>();
  instance->id = int(instances_.size()) + 1;
  instance->width = width;
  instance->input = World(width, height, bits_per_channel);
  instance->output = World(width, height, bits_per_channel);
  instance->input.Fill(uint32_t(instance->id));
  for (size_t i = 0; i < registered.size() && i + 1 < size_t(kNumParams); ++i)
    instance->params[i + 1] = registered[i];
  instance->params[0].param_type = PF_Param_LAYER;
  std::lock_guard<std::mutex> lock(instances_mutex_);
  instances_.push_back(std::move(instance));
  return *instances_.back();
}

PF_Err Host::SequenceSetup(Instance& instance) {
  return Send(PF_Cmd_SEQUENCE_SETUP, &instance, nullptr);
}

PF_Err Host::UpdateParamsUI(Instance& instance) {
  return Send(PF_Cmd_UPDATE_PARAMS_UI, &instance, nullptr);
}

PF_Err Host::UserChangedParam(Instance& instance, PF_ParamIndex index) {
  PF_UserChangedParamExtra extra = {index};
  return Send(PF_Cmd_USER_CHANGED_PARAM, &instance, &extra);
}

PF_Err Host::Render(Instance& instance) { return Send(PF_Cmd_RENDER, &instance, nullptr); }

PF_Err Host::CopyFrame(Instance& instance) {
  CommandState st;
  st.instance = &instance;
  st.effect_ref = reinterpret_cast<PF_ProgPtr>(&instance);
  World output = TakeOutputWorld(instance, !lean);
  st.handed_input.Hand(instance.input.def);
  st.handed_output.Hand(output.def);
  st.quiet = lean;
  PF_Err err;
  {
    CommandScope scope(st);
    err = g_utils.copy(st.effect_ref, &instance.input.def, &output.def, nullptr, nullptr);
  }
  ReturnOutputWorld(instance, std::move(output), err == PF_Err_NONE);
  return err;
}

PF_Err Host::SmartPreRender(Instance& instance, PF_PreRenderExtra* extra) {
  return PreRenderFrame(instance, nullptr, extra);
}

PF_Err Host::SmartPreRender(Instance& instance, Frame& frame, PF_PreRenderExtra* extra) {
  return PreRenderFrame(instance, &frame, extra);
}

PF_Err Host::PreRenderFrame(Instance& instance, Frame* frame, PF_PreRenderExtra* extra) {
  PF_PreRenderInput input = {};
  input.output_request.rect = {0, 0, instance.input.def.width, instance.input.def.height};
  input.bitdepth = A_short(instance.input.bits);
  PF_PreRenderOutput output = {};
  PF_PreRenderExtra own = {&input, &output, &g_pre_render_cb};
  if (extra && !extra->cb) extra->cb = &g_pre_render_cb;
  return SendFrame(PF_Cmd_SMART_PRE_RENDER, &instance, extra ? extra : &own, frame);
}

PF_Err Host::SmartRender(Instance& instance) {
  PF_SmartRenderExtra extra = {&g_smart_render_cb};
  return SendFrame(PF_Cmd_SMART_RENDER, &instance, &extra, nullptr);
}

PF_Err Host::SmartRender(Instance& instance, Frame& frame) {
  PF_SmartRenderExtra extra = {&g_smart_render_cb};
  return SendFrame(PF_Cmd_SMART_RENDER, &instance, &extra, &frame);
}

}  // namespace standin
