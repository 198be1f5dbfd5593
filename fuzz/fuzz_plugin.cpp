// libFuzzer target: one session per input, played through the stand-in host.
//
// The module is loaded once (libFuzzer keeps its coverage counters), and its writable
// data is put back as it was after loading before every input, so each session starts
// from the values a fresh load gives.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Driver.h"
#include "SharedScriptEngine.h"

namespace {

struct Range {
  uintptr_t begin = 0, end = 0;
};

struct Search {
  const char* path;
  Range writable;
};

int FindWritable(struct dl_phdr_info* info, size_t, void* data) {
  Search* search = static_cast<Search*>(data);
  if (!info->dlpi_name || std::strcmp(info->dlpi_name, search->path) != 0) return 0;
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  Range load, relro;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    const uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_W)) load = {begin, begin + ph.p_memsz};
    if (ph.p_type == PT_GNU_RELRO) relro = {begin, begin + ph.p_memsz};
  }
  // The loader makes the relocated part read-only, up to the last whole page.
  const uintptr_t protected_end = relro.end & ~(page - 1);
  if (protected_end > load.begin && protected_end <= load.end) load.begin = protected_end;
  search->writable = load;
  return 1;
}

// Copies byte by byte outside the sanitizers' view: the segment holds their redzones.
__attribute__((no_sanitize("address", "undefined"))) void RawCopy(volatile uint8_t* to,
                                                                  const volatile uint8_t* from,
                                                                  size_t n) {
  for (size_t i = 0; i < n; ++i) to[i] = from[i];
}

class Loaded {
 public:
  Loaded() : module(std::make_shared<standin::Module>(standin::DefaultPluginPath())) {
    Dl_info info = {};
    if (!dladdr(reinterpret_cast<void*>(module->main), &info) || !info.dli_fname) {
      std::fprintf(stderr, "cannot find the loaded module\n");
      std::abort();
    }
    Search search = {info.dli_fname, {}};
    dl_iterate_phdr(FindWritable, &search);
    range_ = search.writable;
    if (range_.end <= range_.begin) {
      std::fprintf(stderr, "no writable segment in %s\n", info.dli_fname);
      std::abort();
    }
    snapshot_.resize(range_.end - range_.begin);
    RawCopy(snapshot_.data(), reinterpret_cast<uint8_t*>(range_.begin), snapshot_.size());
  }

  void Restore() {
    RawCopy(reinterpret_cast<uint8_t*>(range_.begin), snapshot_.data(), snapshot_.size());
  }

  std::shared_ptr<standin::Module> module;

 private:
  Range range_;
  std::vector<uint8_t> snapshot_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Loaded loaded;
  static fuzzdriver::SharedScriptEngine scripts;
  loaded.Restore();
  standin::Host host(loaded.module);
  scripts.Serve(host);
  fuzzdriver::Driver driver;
  driver.violation = [](const std::string& what) {
    std::fprintf(stderr, "violation: %s\n", what.c_str());
    std::abort();
  };
  driver.Run(host, data, size);
  scripts.Unload();
  return 0;
}
