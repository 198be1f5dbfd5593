// Loading the plug-in module from a private copy, and finding the one built beside us.
#include <atomic>
#include <filesystem>
#include <stdexcept>

#include "Host.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace standin {

namespace {

std::atomic<int> g_module_copies{0};

}  // namespace

std::string DefaultPluginPath() {
#ifdef _WIN32
  char exe[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
  const std::filesystem::path dir = std::filesystem::path(std::string(exe, n)).parent_path();
  return (dir / "Notchcraft.aex").string();
#else
  std::error_code ec;
  const std::filesystem::path dir =
      std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  return (dir / "Notchcraft.so").string();
#endif
}

Module::Module(const std::string& path) {
  // Each host loads its own copy, so every host starts from the module's initial
  // process-wide values.
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw std::runtime_error("plug-in not found: " + path);
#ifdef _WIN32
  const long pid = long(GetCurrentProcessId());
#else
  const long pid = long(getpid());
#endif
  fs::path copy = fs::temp_directory_path(ec) /
                  ("standin-" + std::to_string(pid) + "-" + std::to_string(g_module_copies++) +
                   "-" + fs::path(path).filename().string());
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) throw std::runtime_error("cannot copy plug-in " + path + ": " + ec.message());
  copy_path_ = copy.string();
#ifdef _WIN32
  HMODULE module = LoadLibraryA(copy_path_.c_str());
  if (!module) {
    fs::remove(copy_path_, ec);
    throw std::runtime_error("cannot load plug-in " + path);
  }
  handle_ = module;
  entry = reinterpret_cast<PF_PluginDataEntryFunc>(
      reinterpret_cast<void*>(GetProcAddress(module, "PluginDataEntryFunction")));
  main = reinterpret_cast<PF_EffectMainFunc>(
      reinterpret_cast<void*>(GetProcAddress(module, "EffectMain")));
#else
  handle_ = dlopen(copy_path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    std::string why = dlerror();
    fs::remove(copy_path_, ec);
    throw std::runtime_error("cannot load plug-in " + path + ": " + why);
  }
  entry = reinterpret_cast<PF_PluginDataEntryFunc>(dlsym(handle_, "PluginDataEntryFunction"));
  main = reinterpret_cast<PF_EffectMainFunc>(dlsym(handle_, "EffectMain"));
#endif
  if (!entry || !main) {
    Unload();
    throw std::runtime_error("not an effect plug-in (entry points missing): " + path);
  }
}

Module::~Module() { Unload(); }

void Module::Unload() {
  if (handle_) {
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
    handle_ = nullptr;
  }
  if (!copy_path_.empty()) {
    std::error_code ec;
    std::filesystem::remove(copy_path_, ec);
    copy_path_.clear();
  }
}

}  // namespace standin
