// The basic suite, and the tables of callbacks and suite functions handed to the plug-in.
#include "HostInternal.h"

namespace standin {

// Looks up the exact name and version, a null name counting as an empty one. A suite listed in
// missing_suites_ is treated as if it had no table. The null check on suite comes before the
// lookup's result is used, so such a call is a breach whether or not the suite exists, and it adds
// nothing to the held count.
SPErr Host::Impl::AcquireSuite(const char* name, A_long version, const void** suite) {
  Host* host = g_host;
  const std::pair<std::string, A_long> key(name ? name : "", version);
  const void* table = host->missing_suites_.count(key) ? nullptr : SuiteTable(key);
  SPErr result = kSPNoError;
  if (!suite) {
    Breach(rule::kNullPointer, "AcquireSuite given a null suite pointer for " + key.first + " " +
                                   std::to_string(version));
    // The basic suite has no error of its own for a bad argument.
    result = PF_Err_BAD_CALLBACK_PARAM;
  } else if (!table) {
    *suite = nullptr;
    result = kSPSuiteNotFoundError;
  } else {
    *suite = table;
    // Only a successful acquire counts, and each version counts apart: releasing one version does
    // not settle an acquire of another.
    State().suites_held[key]++;
  }
  LogSuite("AcquireSuite", key.first, version, result);
  return result;
}

SPErr Host::Impl::ReleaseSuite(const char* name, A_long version) {
  CommandState& st = State();
  const std::pair<std::string, A_long> key(name ? name : "", version);
  SPErr result = kSPNoError;
  // The lookup creates a zero entry for a pair never acquired, which therefore takes the same path
  // as one released too often. Acquired once and released twice, the count goes 1, 0, and the
  // second release is the breach; it never drops below zero.
  if (st.suites_held[key] <= 0) {
    Breach(rule::kSuiteReleasedTwice,
           key.first + " " + std::to_string(version) + " released more often than acquired");
    result = kSPSuiteNotFoundError;
  } else {
    st.suites_held[key]--;
  }
  LogSuite("ReleaseSuite", key.first, version, result);
  return result;
}

// Whether the suite holding the function that disposes of a handle of this kind is withheld:
// streams for S, memory for M, and effects for any other letter.
bool Host::Impl::DisposalSuiteLeftOut(char kind) {
  std::pair<std::string, A_long> suite(kAEGPEffectSuite, kAEGPEffectSuiteVersion3);
  if (kind == 'S') suite = {kAEGPStreamSuite, kAEGPStreamSuiteVersion4};
  if (kind == 'M') suite = {kAEGPMemorySuite, kAEGPMemorySuiteVersion1};
  return g_host->missing_suites_.count(suite) > 0;
}

using H = Host::Impl;

// Handed over in the records; the suites below are found through the basic suite.
SPBasicSuite g_basic_suite = {&Callback<&H::AcquireSuite>::Call, &Callback<&H::ReleaseSuite>::Call};
PF_UtilCallbacks g_utils = {&Callback<&H::Copy>::Call, {&Callback<&H::AnsiStrcpy>::Call}};
PF_PreRenderCallbacks g_pre_render_cb = {&Callback<&H::CheckoutLayer>::Call};
PF_SmartRenderCallbacks g_smart_render_cb = {&Callback<&H::CheckoutLayerPixels>::Call,
                                             &Callback<&H::CheckoutOutput>::Call};

namespace {

// The host function itself, where the other tables hold Callback instances.
PF_ANSICallbacksSuite1 g_ansi = {&H::Sprintf};
PF_ParamUtilsSuite3 g_param_utils = {&Callback<&H::UpdateParamUI>::Call};
// The entries are positional, so their order must follow the fields of the suite's struct. The two
// utility tables share no function: undo groups are reached through this one and scripts through
// the next, so a plug-in that uses both acquires both.
AEGP_UtilitySuite3 g_utility3 = {&Callback<&H::StartUndoGroup>::Call,
                                 &Callback<&H::EndUndoGroup>::Call};
AEGP_UtilitySuite5 g_utility5 = {&Callback<&H::ExecuteScript>::Call};
AEGP_MemorySuite1 g_memory = {&Callback<&H::LockMemHandle>::Call,
                              &Callback<&H::FreeMemHandle>::Call};
AEGP_PFInterfaceSuite1 g_pf_interface = {&Callback<&H::GetNewEffectForEffect>::Call};
// Streams are split likewise: this version fetches them and sets values, while disposal is in the
// version 4 table.
AEGP_StreamSuite2 g_stream2 = {&Callback<&H::GetNewEffectStreamByIndex>::Call,
                               &Callback<&H::SetStreamValue>::Call};
AEGP_StreamSuite4 g_stream4 = {&Callback<&H::DisposeStream>::Call};
AEGP_DynamicStreamSuite2 g_dynamic_stream = {&Callback<&H::SetDynamicStreamFlag>::Call};
AEGP_EffectSuite3 g_effect3 = {&Callback<&H::DisposeEffect>::Call};

}  // namespace

// Built at the first call and kept, so the pointers handed out stay good. A new suite needs a row
// here besides its table, or it cannot be acquired. Withheld suites are still found here;
// AcquireSuite filters them out beforehand.
const void* Host::Impl::SuiteTable(const std::pair<std::string, A_long>& key) {
  static const std::map<std::pair<std::string, A_long>, const void*> tables = {
      {{kPFANSISuite, kPFANSISuiteVersion1}, &g_ansi},
      {{kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3}, &g_param_utils},
      {{kAEGPUtilitySuite, kAEGPUtilitySuiteVersion3}, &g_utility3},
      {{kAEGPUtilitySuite, kAEGPUtilitySuiteVersion5}, &g_utility5},
      {{kAEGPMemorySuite, kAEGPMemorySuiteVersion1}, &g_memory},
      {{kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1}, &g_pf_interface},
      {{kAEGPStreamSuite, kAEGPStreamSuiteVersion2}, &g_stream2},
      {{kAEGPStreamSuite, kAEGPStreamSuiteVersion4}, &g_stream4},
      {{kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion2}, &g_dynamic_stream},
      {{kAEGPEffectSuite, kAEGPEffectSuiteVersion3}, &g_effect3},
  };
  // No neighbouring version stands in for one that has no row.
  auto found = tables.find(key);
  return found == tables.end() ? nullptr : found->second;
}

}  // namespace standin
