// The About text, composed from the string table through the host's ANSI suite, and
// the module's exported surface.
#include <cstring>

#include "Fixture.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// 142 characters and a terminator, with lines parted by a bare carriage return; both the message
// bytes and the logged sprintf result depend on this length.
const char kAboutText[] =
    "Notchcraft v2.20\r"
    "The ultimate tool for creating rulers.\r"
    "Made by the Notchcraft developers. All rights reserved.\r"
    "https://notchcraft.example.com";

constexpr A_long kPremierePro = 0x50724D72;  // 'PrMr'

class AboutTest : public PluginTest {
 protected:
  // Fills the output record with a pattern so that any byte written shows.
  PF_OutData Preset() {
    // Refilled before a command runs; the copy returned is taken before the command, so the tests
    // can edit it into the expected record.
    std::memset(&host->out_data, 0xA5, sizeof host->out_data);
    return host->out_data;
  }
  // Compares the whole record, not just the message. The message printed on failure is bounded by
  // strnlen because a field still full of 0xA5 has no terminator.
  void ExpectOutDataIs(const PF_OutData& expected) {
    EXPECT_EQ(std::memcmp(&host->out_data, &expected, sizeof expected), 0)
        << "return_msg: "
        << std::string(host->out_data.return_msg,
                       strnlen(host->out_data.return_msg, sizeof host->out_data.return_msg));
  }
};

TEST_F(AboutTest, WritesNameVersionAndDescriptionAndNothingElse) {
  static_assert(sizeof kAboutText <= sizeof(PF_OutData::return_msg), "the text fits the field");
  // Near misses of Premiere Pro's id, the byte-swapped one among them, get the text.
  for (A_long appl_id : {A_long(0x46585443), A_long(0), A_long(0x50724D73), A_long(0x724D7250)}) {
    SCOPED_TRACE(appl_id);
    host->appl_id = appl_id;
    PF_OutData expected = Preset();
    // Copies 143 bytes, terminator included; the rest of the field keeps 0xA5, so clearing or
    // padding the tail would fail the comparison.
    std::memcpy(expected.return_msg, kAboutText, sizeof kAboutText);
    EXPECT_EQ(host->About(), PF_Err_NONE);
    ExpectOutDataIs(expected);
    // The version takes three numbers: 2, 2 and 0 through "%d.%d%d" print as 2.20. The result 142
    // leaves out the terminator.
    EXPECT_EQ(host->LastLines(),
              std::vector<std::string>{
                  "sprintf(return_msg, \"%s v%d.%d%d\\r%s\") -> 142 \"Notchcraft v2.20\\rThe "
                  "ultimate tool for creating rulers.\\rMade by the Notchcraft developers. All "
                  "rights reserved.\\rhttps://notchcraft.example.com\""});
  }
}

TEST_F(AboutTest, UnderPremiereProWritesNothingAndTouchesNoSuite) {
  host->appl_id = kPremierePro;
  // Without a basic suite or the ANSI suite, any suite access would fail the command.
  for (int missing = 0; missing < 3; ++missing) {
    SCOPED_TRACE(missing);
    // Round 0 changes nothing, round 1 takes the basic suite away, and round 2 gives it back but
    // leaves out the ANSI suite.
    host->null_basic_suite = missing == 1;
    if (missing == 2) host->LeaveOutSuite("PF ANSI Suite", 1);
    const PF_OutData before = Preset();
    EXPECT_EQ(host->About(), PF_Err_NONE);
    ExpectOutDataIs(before);
    EXPECT_TRUE(host->last_calls().empty());
  }
}

TEST_F(AboutTest, AMissingSuiteIsTheResultAndLeavesTheMessageUnwritten) {
  for (bool null_basic_suite : {true, false}) {
    SCOPED_TRACE(null_basic_suite);
    host->null_basic_suite = null_basic_suite;
    if (!null_basic_suite) host->LeaveOutSuite("PF ANSI Suite", 1);
    const PF_OutData before = Preset();
    // A null basic suite and a basic suite that lacks the ANSI suite end in the same error code.
    EXPECT_EQ(host->About(), PF_Err_BAD_CALLBACK_PARAM);
    ExpectOutDataIs(before);
    EXPECT_TRUE(host->last_calls().empty());
  }
}

TEST(ExportedSurface, TheStringTableIsNotExported) {
  const std::string path = standin::DefaultPluginPath();
#ifdef _WIN32
  HMODULE module = LoadLibraryA(path.c_str());
  ASSERT_NE(module, nullptr);
  auto find = [&](const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(module, name)) != nullptr;
  };
#else
  // RTLD_NOW resolves undefined symbols at load, so one that can't be resolved fails here rather
  // than at a later call.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  // On a handle, dlsym also searches the libraries the module depends on, so the two names
  // expected to be absent must be absent there too.
  auto find = [&](const char* name) { return dlsym(module, name) != nullptr; };
#endif
  EXPECT_TRUE(find("PluginDataEntryFunction"));
  EXPECT_TRUE(find("EffectMain"));
  EXPECT_FALSE(find("GetStringPtr"));
  EXPECT_FALSE(find("g_strs"));
#ifdef _WIN32
  FreeLibrary(module);
#else
  dlclose(module);
#endif
}

}  // namespace
