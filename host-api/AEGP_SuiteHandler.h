// Acquires each host suite at its first use and releases every acquired suite when
// it goes out of scope. A missing basic suite or suite throws PF_Err_BAD_CALLBACK_PARAM;
// a suite the host did not have is not asked for again in the same call.
#pragma once

#include "AE_Suites.h"

class AEGP_SuiteHandler {
 public:
  explicit AEGP_SuiteHandler(SPBasicSuite* basic) : basic_(basic) {
    if (!basic_) throw PF_Err(PF_Err_BAD_CALLBACK_PARAM);
  }
  ~AEGP_SuiteHandler() {
    for (Slot& slot : slots_)
      if (slot.suite) basic_->ReleaseSuite(slot.name, slot.version);
  }
  AEGP_SuiteHandler(const AEGP_SuiteHandler&) = delete;
  AEGP_SuiteHandler& operator=(const AEGP_SuiteHandler&) = delete;

  const PF_ANSICallbacksSuite1* ANSICallbacksSuite1() {
    return Get<PF_ANSICallbacksSuite1>(kANSI, kPFANSISuite, kPFANSISuiteVersion1);
  }
  const AEGP_UtilitySuite5* UtilitySuite5() {
    return Get<AEGP_UtilitySuite5>(kUtility5, kAEGPUtilitySuite, kAEGPUtilitySuiteVersion5);
  }
  const AEGP_MemorySuite1* MemorySuite1() {
    return Get<AEGP_MemorySuite1>(kMemory1, kAEGPMemorySuite, kAEGPMemorySuiteVersion1);
  }
  const PF_ParamUtilsSuite3* ParamUtilsSuite3() {
    return Get<PF_ParamUtilsSuite3>(kParamUtils3, kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3);
  }
  const AEGP_PFInterfaceSuite1* PFInterfaceSuite1() {
    return Get<AEGP_PFInterfaceSuite1>(kPFInterface1, kAEGPPFInterfaceSuite,
                                       kAEGPPFInterfaceSuiteVersion1);
  }
  const AEGP_StreamSuite2* StreamSuite2() {
    return Get<AEGP_StreamSuite2>(kStream2, kAEGPStreamSuite, kAEGPStreamSuiteVersion2);
  }
  const AEGP_DynamicStreamSuite2* DynamicStreamSuite2() {
    return Get<AEGP_DynamicStreamSuite2>(kDynamicStream2, kAEGPDynamicStreamSuite,
                                         kAEGPDynamicStreamSuiteVersion2);
  }
  const AEGP_StreamSuite4* StreamSuite4() {
    return Get<AEGP_StreamSuite4>(kStream4, kAEGPStreamSuite, kAEGPStreamSuiteVersion4);
  }
  const AEGP_EffectSuite3* EffectSuite3() {
    return Get<AEGP_EffectSuite3>(kEffect3, kAEGPEffectSuite, kAEGPEffectSuiteVersion3);
  }
  const AEGP_UtilitySuite3* UtilitySuite3() {
    return Get<AEGP_UtilitySuite3>(kUtility3, kAEGPUtilitySuite, kAEGPUtilitySuiteVersion3);
  }

 private:
  enum SlotIndex {
    kANSI,
    kUtility5,
    kMemory1,
    kParamUtils3,
    kPFInterface1,
    kStream2,
    kDynamicStream2,
    kStream4,
    kEffect3,
    kUtility3,
    kSlotCount
  };
  struct Slot {
    const void* suite = nullptr;
    bool missing = false;
    const char* name = nullptr;
    A_long version = 0;
  };

  template <typename Suite>
  const Suite* Get(SlotIndex index, const char* name, A_long version) {
    Slot& slot = slots_[index];
    if (!slot.suite) {
      const void* suite = nullptr;
      if (slot.missing || basic_->AcquireSuite(name, version, &suite) != kSPNoError || !suite) {
        slot.missing = true;
        throw PF_Err(PF_Err_BAD_CALLBACK_PARAM);
      }
      slot.suite = suite;
      slot.name = name;
      slot.version = version;
    }
    return static_cast<const Suite*>(slot.suite);
  }

  SPBasicSuite* basic_;
  Slot slots_[kSlotCount];
};
