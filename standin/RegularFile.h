// Reading a file that must be a regular file, checked on what was opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace standin {

enum class FileRead { kRead, kCannotRead, kNotRegular, kTooLarge };

// The file at path, opened for reading once: the open never waits (for a pipe's writer)
// nor takes a terminal, and what was opened is checked to be a regular file of at most
// largest bytes, so a path swapped between the check and the read cannot matter. A
// symbolic link to a regular file is followed.
class RegularFile {
 public:
  RegularFile(const std::string& path, std::uintmax_t largest);
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  // kRead while the file may be read; otherwise why it may not.
  FileRead status() const { return status_; }
  // Whether nothing was found at the path (a failed open only).
  bool missing() const { return missing_; }

  // Reads up to size bytes into buffer: how many (0 at the end of the file), or -1 when
  // the read failed (status() then says why, errno or GetLastError how). A file that grows past
  // largest while it is read (or reports no size, as files of /proc do, and reads on) fails the
  // read and sets status() to kTooLarge.
  long long Read(char* buffer, std::size_t size);

 private:
#ifdef _WIN32
  void* file_;
#else
  int file_;
#endif
  FileRead status_ = FileRead::kCannotRead;
  bool missing_ = false;
  std::uintmax_t largest_;
  std::uintmax_t read_ = 0;
};

// Reads the regular file at path, of at most largest bytes, into *contents.
FileRead ReadRegularFile(const std::string& path, std::uintmax_t largest, std::string* contents);

}  // namespace standin
