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

std::string Host::Impl::Ref(PF_ProgPtr ref) {
  Instance* instance = reinterpret_cast<Instance*>(ref);
  return "I" + std::to_string(instance ? instance->id : 0);
}

Instance* Host::Impl::InstanceOf(PF_ProgPtr ref) {
  Host* host = g_host;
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

// The record behind a handle the plug-in passes, or null with a breach.
HandleRecord* Host::Impl::Lookup(const void* handle, char kind, const char* function,
                                 bool dispose) {
  if (!handle) {
    Breach(std::string(function) + " given a null handle");
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(HandleMutex());
  // Newest first: a handle in use is almost always one of the last few issued.
  for (auto it = AllHandles().rbegin(); it != AllHandles().rend(); ++it) {
    HandleRecord& record = *it;
    if (static_cast<const void*>(&record) != handle) continue;
    if (record.kind != kind) break;
    if (!record.live) {
      Breach(std::string(function) + " given " + record.name +
             (dispose ? ", already disposed" : ", which was disposed"));
      return nullptr;
    }
    return &record;
  }
  Breach(std::string(function) + " given a handle the host never issued");
  return nullptr;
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
  const std::string name = HandleName(handle);
  HandleRecord* record = Lookup(handle, kind, function, true);
  // The plug-in has given the handle back even when the host reports an error.
  if (record) record->live = false;
  if (!Fails(function, record ? record->index : -1, &err) && !record)
    err = PF_Err_BAD_CALLBACK_PARAM;
  Log(function, name, err);
  return err;
}

}  // namespace standin
