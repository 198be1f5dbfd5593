// Expected host-call lines of the steps that several handlers share, and record checks.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "Host.h"
#include "PanelCalls.h"

namespace steplines {

using Lines = std::vector<std::string>;
using Records = std::array<PF_ParamDef, standin::kNumParams>;

inline void Append(Lines& lines, const Lines& more) {
  lines.insert(lines.end(), more.begin(), more.end());
}

// One stream visibility step with the command's n-th effect and stream handles.
inline Lines StreamStep(int n, PF_ParamIndex index, bool hide) {
  return panel::Calls().SkipHandles(n - 1).Stream(index, hide).lines;
}

// The pointer-size step: "Size" (69), "Size X" (70), "Size Y" (71), from handle n on.
inline Lines PointerSizeStep(bool line_shape, int n = 1) {
  return panel::Calls().SkipHandles(n - 1).PointerSize(line_shape ? 3 : 1).lines;
}

inline std::string UpdateRequest(PF_ParamIndex index, A_Err result = 0) {
  return panel::Calls().Update(index, result).lines.front();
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
