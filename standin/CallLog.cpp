// The call log, the faults that make chosen calls fail, and the breaches of manners.
#include <charconv>
#include <cstdio>

#include "HostInternal.h"

namespace standin {

// Bytes are read as unsigned, so 0xE9 compares as 233 and becomes \xe9; as a negative char it
// would print with too many digits. A tab becomes \x09.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// Without a precision, to_chars writes the shortest text that reads back as the same double,
// whatever the locale: 0.1 gives 0.1 and 10.0 gives 10. It adds no terminator, so the end comes
// from result.ptr.
std::string FormatDouble(double value) {
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, result.ptr);
}

const std::vector<std::string>& BreachRules() {
  using namespace rule;
  static const std::vector<std::string> rules = {
      kHandleNotDisposed,  kHandleDisposedTwice, kScriptResultNotFreed, kScriptResultFreedTwice,
      kUnknownHandle,      kNullHandleDisposed,  kNullHandleUsed,       kDisposedHandleUsed,
      kNullPointer,        kUndoGroupLeftOpen,   kUndoGroupNotStarted,  kSuiteNotReleased,
      kSuiteReleasedTwice, kErrorTextAsked,      kNotTheHostsRecord,    kValueForAnotherStream,
      kForeignEffectRef,   kForeignWorld,        kWorldNotAsHanded,     kCopyRectangleRefused,
      kHandedWorldWritten, kPixelsNotCheckedOut, kRegistrationPointer,  kRegistrationCount,
      kEmptyParameterSet,  kTooManyParameters,   kWrongParameterCount,  kUnbalancedGroups};
  return rules;
}

// During a command the breach waits in that command's state; outside one it is reported at once.
void Host::Impl::Breach(const char* rule, const std::string& what) {
  const std::string breach = std::string(rule) + ": " + what;
  if (tls_command)
    tls_command->breaches.push_back(breach);
  else
    Report(breach);
}

// Without a current host the breach is dropped. The callback runs with log_mutex_ held, so it must
// not call KeepLog or TraceSoFar, which take the same mutex.
void Host::Impl::Report(const std::string& breach) {
  Host* host = g_host;
  if (!host) return;
  std::lock_guard<std::mutex> lock(host->log_mutex_);
  if (host->on_breach)
    host->on_breach(breach);
  else
    host->breaches.push_back(breach);
}

// Numbers each failable call from 1 and says whether a fault hits it. A fault with a nonzero nth
// goes by that number alone; otherwise the function name must match, and a negative index matches
// any parameter. The first matching fault wins.
bool Host::Impl::Fails(const char* name, PF_ParamIndex index, A_Err* error, Fault::Kind* kind) {
  CommandState& st = State();
  const int number = ++st.failable;
  if (kind) *kind = Fault::kError;
  // After an and_later fault has hit, each further call in this state fails with its error, as a
  // plain kError whatever the fault's kind was.
  if (st.failing_all) {
    *error = st.failing_error;
    return true;
  }
  Host* host = g_host;
  for (Fault& fault : host->faults_) {
    const bool hit = fault.nth ? fault.nth == number
                               : (!fault.function.empty() && fault.function == name &&
                                  (fault.index < 0 || fault.index == index));
    if (!hit) continue;
    *error = fault.error;
    if (kind) {
      *kind = fault.kind;
      // The caller still gets true but sees a success code, and must hand out the null handle
      // itself. A caller that passes no kind gets the fault's error instead.
      if (fault.kind == Fault::kSuccessWithNullHandle) *error = PF_Err_NONE;
    }
    if (fault.and_later) {
      st.failing_all = true;
      st.failing_error = fault.error;
    }
    // A fault chosen by name fires once: its name becomes one that no real function has. A fault
    // chosen by number is not used up here.
    if (!fault.function.empty()) fault.function = "\x01fired";
    return true;
  }
  return false;
}

void Host::Impl::Keep(const char* name, const std::string& args, A_Err result,
                      const std::string& out, bool failable) {
  CommandState& st = State();
  // Compared before this call is added, so the setting counts from 0: a value of 2 copies the
  // records as the third call is logged.
  if (g_host->keep_records_at_call == int(st.calls.size())) g_host->records_at_call = st.work;
  Call call;
  call.name = name;
  call.result = result;
  // The same number that Fails compared with nth, provided that no other failable call came
  // between; 0 marks a call that cannot be made to fail.
  call.number = failable ? st.failable : 0;
  if (g_host->keep_lines) {
    call.line = call.name + "(" + args + ") -> " + std::to_string(result);
    if (!out.empty()) call.line += " " + out;
  }
  st.calls.push_back(std::move(call));
}

void Host::Impl::LogSuite(const char* function, const std::string& name, A_long version,
                          SPErr result) {
  CommandState& st = State();
  // Only the trace shows these lines, and a lean host, or one without lines, keeps none.
  if (st.quiet || g_host->lean || !g_host->keep_lines) return;
  // The count of calls logged so far fixes the line's place: one stored with 2 is printed after
  // the second call and before the third.
  st.suite_lines.emplace_back(st.calls.size(), std::string(function) + "(" + Quote(name) + ", " +
                                                   std::to_string(version) + ") -> " +
                                                   std::to_string(result));
}

namespace {

// A command's lines as the trace shows them: its header, then its calls with its suite
// lines in their places.
void AppendCommand(const std::string& header, const std::vector<Call>& calls,
                   const std::vector<std::pair<size_t, std::string>>& suite_lines,
                   std::vector<std::string>& trace) {
  trace.push_back(header);
  auto suite_line = suite_lines.begin();
  // Runs one step past the last call, so that suite lines logged after it are printed too. One
  // pass is enough because the positions never decrease.
  for (size_t i = 0; i <= calls.size(); ++i) {
    for (; suite_line != suite_lines.end() && suite_line->first == i; ++suite_line)
      trace.push_back(suite_line->second);
    if (i < calls.size()) trace.push_back(calls[i].line);
  }
}

}  // namespace

void Host::KeepLog(const std::string& header, std::vector<Call>& calls,
                   const std::vector<std::pair<size_t, std::string>>& suite_lines, long host_calls,
                   long allocations, const std::array<PF_ParamDef, kNumParams>* records) {
  std::lock_guard<std::mutex> lock(log_mutex_);
  // Must come before the move below, which takes the calls away from the caller's vector.
  if (!lean && keep_lines) AppendCommand(header, calls, suite_lines, trace_);
  last_calls_ = std::move(calls);
  // A null records pointer leaves the earlier records in place.
  if (records) work_ = *records;
  last_host_calls_ = host_calls;
  last_allocations_ = allocations;
}

std::vector<std::string> Host::TraceSoFar() {
  std::lock_guard<std::mutex> lock(log_mutex_);
  std::vector<std::string> lines = trace_;
  const CommandState* running = script_command_.load();
  // Adds the unfinished command to the copy only, as KeepLog will add it to trace_ later. The
  // mutex does not cover that command's own vectors, which Keep and LogSuite extend without it, so
  // its thread must be held still meanwhile.
  if (running && !lean && keep_lines)
    AppendCommand("== " + running->label, running->calls, running->suite_lines, lines);
  return lines;
}

std::vector<std::string> Host::LastLines() const {
  std::vector<std::string> lines;
  for (const Call& call : last_calls_) lines.push_back(call.line);
  return lines;
}

std::vector<std::string> Host::LastNames() const {
  std::vector<std::string> names;
  for (const Call& call : last_calls_) names.push_back(call.name);
  return names;
}

// Reads the indices back from the text that Keep built, so it needs keep_lines to have been on and
// calls whose last argument is a number.
std::vector<PF_ParamIndex> Host::LastIndices(const std::string& function) const {
  std::vector<PF_ParamIndex> indices;
  for (const Call& call : last_calls_) {
    if (call.name != function) continue;
    // The parameter index is the last argument for PF_UpdateParamUI and stream gets.
    const size_t close = call.line.find(") -> ");
    // Searching backwards from the closing bracket skips any commas in the output text. In
    // "name(a, 57) -> 0" close is 10 and comma is 6, so two characters from position 8 give 57.
    const size_t comma = call.line.rfind(", ", close);
    indices.push_back(PF_ParamIndex(std::stol(call.line.substr(comma + 2, close - comma - 2))));
  }
  return indices;
}

}  // namespace standin
