// libFuzzer target: one session per input, played through the stand-in host.
//
// The module is loaded once (libFuzzer keeps its coverage counters), and its writable
// data is put back as it was after loading before every input, so each session starts
// from the values a fresh load gives.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Driver.h"
#include "ModuleData.h"
#include "SharedScriptEngine.h"

namespace {

struct Loaded {
  Loaded()
      : module(std::make_shared<standin::Module>(standin::DefaultPluginPath())), data(*module) {
    if (!data.available()) {
      std::fprintf(stderr, "no writable data found in the loaded plug-in\n");
      std::abort();
    }
    data.Save(fresh);
  }

  std::shared_ptr<standin::Module> module;
  fuzzdriver::ModuleData data;
  std::vector<uint8_t> fresh;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Loaded loaded;
  static fuzzdriver::SharedScriptEngine scripts;
  loaded.data.Restore(loaded.fresh);
  // The colour buttons draw from the C library's sequence, which a fresh process starts
  // at seed 1: each session starts there too.
  std::srand(1);
  standin::Host host(loaded.module);
  host.keep_lines = false;  // the driver reads no line but in its messages
  scripts.Serve(host);
  fuzzdriver::Driver driver;
  driver.module_data = &loaded.data;
  driver.violation = [](const std::string& what) {
    std::fprintf(stderr, "violation: %s\n", what.c_str());
    std::abort();
  };
  driver.Run(host, data, size);
  scripts.Unload();
  return 0;
}
