// The "PIPL" property list as the Windows host expects it, byte for byte: what the .aex
// carries and what every resource compiler must make of the resource script.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace propertylist {

using Bytes = std::vector<uint8_t>;

// The layout the host expects, assembled from its rules rather than from the script.
class PropertyListWriter {
 public:
  explicit PropertyListWriter(uint32_t count) {
    U16(1);
    U32(0);
    U32(count);
  }

  // A four-character code as the little-endian integer whose high byte is its first character.
  static Bytes Code(const char (&code)[5]) {
    Bytes out;
    Put(out,
        uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
            uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3])),
        4);
    return out;
  }
  static Bytes U16s(std::initializer_list<uint16_t> values) {
    Bytes out;
    for (uint16_t v : values) Put(out, v, 2);
    return out;
  }
  static Bytes Long(uint32_t value) {
    Bytes out;
    Put(out, value, 4);
    return out;
  }
  static Bytes Pascal(const std::string& text) {
    Bytes out{uint8_t(text.size())};
    out.insert(out.end(), text.begin(), text.end());
    return out;
  }
  static Bytes Terminated(const std::string& text) {
    Bytes out(text.begin(), text.end());
    out.push_back(0);
    return out;
  }

  // One property; the data is padded with zero bytes to a multiple of four, whatever
  // the length field says.
  void Property(const char (&key)[5], uint32_t length, Bytes data) {
    Append(Code("8BIM"));
    Append(Code(key));
    U32(0);
    U32(length);
    data.resize((data.size() + 3) / 4 * 4, 0);
    Append(data);
  }

  Bytes bytes;

 private:
  static void Put(Bytes& out, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) out.push_back(uint8_t(value >> (8 * i)));
  }
  void U16(uint16_t value) { Put(bytes, value, 2); }
  void U32(uint32_t value) { Put(bytes, value, 4); }
  void Append(const Bytes& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }
};

inline Bytes ExpectedPropertyList() {
  using W = PropertyListWriter;
  W list(12);
  list.Property("kind", 4, W::Code("eFKT"));
  list.Property("name", 12, W::Pascal("Notchcraft"));
  list.Property("catg", 20, W::Pascal("Oxlumen Plug-ins"));
  list.Property("8664", 12, W::Terminated("EffectMain"));
  list.Property("ePVR", 4, W::U16s({2, 0}));
  list.Property("eSVR", 4, W::U16s({13, 27}));
  list.Property("eVER", 4, W::Long(0x00110000));
  list.Property("eINF", 2, W::U16s({0}));
  list.Property("eGLO", 4, W::Long(0x02200404));
  list.Property("eGL2", 4, W::Long(0x08001400));
  list.Property("eMNA", 16, W::Pascal("ADBE Notchcraft"));
  list.Property("aeFL", 4, W::Long(0));
  return list.bytes;
}

// Sixteen bytes a line, so a mismatch shows where it is.
inline std::vector<std::string> HexLines(const Bytes& bytes) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < bytes.size(); at += 16) {
    char line[8 + 16 * 3 + 1];
    int n = std::snprintf(line, sizeof line, "%04zx:", at);
    for (size_t i = at; i < bytes.size() && i < at + 16; ++i)
      n += std::snprintf(line + n, sizeof line - n, " %02x", bytes[i]);
    lines.emplace_back(line);
  }
  return lines;
}

inline uint32_t LittleEndian(const Bytes& bytes, size_t at, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes.at(at + i);
  return value;
}

// The bytes compared sixteen a line.
inline void ExpectSameBytes(const Bytes& actual, const Bytes& expected) {
  const auto actual_lines = HexLines(actual), expected_lines = HexLines(expected);
  for (size_t i = 0; i < std::max(actual_lines.size(), expected_lines.size()); ++i)
    EXPECT_EQ(i < actual_lines.size() ? actual_lines[i] : "<end>",
              i < expected_lines.size() ? expected_lines[i] : "<end>");
}

}  // namespace propertylist
