#include "RegularFile.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace standin {

namespace {

#ifdef _WIN32
using Descriptor = HANDLE;
const Descriptor kNone = INVALID_HANDLE_VALUE;
void Close(Descriptor file) { CloseHandle(file); }
#else
using Descriptor = int;
constexpr Descriptor kNone = -1;
void Close(Descriptor file) { close(file); }
#endif

class OpenFile {
 public:
  explicit OpenFile(Descriptor file) : file_(file) {}
  ~OpenFile() {
    if (file_ != kNone) Close(file_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  Descriptor get() const { return file_; }

 private:
  Descriptor file_;
};

}  // namespace

FileRead ReadRegularFile(const std::string& path, std::uintmax_t largest, std::string* contents) {
#ifdef _WIN32
  // Directories open too (with backup semantics), so that they are refused as what they
  // are rather than as unreadable; a device or a pipe is no disk file.
  const OpenFile file(CreateFileA(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == kNone) return FileRead::kCannotRead;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return FileRead::kNotRegular;
  if (!GetFileInformationByHandle(file.get(), &info)) return FileRead::kCannotRead;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return FileRead::kNotRegular;
  if ((std::uintmax_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow) > largest)
    return FileRead::kTooLarge;
  auto read = [&](char* buffer, std::size_t size) -> long long {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, DWORD(size), &got, nullptr)) return -1;
    return got;
  };
#else
  const OpenFile file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() == kNone) return FileRead::kCannotRead;
  struct stat info;
  if (fstat(file.get(), &info) != 0) return FileRead::kCannotRead;
  if (!S_ISREG(info.st_mode)) return FileRead::kNotRegular;
  if (std::uintmax_t(info.st_size) > largest) return FileRead::kTooLarge;
  auto read = [&](char* buffer, std::size_t size) -> long long {
    for (;;) {
      const ssize_t got = ::read(file.get(), buffer, size);
      if (got >= 0 || errno != EINTR) return got;
    }
  };
#endif
  std::string text;
  char chunk[1 << 16];
  // The file may have grown since its size was read.
  for (;;) {
    const long long got = read(chunk, sizeof chunk);
    if (got < 0) return FileRead::kCannotRead;
    if (got == 0) break;
    text.append(chunk, std::size_t(got));
    if (text.size() > largest) return FileRead::kTooLarge;
  }
  *contents = std::move(text);
  return FileRead::kRead;
}

}  // namespace standin
