// The references the host hands out: instances as effect_ref, and the effect, stream
// and memory handles, each checked when it comes back.
#include "HostInternal.h"

namespace standin {

std::deque<HandleRecord>& Host::Impl::AllHandles() {
  static std::deque<HandleRecord> all;
  return all;
}

std::mutex& Host::Impl::HandleMutex() {
  static std::mutex m;
  return m;
}

// The command's own reference reads I0 when it names no instance.
std::string Host::Impl::Ref(PF_ProgPtr ref) {
  const CommandState& st = State();
  if (ref && ref == st.effect_ref) return "I" + std::to_string(st.instance ? st.instance->id : 0);
  if (!ref) return "null";
  if (ref == reinterpret_cast<PF_ProgPtr>(&g_host->effect_)) return "I0";
  const Instance* instance = InstanceOf(ref);
  return instance ? "I" + std::to_string(instance->id) : "?";
}

bool Host::Impl::OwnRef(const char* function, PF_ProgPtr ref) {
  if (tls_command && ref == tls_command->effect_ref) return true;
  Breach(rule::kForeignEffectRef, std::string(function) + " given " +
                                      (ref ? "the effect_ref " + Ref(ref) : "a null effect_ref") +
                                      ", not the command's");
  return false;
}

Instance* Host::Impl::InstanceOf(PF_ProgPtr ref) {
  Host* host = g_host;
  // Render threads name references while the host makes instances.
  std::lock_guard<std::mutex> lock(host->instances_mutex_);
  for (auto& instance : host->instances_)
    if (reinterpret_cast<PF_ProgPtr>(instance.get()) == ref) return instance.get();
  return nullptr;
}

HandleRecord* Host::Impl::NewHandle(char kind, Instance* instance, PF_ParamIndex index) {
  CommandState& st = State();
  std::lock_guard<std::mutex> lock(HandleMutex());
  AllHandles().emplace_back();
  HandleRecord* record = &AllHandles().back();
  record->kind = kind;
  const int slot = kind == 'E' ? 0 : kind == 'S' ? 1 : 2;
  record->name = std::string(1, kind) + std::to_string(++st.counters[slot]);
  record->instance = instance;
  record->index = index;
  st.handles.push_back(record);
  return record;
}

namespace {

const char* KindName(char kind) {
  return kind == 'M' ? "memory" : kind == 'S' ? "stream" : "effect";
}

}  // namespace

// The record behind a handle the plug-in passes, or null (the call then fails), with a
// breach unless the host itself handed out that null handle.
HandleRecord* Host::Impl::Lookup(const void* handle, char kind, const char* function,
                                 bool dispose) {
  const std::string named = std::string(function) + " given ";
  if (!handle) {
    if (dispose)
      Breach(rule::kNullHandleDisposed, named + "a null handle");
    else if (!State().null_handed)
      Breach(rule::kNullHandleUsed, named + "a null handle the host never handed out");
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(HandleMutex());
  // Newest first: a handle in use is almost always one of the last few issued.
  HandleRecord* found = nullptr;
  for (auto it = AllHandles().rbegin(); it != AllHandles().rend() && !found; ++it)
    if (static_cast<const void*>(&*it) == handle) found = &*it;
  if (!found)
    Breach(rule::kUnknownHandle, named + "a handle the host never issued");
  else if (found->kind != kind)
    Breach(rule::kUnknownHandle, named + found->name + ", not " + (kind == 'E' ? "an " : "a ") +
                                     KindName(kind) + " handle");
  else if (found->live)
    return found;
  else if (!dispose)
    Breach(rule::kDisposedHandleUsed, named + found->name + ", which was disposed");
  else if (kind == 'M')
    Breach(rule::kScriptResultFreedTwice, named + found->name + ", already freed");
  else
    Breach(rule::kHandleDisposedTwice, named + found->name + ", already disposed");
  return nullptr;
}

std::string Host::Impl::HandleKind(const HandleRecord& record) {
  return record.name + " (" + KindName(record.kind) + " handle)";
}

std::string Host::Impl::HandleName(const void* handle) {
  if (!handle) return "null";
  std::lock_guard<std::mutex> lock(HandleMutex());
  for (auto it = AllHandles().rbegin(); it != AllHandles().rend(); ++it)
    if (static_cast<const void*>(&*it) == handle) return it->name;
  return "?";
}

// Takes back the records of one command's handles while they are the newest ones.
void Host::Impl::DropHandles(std::vector<HandleRecord*>& handles) {
  std::lock_guard<std::mutex> lock(HandleMutex());
  std::deque<HandleRecord>& all = AllHandles();
  while (!handles.empty() && !all.empty() && &all.back() == handles.back()) {
    all.pop_back();
    handles.pop_back();
  }
}

A_Err Host::Impl::DisposeHandle(const char* function, char kind, const void* handle) {
  A_Err err = PF_Err_NONE;
  HandleRecord* record = Lookup(handle, kind, function, true);
  // The plug-in has given the handle back even when the host reports an error.
  if (record) record->live = false;
  if (!Fails(function, record ? record->index : -1, &err) && !record)
    err = PF_Err_BAD_CALLBACK_PARAM;
  Log(
      function, [&] { return HandleName(handle); }, err);
  return err;
}

}  // namespace standin
