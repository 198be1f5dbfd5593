// Sequence setup: the companion-script query.
#include <cstdint>

#include "Notchcraft.h"
#include "Notchcraft_Steps.h"

namespace {

struct ScriptQuery {
  const A_char* text;
  A_long* value;
};

// In the order the queries run.
const ScriptQuery kScriptQueries[] = {
    {"try { GETrulerType() } catch (err) { 0 }", &Notchcraft_rulerType},
    {"try { GETsides() } catch (err) { 0 }", &Notchcraft_sides},
    {"try { GETbaseline() } catch (err) { 0 }", &Notchcraft_baseline},
    {"try { GETshapeOfDivisions() } catch (err) { 0 }", &Notchcraft_shapeOfDivisions},
    {"try { GETtypeOfDivisions() } catch (err) { 0 }", &Notchcraft_typeOfDivisions},
    {"try { GETenableNumbers() } catch (err) { 0 }", &Notchcraft_enableNumbers},
    {"try { GETenableTracking() } catch (err) { 0 }", &Notchcraft_enableTracking},
    {"try { GETenablePrefix() } catch (err) { 0 }", &Notchcraft_enablePrefix},
    {"try { GETenableSuffix() } catch (err) { 0 }", &Notchcraft_enableSuffix},
};

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads an answer as atoi does, independent of the host's locale, except that a number
// outside the 32-bit range saturates instead of being undefined.
A_long ParseAnswer(const A_char* text) {
  while (IsSpace(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  const int64_t limit = negative ? -int64_t(INT32_MIN) : int64_t(INT32_MAX);
  int64_t magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    magnitude = magnitude * 10 + (*text - '0');
    if (magnitude > limit) magnitude = limit;
  }
  return A_long(negative ? -magnitude : magnitude);
}

A_Err FreeAnswer(AEGP_SuiteHandler& suites, AEGP_MemHandle answer) {
  return suites.MemorySuite1()->AEGP_FreeMemHandle(answer);
}

// One row: run its text, read the answer into its value, free the result handle.
// A row without an answer keeps the value it had. A memory suite found missing at the
// lock (516) leaves the result handle with nothing to free it: it is left to the host.
void RunScriptQuery(HandlerContext& ctx, const ScriptQuery& query) {
  Held<AEGP_MemHandle> answer(ctx, FreeAnswer);
  AEGP_MemHandle handle = nullptr;
  ctx.Record(
      ctx.suites.UtilitySuite5()->AEGP_ExecuteScript(0, query.text, false, &handle, nullptr));
  // A handle the host returned is freed even when it reports the run as failed.
  if (handle) answer.Keep(PF_Err_NONE, handle);
  if (!ctx.Failed()) {
    void* text = nullptr;
    ctx.Record(ctx.suites.MemorySuite1()->AEGP_LockMemHandle(handle, &text));
    if (!ctx.Failed()) *query.value = ParseAnswer(static_cast<const A_char*>(text));
  }
  answer.Release();
}

}  // namespace

PF_Err getScriptParams(PF_InData* in_data, PF_ParamDef* params[]) {
  HandlerContext ctx(in_data, params);
  if (in_data->width == 0) return PF_Err_NONE;
  for (const ScriptQuery& query : kScriptQueries) {
    if (ctx.Failed()) break;
    RunScriptQuery(ctx, query);
  }
  Notchcraft_ScriptValuesReceived = 1;
  return ctx.err;
}
