// The plug-in's own code allocates nothing on the heap in any command; what the host's
// callbacks allocate (log lines, handles, script results) is the host's. Counted by the allocator
// that this executable exports, so native (glibc) builds only.
#include "Fixture.h"

#ifdef NOTCHCRAFT_ALLOCATION_HOOK

#include "CommandCases.h"

namespace {

using AllocationTest = PluginTest;

TEST_F(AllocationTest, NoCommandAllocatesInThePlugin) {
  EXPECT_EQ(host->Register(), PF_Err_NONE);
  EXPECT_EQ(host->last_allocations(), 0) << "registration";
  host->GlobalSetup();
  host->ParamsSetup();
  for (const standin::CommandCase& c : standin::CommandCases()) {
    SCOPED_TRACE(c.name);
    standin::Instance& instance = standin::ReadyInstance(*host, c);
    c.Before(*host, instance);
    EXPECT_EQ(c.command(*host, instance), PF_Err_NONE);
    EXPECT_EQ(host->last_allocations(), 0);
  }
}

// The one allocation that stays: the suite handler reports a missing suite by throwing
// its error code, and the C++ runtime allocates the exception object. This also shows
// that the count sees the plug-in's allocations at all.
TEST_F(AllocationTest, AThrownErrorCodeIsCountedAsThePluginsAllocation) {
  standin::Instance& instance = LoadWithInstance();
  host->null_basic_suite = true;
  EXPECT_EQ(host->UpdateParamsUI(instance), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host->last_allocations(), 1);
  host->null_basic_suite = false;
  EXPECT_EQ(host->UpdateParamsUI(instance), PF_Err_NONE);
  EXPECT_EQ(host->last_allocations(), 0);
}

}  // namespace

#endif  // NOTCHCRAFT_ALLOCATION_HOOK
