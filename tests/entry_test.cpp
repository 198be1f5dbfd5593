// Registration, global setup and the dispatcher's handling of every command code.
#include <cstring>

#include "Fixture.h"

namespace {

using EntryTest = PluginTest;

// Registration is checked from both sides: the fields the host recorded from the callback, and the
// single logged call with its result of 0. A change to any identity string or number has to be
// made in both expectations.
TEST_F(EntryTest, RegistrationPassesTheEffectIdentityAndReturnsTheCallbackResult) {
  EXPECT_EQ(host->Register(), PF_Err_NONE);
  EXPECT_EQ(host->registration.calls, 1);
  EXPECT_EQ(host->registration.name, "Notchcraft 2.20");
  EXPECT_EQ(host->registration.match_name, "ADBE Notchcraft");
  EXPECT_EQ(host->registration.category, "Oxlumen Plug-ins");
  EXPECT_EQ(host->registration.entry_point, "EffectMain");
  EXPECT_EQ(host->registration.kind, 0x65464B54);
  EXPECT_EQ(host->registration.api_major, 13);
  EXPECT_EQ(host->registration.api_minor, 27);
  EXPECT_EQ(host->registration.reserved, 8);
  EXPECT_EQ(host->LastLines(),
            std::vector<std::string>{"RegisterEffect(\"Notchcraft 2.20\", \"ADBE Notchcraft\", "
                                     "\"Oxlumen Plug-ins\", \"EffectMain\", 0x65464B54, 13, 27, "
                                     "8) -> 0"});
}

// The host's callback is set to return each value in turn, and Register must hand back that same
// number, including the negative -7.
TEST_F(EntryTest, RegistrationReturnsTheCallbacksErrorUnchanged) {
  for (A_Err error : {A_Err(PF_Err_OUT_OF_MEMORY), A_Err(PF_Err_BAD_CALLBACK_PARAM), A_Err(-7)}) {
    host->registration_result = error;
    EXPECT_EQ(host->Register(), error);
  }
}

TEST_F(EntryTest, GlobalSetupWritesTheVersionAndFlagWordsEveryTime) {
  // With every byte at 0xA5, a write outside the three version and flag fields shows up in the
  // memcmp. It also exposes flags that are ORed in: 0xA5A5A5A5 | 0x02200404 keeps the stray bits
  // and differs from 0x02200404.
  std::memset(&host->out_data, 0xA5, sizeof host->out_data);
  PF_OutData expected = host->out_data;
  expected.my_version = 0x00110000;
  expected.out_flags = 0x02200404;
  expected.out_flags2 = 0x08001400;
  // The block is not refilled between passes, so the later ones start from setup's own result and
  // fail if a repeat adds to or toggles a word.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(host->GlobalSetup(), PF_Err_NONE);
    EXPECT_EQ(std::memcmp(&host->out_data, &expected, sizeof expected), 0);
    EXPECT_TRUE(host->last_calls().empty());
  }
}

TEST_F(EntryTest, CommandsWithoutAHandlerSucceedAndTouchNothing) {
  standin::Instance& instance = LoadWithInstance();
  // The records as the host hands them: the host's own, with no change flags.
  auto records_before = instance.params;
  for (PF_ParamDef& def : records_before) def.uu.change_flags = 0;
  std::vector<PF_Cmd> codes = {2,
                               3,
                               6,
                               7,
                               8,
                               9,
                               10,
                               12,
                               25,
                               26,
                               1000,
                               PF_Cmd(0x7FFFFFFF),
                               PF_Cmd(0xFFFFFFFF),
                               PF_Cmd(0x80000000)};
  // Codes 15 to 22 bring the list to 22. Read as signed 32-bit numbers, 0xFFFFFFFF and 0x80000000
  // are negative, which exercises a dispatcher below its range as well as above it.
  for (PF_Cmd code = 15; code <= 22; ++code) codes.push_back(code);
  for (PF_Cmd code : codes) {
    SCOPED_TRACE(code);
    // The pattern is laid down afresh for each code, so a failure belongs to the code named in the
    // trace.
    std::memset(&host->out_data, 0x5A, sizeof host->out_data);
    const PF_OutData before = host->out_data;
    EXPECT_EQ(host->Send(code, &instance, nullptr), PF_Err_NONE);
    EXPECT_EQ(std::memcmp(&host->out_data, &before, sizeof before), 0);
    EXPECT_TRUE(host->last_calls().empty());
    // Record 0 is skipped, so the count is one less than kNumParams; the offset and the count must
    // change together.
    EXPECT_EQ(std::memcmp(host->records().data() + 1, records_before.data() + 1,
                          sizeof(PF_ParamDef) * (standin::kNumParams - 1)),
              0);
  }
}

TEST_F(EntryTest, AThrownMissingSuiteErrorBecomesTheCommandResult) {
  standin::Instance& instance = LoadWithInstance();
  // Cleared only after loading, so that setup and instance creation still have the suite. The
  // empty call log then shows that the command failed before reaching any logged host function.
  host->null_basic_suite = true;
  EXPECT_EQ(host->UpdateParamsUI(instance), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_TRUE(host->last_calls().empty());
}

// Counterpart of the thrown case: here the host's copy fails with an ordinary return value, which
// Render must pass on as it is.
TEST_F(EntryTest, AReturnedErrorBecomesTheCommandResult) {
  standin::Instance& instance = LoadWithInstance();
  host->FailFunction("copy", PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(host->Render(instance), PF_Err_OUT_OF_MEMORY);
}

}  // namespace
