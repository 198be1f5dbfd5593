// Reading a file that must be a regular file, checked on what was opened.
#pragma once

#include <cstdint>
#include <string>

namespace standin {

enum class FileRead { kRead, kCannotRead, kNotRegular, kTooLarge };

// Opens path, then checks that what it opened is a regular file of at most largest
// bytes, then reads it into *contents. The open never waits (for a pipe's writer) nor
// takes a terminal, and a path swapped between the check and the read cannot matter:
// the check is made on the open file. A symbolic link to a regular file is read.
FileRead ReadRegularFile(const std::string& path, std::uintmax_t largest, std::string* contents);

}  // namespace standin
