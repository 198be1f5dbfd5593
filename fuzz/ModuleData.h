// The writable data of a loaded plug-in module, saved and put back byte for byte: its
// writable segment past the part the loader makes read-only after relocation. That data
// holds the module's process-wide values and nothing else of its own (a ctest test checks
// it, tests/StaticState.cmake), so putting it back puts the module back in that state.
//
// Only for ELF modules (dl_iterate_phdr); elsewhere available() is false.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "Host.h"

#if defined(__linux__)
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>
#endif

namespace fuzzdriver {

class ModuleData {
 public:
  explicit ModuleData(const standin::Module& module) {
#if defined(__linux__)
    Dl_info info = {};
    if (!dladdr(reinterpret_cast<void*>(module.main), &info) || !info.dli_fname) return;
    Search search = {info.dli_fname, 0, 0};
    dl_iterate_phdr(FindWritable, &search);
    if (search.end > search.begin) {
      begin_ = reinterpret_cast<uint8_t*>(search.begin);
      size_ = search.end - search.begin;
    }
#else
    (void)module;
#endif
  }

  bool available() const { return size_ != 0; }

  void Save(std::vector<uint8_t>& into) const {
    into.resize(size_);
    RawCopy(into.data(), begin_, size_);
  }
  void Restore(const std::vector<uint8_t>& saved) const {
    if (saved.size() == size_) RawCopy(begin_, saved.data(), size_);
  }

 private:
  // Outside the sanitizers' view (the segment holds their redzones), and not through
  // memcpy, which they watch: one string move, or elsewhere word by word where both ends
  // are aligned, then bytes.
  __attribute__((no_sanitize("address", "undefined"))) static void RawCopy(uint8_t* to,
                                                                           const uint8_t* from,
                                                                           size_t n) {
#if defined(__x86_64__)
    asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(n) : : "memory");
#else
    size_t i = 0;
    if ((reinterpret_cast<uintptr_t>(to) | reinterpret_cast<uintptr_t>(from)) % 8 == 0)
      for (; i + 8 <= n; i += 8)
        *reinterpret_cast<volatile uint64_t*>(to + i) =
            *reinterpret_cast<const volatile uint64_t*>(from + i);
    for (; i < n; ++i)
      *reinterpret_cast<volatile uint8_t*>(to + i) =
          *reinterpret_cast<const volatile uint8_t*>(from + i);
#endif
  }

#if defined(__linux__)
  struct Search {
    const char* path;
    uintptr_t begin, end;
  };

  static int FindWritable(struct dl_phdr_info* info, size_t, void* data) {
    Search* search = static_cast<Search*>(data);
    if (!info->dlpi_name || std::strcmp(info->dlpi_name, search->path) != 0) return 0;
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    uintptr_t begin = 0, end = 0, relro_end = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
      const ElfW(Phdr)& ph = info->dlpi_phdr[i];
      const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
      if (ph.p_type == PT_LOAD && (ph.p_flags & PF_W)) {
        begin = start;
        end = start + ph.p_memsz;
      }
      if (ph.p_type == PT_GNU_RELRO) relro_end = start + ph.p_memsz;
    }
    // The loader makes the relocated part read-only, up to the last whole page.
    const uintptr_t protected_end = relro_end & ~(page - 1);
    if (protected_end > begin && protected_end <= end) begin = protected_end;
    search->begin = begin;
    search->end = end;
    return 1;
  }
#endif

  uint8_t* begin_ = nullptr;
  size_t size_ = 0;
};

}  // namespace fuzzdriver
