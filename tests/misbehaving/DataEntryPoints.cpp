// Exports the two entry points' names as data: the loader finds both, and the first call
// jumps into memory that cannot run.
#ifdef _WIN32
#define EXPORTED __declspec(dllexport)
#else
#define EXPORTED __attribute__((visibility("default")))
#endif

extern "C" {
EXPORTED int PluginDataEntryFunction = 0;
EXPORTED int EffectMain = 0;
}
