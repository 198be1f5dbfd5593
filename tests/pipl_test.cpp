// The property list the Windows host reads from the .aex before loading it: its exact
// bytes, and its agreement with what registration and global setup tell the host.
#ifdef _WIN32

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Fixture.h"
#include "PropertyList.h"

namespace {

using namespace propertylist;

// The "PIPL" resource 16000, US English, read from the module with the resource API.
Bytes ReadPropertyList(const std::string& path) {
  HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) {
    ADD_FAILURE() << "cannot open " << path << " for its resources";
    return {};
  }
  Bytes bytes;
  HRSRC found = FindResourceExA(module, "PIPL", MAKEINTRESOURCEA(16000),
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (data) {
    const auto* first = static_cast<const uint8_t*>(data);
    bytes.assign(first, first + SizeofResource(module, found));
  } else {
    ADD_FAILURE() << "no PIPL resource 16000 (language 1033) in " << path;
  }
  FreeLibrary(module);
  return bytes;
}

// The list walked as the host walks it: each property's data, as many bytes as its
// length says, under its key (characters in reading order).
std::map<std::string, Bytes> PropertiesByKey(const Bytes& list) {
  std::map<std::string, Bytes> properties;
  const uint32_t count = LittleEndian(list, 6, 4);
  size_t at = 10;
  for (uint32_t i = 0; i < count; ++i) {
    std::string key;
    for (int c = 3; c >= 0; --c) key += char(list.at(at + 4 + c));
    const uint32_t length = LittleEndian(list, at + 12, 4);
    at += 16;
    properties[key] = Bytes(list.begin() + at, list.begin() + at + length);
    at += (length + 3) / 4 * 4;
  }
  EXPECT_EQ(at, list.size()) << "bytes after the last property";
  return properties;
}

std::string PascalText(const Bytes& data) {
  if (data.empty() || data[0] + 1u > data.size()) return "<bad length byte>";
  return std::string(data.begin() + 1, data.begin() + 1 + data[0]);
}

using PropertyListTest = PluginTest;

TEST_F(PropertyListTest, MatchesTheHostsLayoutByteForByte) {
  const Bytes actual = ReadPropertyList(standin::DefaultPluginPath());
  EXPECT_EQ(actual.size(), 294u);
  ExpectSameBytes(actual, ExpectedPropertyList());
}

TEST_F(PropertyListTest, CarriesTheWordsGlobalSetupWrites) {
  auto properties = PropertiesByKey(ReadPropertyList(standin::DefaultPluginPath()));
  ASSERT_EQ(host->GlobalSetup(), PF_Err_NONE);
  EXPECT_EQ(LittleEndian(properties["eVER"], 0, 4), uint32_t(host->out_data.my_version));
  EXPECT_EQ(LittleEndian(properties["eGLO"], 0, 4), uint32_t(host->out_data.out_flags));
  EXPECT_EQ(LittleEndian(properties["eGL2"], 0, 4), uint32_t(host->out_data.out_flags2));
}

TEST_F(PropertyListTest, CarriesTheMatchNameAndCategoryOfRegistration) {
  auto properties = PropertiesByKey(ReadPropertyList(standin::DefaultPluginPath()));
  ASSERT_EQ(host->Register(), PF_Err_NONE);
  EXPECT_EQ(PascalText(properties["eMNA"]), host->registration.match_name);
  EXPECT_EQ(PascalText(properties["catg"]), host->registration.category);
  const Bytes& entry = properties["8664"];
  EXPECT_EQ(std::string(entry.begin(), entry.end()), host->registration.entry_point + '\0' + '\0');
  EXPECT_EQ(LittleEndian(properties["kind"], 0, 4), uint32_t(host->registration.kind));
}

TEST_F(PropertyListTest, NamesTheEffectWithoutTheVersionThatRegistrationAdds) {
  auto properties = PropertiesByKey(ReadPropertyList(standin::DefaultPluginPath()));
  ASSERT_EQ(host->Register(), PF_Err_NONE);
  EXPECT_EQ(PascalText(properties["name"]), "Notchcraft");
  EXPECT_EQ(host->registration.name, "Notchcraft 2.20");
}

}  // namespace

#endif  // _WIN32
