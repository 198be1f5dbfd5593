// The resource script read by a second resource compiler: llvm-rc must make of it the same
// "PIPL" resource that the Windows build's compiler puts in the .aex.
#ifndef _WIN32

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PropertyList.h"

namespace {

using namespace propertylist;

// One entry of a compiled .res file: its type and name ("#16000" for an ordinal), language
// and data.
struct CompiledResource {
  std::string type;
  std::string name;
  uint16_t language = 0;
  Bytes data;
};

// A type or name of an entry's header: 0xFFFF and a 16-bit ordinal, or a NUL-terminated
// UTF-16 text (the ones here are ASCII).
std::string ReadId(const Bytes& res, size_t& at) {
  if (LittleEndian(res, at, 2) == 0xFFFF) {
    const uint32_t ordinal = LittleEndian(res, at + 2, 2);
    at += 4;
    return "#" + std::to_string(ordinal);
  }
  std::string text;
  for (uint32_t c; (c = LittleEndian(res, at, 2)) != 0; at += 2) text += char(c);
  at += 2;
  return text;
}

// Each entry: data size, header size, type, name, padding to four bytes, data version,
// memory flags, language, version, characteristics; then the data, padded to four bytes.
std::vector<CompiledResource> ReadResources(const Bytes& res) {
  std::vector<CompiledResource> resources;
  for (size_t at = 0; at + 8 <= res.size();) {
    const uint32_t data_size = LittleEndian(res, at, 4);
    const uint32_t header_size = LittleEndian(res, at + 4, 4);
    size_t field = at + 8;
    CompiledResource resource;
    resource.type = ReadId(res, field);
    resource.name = ReadId(res, field);
    field = (field + 3) / 4 * 4;
    resource.language = uint16_t(LittleEndian(res, field + 6, 2));
    const size_t data = at + header_size;
    if (data + data_size > res.size()) {
      ADD_FAILURE() << "an entry runs past the end of the file at " << at;
      break;
    }
    resource.data.assign(res.begin() + data, res.begin() + data + data_size);
    resources.push_back(resource);
    at = (data + data_size + 3) / 4 * 4;
  }
  return resources;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A command run through the shell: its exit status and what it wrote to either stream.
struct Ran {
  int status = -1;
  std::string output;
};

Ran RunShell(const std::string& command) {
  Ran ran;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return ran;
  char buffer[256];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) ran.output.append(buffer, n);
  ran.status = pclose(pipe);
  return ran;
}

TEST(ResourceScriptTest, LlvmRcMakesThePropertyListTheAexCarries) {
  const std::string compiler = NOTCHCRAFT_LLVM_RC, include = NOTCHCRAFT_WINRESRC_DIR;
  ASSERT_EQ(compiler.find("NOTFOUND"), std::string::npos)
      << "no llvm-rc when the build was configured (tools/setup installs it)";
  ASSERT_EQ(include.find("NOTFOUND"), std::string::npos)
      << "no winresrc.h of MinGW-w64 when the build was configured (tools/setup installs it)";
  const std::string output = NOTCHCRAFT_RESOURCES;
  std::remove(output.c_str());
  // llvm-rc takes a word starting with '/' for an option ("/check/..." reads as /C), so the
  // script follows "--".
  const std::string command = "'" + compiler + "' -I '" + include +
                              "' -I '" NOTCHCRAFT_SOURCES "/src' -fo '" + output +
                              "' -- '" NOTCHCRAFT_SOURCES "/Win/Notchcraft.rc'";
  const Ran compiling = RunShell(command);
  ASSERT_EQ(compiling.status, 0) << command << "\n" << compiling.output;

  std::vector<Bytes> lists;
  for (const CompiledResource& resource : ReadResources(ReadFile(output)))
    if (resource.type == "PIPL" && resource.name == "#16000" && resource.language == 1033)
      lists.push_back(resource.data);
  ASSERT_EQ(lists.size(), 1u) << "PIPL resources 16000 in US English in " << output;
  ExpectSameBytes(lists[0], ExpectedPropertyList());
}

}  // namespace

#endif  // _WIN32
