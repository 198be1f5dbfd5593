// The plug-in's process-wide values as they stand in a loaded module. No host call shows
// them exactly (the panel hides by a few values of some of them, and the baseline answer is
// read by nothing), so the tests read them where the module's own symbol table places them:
// the ELF symbol table of the native module, the COFF symbol table of the Windows .aex.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Host.h"
#include "Notchcraft.h"
#include "Notchcraft_Strings.h"

namespace processwide {

// The nine script values in the order of their queries.
inline const std::array<const char*, 9>& ScriptValueNames() {
  static const std::array<const char*, 9> names = {
      "Notchcraft_rulerType",        "Notchcraft_sides",           "Notchcraft_baseline",
      "Notchcraft_shapeOfDivisions", "Notchcraft_typeOfDivisions", "Notchcraft_enableNumbers",
      "Notchcraft_enableTracking",   "Notchcraft_enablePrefix",    "Notchcraft_enableSuffix"};
  return names;
}

using ScriptValues = std::array<A_long, 9>;

// Little-endian fields of a file image; out of range reads give 0 and mark the image bad.
class Image {
 public:
  explicit Image(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  uint64_t Field(uint64_t offset, int size) {
    if (offset + uint64_t(size) > bytes_.size()) {
      bad_ = true;
      return 0;
    }
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | uint8_t(bytes_[size_t(offset) + i]);
    return value;
  }
  // The NUL-terminated text at offset, at most max characters.
  std::string Text(uint64_t offset, size_t max = std::string::npos) {
    std::string text;
    for (uint64_t i = offset; i < bytes_.size() && text.size() < max && bytes_[size_t(i)]; ++i)
      text += bytes_[size_t(i)];
    return text;
  }
  bool StartsWith(const char* magic) const {
    return bytes_.size() >= std::strlen(magic) &&
           std::memcmp(bytes_.data(), magic, std::strlen(magic)) == 0;
  }
  bool bad() const { return bad_ || bytes_.empty(); }

 private:
  std::vector<char> bytes_;
  bool bad_ = false;
};

// Each symbol's address relative to the loaded image, for the names asked for, from the
// section headers and symbol table of a 64-bit ELF file.
inline std::map<std::string, uint64_t> ElfSymbols(Image& elf, const std::set<std::string>& wanted) {
  std::map<std::string, uint64_t> found;
  const uint64_t sections = elf.Field(0x28, 8), entry_size = elf.Field(0x3a, 2),
                 count = elf.Field(0x3c, 2);
  for (uint64_t s = 0; s < count && !elf.bad(); ++s) {
    const uint64_t header = sections + s * entry_size;
    if (elf.Field(header + 4, 4) != 2) continue;  // SHT_SYMTAB
    const uint64_t table = elf.Field(header + 0x18, 8), size = elf.Field(header + 0x20, 8);
    const uint64_t names = elf.Field(sections + elf.Field(header + 0x28, 4) * entry_size + 0x18, 8);
    for (uint64_t sym = table; sym + 24 <= table + size && !elf.bad(); sym += 24) {
      const std::string name = elf.Text(names + elf.Field(sym, 4));
      const bool defined = elf.Field(sym + 6, 2) != 0;
      if (defined && wanted.count(name)) found[name] = elf.Field(sym + 8, 8);
    }
  }
  return found;
}

// The same from the COFF symbol table of a PE file: a symbol's section's place in the
// image, plus its offset in that section.
inline std::map<std::string, uint64_t> CoffSymbols(Image& pe, const std::set<std::string>& wanted) {
  std::map<std::string, uint64_t> found;
  const uint64_t file_header = pe.Field(0x3c, 4) + 4;
  const uint64_t section_count = pe.Field(file_header + 2, 2);
  const uint64_t table = pe.Field(file_header + 8, 4), symbols = pe.Field(file_header + 12, 4);
  const uint64_t sections = file_header + 20 + pe.Field(file_header + 16, 2);
  const uint64_t names = table + symbols * 18;
  for (uint64_t i = 0; i < symbols && !pe.bad(); i += 1 + pe.Field(table + i * 18 + 17, 1)) {
    const uint64_t sym = table + i * 18;
    // A long name lives in the string table: four zero bytes, then its offset there.
    const std::string name =
        pe.Field(sym, 4) == 0 ? pe.Text(names + pe.Field(sym + 4, 4)) : pe.Text(sym, 8);
    const uint64_t section = pe.Field(sym + 12, 2);
    if (!wanted.count(name) || section == 0 || section > section_count) continue;
    found[name] = pe.Field(sections + (section - 1) * 40 + 12, 4) + pe.Field(sym + 8, 4);
  }
  return found;
}

// The values of a loaded module, found through the symbol table of the very file that was
// loaded (the module's private copy).
class Values {
 public:
  // Finds them, or records a fatal failure and leaves values empty: when the file cannot be
  // read, a symbol is missing, or the addresses computed from the symbols do not hold the
  // string table's known record where they place it.
  static void Locate(const standin::Module& module, std::unique_ptr<Values>* values) {
    values->reset();
    const std::string path = module.copy_path();
    ASSERT_FALSE(path.empty()) << "the module has no copy of its own";
    std::set<std::string> wanted = {"EffectMain", "g_strs", "Notchcraft_ScriptValuesReceived",
                                    "Notchcraft_GAP_value"};
    wanted.insert(ScriptValueNames().begin(), ScriptValueNames().end());
    Image image(path);
    std::map<std::string, uint64_t> symbols =
        image.StartsWith("\177ELF") ? ElfSymbols(image, wanted) : CoffSymbols(image, wanted);
    ASSERT_FALSE(image.bad()) << path;
    for (const std::string& name : wanted)
      ASSERT_EQ(symbols.count(name), 1u) << name << " is not in the symbol table of " << path;
    std::unique_ptr<Values> found(new Values);
    // Addresses are relative to the image; the entry point's own address anchors them.
    const uintptr_t entry = reinterpret_cast<uintptr_t>(module.main);
    for (const auto& symbol : symbols)
      found->addresses_[symbol.first] = reinterpret_cast<const void*>(
          entry + uintptr_t(symbol.second) - uintptr_t(symbols["EffectMain"]));
    // A wrong anchor or offset would read some other bytes as the values: the string
    // table's name record must be where the same reckoning puts it.
    TableString name = {};
    std::memcpy(&name, static_cast<const TableString*>(found->addresses_["g_strs"]) + StrID_Name,
                sizeof name);
    name.str[sizeof name.str - 1] = '\0';
    ASSERT_EQ(name.index, static_cast<unsigned long>(StrID_Name))
        << "g_strs read at a computed address";
    ASSERT_STREQ(name.str, NOTCHCRAFT_NAME) << "g_strs read at a computed address";
    *values = std::move(found);
  }

  ScriptValues Script() const {
    ScriptValues values{};
    for (size_t i = 0; i < values.size(); ++i) values[i] = Read<A_long>(ScriptValueNames()[i]);
    return values;
  }
  A_long Flag() const { return Read<A_long>("Notchcraft_ScriptValuesReceived"); }
  double SavedGap() const { return Read<double>("Notchcraft_GAP_value"); }

 private:
  template <typename T>
  T Read(const std::string& name) const {
    T value{};
    const auto found = addresses_.find(name);
    if (found == addresses_.end()) {
      ADD_FAILURE() << name << " not found in the module";
      return value;
    }
    std::memcpy(&value, found->second, sizeof value);
    return value;
  }

  Values() = default;

  std::map<std::string, const void*> addresses_;
};

}  // namespace processwide
