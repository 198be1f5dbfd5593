// The context of one handler call and the steps that the update-parameters-UI and
// user-changed-parameter handlers share.
#pragma once

#include "AEGP_SuiteHandler.h"
#include "Notchcraft.h"

// One handler call: the host's records, the suites acquired for the call and the first
// error recorded. Host calls run only while no error is recorded.
struct HandlerContext {
  HandlerContext(PF_InData* in, PF_ParamDef** parameters)
      : in_data(in), params(parameters), suites(in->pica_basicP) {}

  bool Failed() const { return err != PF_Err_NONE; }
  void Record(PF_Err result) {
    if (err == PF_Err_NONE) err = result;
  }

  PF_InData* in_data;
  PF_ParamDef** params;
  AEGP_SuiteHandler suites;
  PF_Err err = PF_Err_NONE;
};

// A host handle (or an open undo group) owned by one step. Release() gives it back on
// the ordinary path and records the result. When a missing suite (516) unwinds the step
// first, the destructor still gives it back, acquiring the disposal suite there if that
// is its first use in the call. A handle whose own disposal suite is the missing one
// cannot be given back: it is left to the host, and nothing is thrown. An open undo group
// is always closed, by the suite that opened it.
template <typename Handle>
class Held {
 public:
  typedef A_Err (*Releaser)(AEGP_SuiteHandler& suites, Handle handle);

  Held(HandlerContext& ctx, Releaser release) : ctx_(ctx), release_(release) {}
  ~Held() {
    if (!held_) return;
    try {
      release_(ctx_.suites, handle_);
    } catch (PF_Err&) {
    }
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  // Records the result of the call that obtained the handle; keeps it only on success,
  // and only when the host handed one out: a null handle is never disposed. Take the
  // result into a variable first: in Keep(Get(&handle), handle) the compiler may read
  // handle before the call writes it.
  void Keep(A_Err result, Handle handle) {
    ctx_.Record(result);
    if (result == PF_Err_NONE && handle) {
      handle_ = handle;
      held_ = true;
    }
  }
  Handle get() const { return handle_; }
  void Release() {
    if (!held_) return;
    held_ = false;
    ctx_.Record(release_(ctx_.suites, handle_));
  }

 private:
  HandlerContext& ctx_;
  Releaser release_;
  Handle handle_ = Handle();
  bool held_ = false;
};

// A new effect handle for this instance and the stream of one of its parameters,
// obtained in that order while no error is recorded.
class ParamStream {
 public:
  ParamStream(HandlerContext& ctx, PF_ParamIndex index);
  AEGP_StreamRefH get() const { return stream_.get(); }
  // Disposes the stream, then the effect.
  void Release() {
    stream_.Release();
    effect_.Release();
  }

 private:
  Held<AEGP_EffectRefH> effect_;
  Held<AEGP_StreamRefH> stream_;
};

void SetStreamHidden(HandlerContext& ctx, PF_ParamIndex index, bool hide);
void UpdatePointerSizeControls(HandlerContext& ctx);
void SetParamEnabled(HandlerContext& ctx, PF_ParamIndex index, bool enabled);
// Asks the host to apply the record of one parameter, unless an error is recorded.
void UpdateParamUI(HandlerContext& ctx, PF_ParamIndex index);
