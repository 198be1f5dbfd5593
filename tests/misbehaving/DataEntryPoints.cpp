// Exports the two entry points' names as data: the loader finds both, and the first call
// jumps into memory that cannot run.
extern "C" {
__attribute__((visibility("default"))) int PluginDataEntryFunction = 0;
__attribute__((visibility("default"))) int EffectMain = 0;
}
