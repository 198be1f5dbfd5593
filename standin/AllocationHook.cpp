// The C allocator of the executable this is linked into, over glibc's own, reporting every
// allocation to the stand-in host. Defined in the executable and exported from it, these
// functions are the ones the loaded plug-in binds to; operator new of the C++ runtime
// allocates through malloc, so it is counted as well. No header that declares the C
// allocator may be included here.
#include <cerrno>
#include <cstddef>

namespace standin {
void NoteAllocation();
}

#define STANDIN_EXPORT __attribute__((visibility("default")))

extern "C" {

void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);

STANDIN_EXPORT void* malloc(std::size_t size) noexcept {
  standin::NoteAllocation();
  return __libc_malloc(size);
}

STANDIN_EXPORT void* calloc(std::size_t count, std::size_t size) noexcept {
  standin::NoteAllocation();
  return __libc_calloc(count, size);
}

STANDIN_EXPORT void* realloc(void* pointer, std::size_t size) noexcept {
  standin::NoteAllocation();
  return __libc_realloc(pointer, size);
}

STANDIN_EXPORT void* memalign(std::size_t alignment, std::size_t size) noexcept {
  standin::NoteAllocation();
  return __libc_memalign(alignment, size);
}

STANDIN_EXPORT void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  standin::NoteAllocation();
  return __libc_memalign(alignment, size);
}

STANDIN_EXPORT int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  standin::NoteAllocation();
  void* pointer = __libc_memalign(alignment, size);
  if (!pointer && size) return ENOMEM;
  *out = pointer;
  return 0;
}

STANDIN_EXPORT void* valloc(std::size_t size) noexcept {
  standin::NoteAllocation();
  return __libc_valloc(size);
}

STANDIN_EXPORT void* pvalloc(std::size_t size) noexcept {
  standin::NoteAllocation();
  return __libc_pvalloc(size);
}

}  // extern "C"
