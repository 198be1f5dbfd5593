/*
 * Opens a path once, judges the open handle rather than the path, and yields bytes only while the
 * status is kRead. The constructor settles the status from the file's type and size; each read
 * then adds to a running total held against the same limit, and a failure there stays for the
 * object's life. ReadRegularFile drives this in a loop and asks for the status at the end, because
 * -1 alone does not say why reading stopped.
 */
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

RegularFile::RegularFile(const std::string& path, std::uintmax_t largest) : largest_(largest) {
#ifdef _WIN32
  // Directories open too (with backup semantics), so that they are refused as what they
  // are rather than as unreadable; a device or a pipe is no disk file.
  file_ = CreateFileA(path.c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // status_ keeps its initial kCannotRead here, so Read turns back before it touches the invalid
  // handle.
  if (file_ == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    missing_ = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file_) != FILE_TYPE_DISK) {
    status_ = FileRead::kNotRegular;
  } else if (!GetFileInformationByHandle(file_, &info)) {
    status_ = FileRead::kCannotRead;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    status_ = FileRead::kNotRegular;
  } else {
    // Widened before the shift, or the high half would be lost: high 1 and low 5 give 4294967301.
    const std::uintmax_t size = std::uintmax_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    status_ = size > largest ? FileRead::kTooLarge : FileRead::kRead;
  }
#else
  file_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file_ < 0) {
    // ENOTDIR counts as missing too: it comes when a parent in the path is a plain file, as in
    // a.txt/b.
    missing_ = errno == ENOENT || errno == ENOTDIR;
    return;
  }
  struct stat info;
  if (fstat(file_, &info) != 0)
    status_ = FileRead::kCannotRead;
  else if (!S_ISREG(info.st_mode))
    status_ = FileRead::kNotRegular;
  else
    status_ = std::uintmax_t(info.st_size) > largest ? FileRead::kTooLarge : FileRead::kRead;
#endif
}

RegularFile::~RegularFile() {
#ifdef _WIN32
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
#else
  if (file_ >= 0) close(file_);
#endif
}

long long RegularFile::Read(char* buffer, std::size_t size) {
  if (status_ != FileRead::kRead) return -1;
#ifdef _WIN32
  DWORD got = 0;
  if (!ReadFile(file_, buffer, DWORD(size), &got, nullptr)) {
    status_ = FileRead::kCannotRead;
    return -1;
  }
#else
  ssize_t got = 0;
  // A signal that arrives before any byte was read is no failure, so the read is tried again.
  do got = ::read(file_, buffer, size);
  while (got < 0 && errno == EINTR);
  if (got < 0) {
    status_ = FileRead::kCannotRead;
    return -1;
  }
#endif
  read_ += std::uintmax_t(got);
  // Exactly largest_ bytes pass. With a limit of 10, a read that brings the total to 11 returns
  // -1, though its bytes are already in buffer.
  if (read_ > largest_) {
    status_ = FileRead::kTooLarge;
    return -1;
  }
  return got;
}

FileRead ReadRegularFile(const std::string& path, std::uintmax_t largest, std::string* contents) {
  RegularFile file(path, largest);
  std::string text;
  char chunk[1 << 16];
  for (long long got; (got = file.Read(chunk, sizeof chunk)) > 0;)
    text.append(chunk, std::size_t(got));
  // The loop ends alike on 0 and on -1; only the status tells them apart. *contents stays
  // untouched unless the whole file was read.
  if (file.status() != FileRead::kRead) return file.status();
  *contents = std::move(text);
  return FileRead::kRead;
}

}  // namespace standin
