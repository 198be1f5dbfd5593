// Expected host-call lines of the steps that several handlers share, and record checks.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "Host.h"

namespace steplines {

using Lines = std::vector<std::string>;
using Records = std::array<PF_ParamDef, standin::kNumParams>;

inline void Append(Lines& lines, const Lines& more) {
  lines.insert(lines.end(), more.begin(), more.end());
}

// One stream visibility step with the command's n-th effect and stream handles.
inline Lines StreamStep(int n, PF_ParamIndex index, bool hide) {
  const std::string e = "E" + std::to_string(n), s = "S" + std::to_string(n);
  return {"AEGP_GetNewEffectForEffect(0, I1) -> 0 " + e,
          "AEGP_GetNewEffectStreamByIndex(0, " + e + ", " + std::to_string(index) + ") -> 0 " + s,
          "AEGP_SetDynamicStreamFlag(" + s + ", HIDDEN, 0, " + std::to_string(int(hide)) + ") -> 0",
          "AEGP_DisposeStream(" + s + ") -> 0", "AEGP_DisposeEffect(" + e + ") -> 0"};
}

// The pointer-size step: "Size" (69), "Size X" (70), "Size Y" (71), from handle n on.
inline Lines PointerSizeStep(bool line_shape, int n = 1) {
  Lines lines = StreamStep(n, 69, line_shape);
  Append(lines, StreamStep(n + 1, 70, !line_shape));
  Append(lines, StreamStep(n + 2, 71, !line_shape));
  return lines;
}

inline std::string UpdateRequest(PF_ParamIndex index, A_Err result = 0) {
  return "PF_UpdateParamUI(I1, " + std::to_string(index) + ") -> " + std::to_string(result);
}

// The records as the host hands them to a command: its own, with no change flags.
inline Records AsHanded(const Records& own) {
  Records records = own;
  for (size_t i = 1; i < records.size(); ++i) records[i].uu.change_flags = 0;
  return records;
}

// Every record after index 0 byte for byte as expected.
inline void ExpectRecords(const Records& actual, const Records& expected) {
  for (size_t i = 1; i < actual.size(); ++i)
    EXPECT_EQ(std::memcmp(&actual[i], &expected[i], sizeof(PF_ParamDef)), 0)
        << "record " << i << " differs";
}

}  // namespace steplines
