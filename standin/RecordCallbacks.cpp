// The callbacks handed over in the records: registration, add_param, the utility
// callbacks and the smart-render checkouts.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "HostInternal.h"

namespace standin {

PF_Err Host::Impl::RegisterEffect(PF_PluginDataPtr data, const A_u_char* name,
                                  const A_u_char* match_name, const A_u_char* category,
                                  const A_u_char* entry_point, A_long kind, A_long major,
                                  A_long minor, A_long reserved) {
  Host* host = g_host;
  auto text = [](const A_u_char* s) {
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string("(null)");
  };
  State().registrations++;
  host->registration.calls++;
  // The data pointer tells the host where the effect registers; with another, it does not.
  const bool ours = data == host;
  if (!ours) {
    Breach(rule::kRegistrationPointer,
           "the registration callback was given another data pointer than the host passed");
  } else {
    host->registration.name = text(name);
    host->registration.match_name = text(match_name);
    host->registration.category = text(category);
    host->registration.entry_point = text(entry_point);
    host->registration.kind = kind;
    host->registration.api_major = major;
    host->registration.api_minor = minor;
    host->registration.reserved = reserved;
  }
  A_Err err = host->registration_result;
  if (!Fails("RegisterEffect", -1, &err) && !ours) err = PF_Err_BAD_CALLBACK_PARAM;
  Log(
      "RegisterEffect",
      [&] {
        char numbers[96];
        std::snprintf(numbers, sizeof numbers, "0x%08X, %d, %d, %d", unsigned(kind), int(major),
                      int(minor), int(reserved));
        return Quote(text(name)) + ", " + Quote(text(match_name)) + ", " + Quote(text(category)) +
               ", " + Quote(text(entry_point)) + ", " + numbers;
      },
      err);
  return err;
}

PF_Err Host::Impl::AddParam(PF_ProgPtr ref, PF_ParamIndex index, PF_ParamDefPtr def) {
  Host* host = g_host;
  const int number = int(host->registered.size()) + 1;
  const bool own = OwnRef("add_param", ref);
  A_Err err = PF_Err_NONE;
  if (!Fails("add_param", PF_ParamIndex(number), &err) && (!own || !def))
    err = PF_Err_BAD_CALLBACK_PARAM;
  if (err == PF_Err_NONE) {
    // memcpy, not a struct copy, so padding bytes reach the tests as the plug-in left them.
    host->registered.emplace_back();
    std::memcpy(&host->registered.back(), def, sizeof *def);
  }
  Log(
      "add_param",
      [&] {
        return Ref(ref) + ", " + std::to_string(index) +
               ", id=" + std::to_string(def ? def->uu.id : 0);
      },
      err);
  return err;
}

A_char* Host::Impl::AnsiStrcpy(A_char* dst, const A_char* src) {
  Log(
      "ansi.strcpy", [&] { return Quote(src ? src : ""); }, 0, std::string(), false);
  if (!dst || !src) {
    Breach(rule::kNullPointer,
           std::string("ansi.strcpy given a null ") + (dst ? "source" : "destination"));
    return dst;
  }
  return std::strcpy(dst, src);
}

PF_Err Host::Impl::Copy(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r,
                        PF_Rect* dst_r) {
  const bool own = OwnRef("copy", ref);
  // Only pixels handed to this command: the layer and output it was passed, or in smart
  // render what it checked out.
  const CommandState& st = State();
  const bool from = st.handed_input.Holds(src);
  const bool to = st.handed_output.Holds(dst);
  if (!from) Breach(rule::kForeignWorld, "copy read pixels the host did not hand to the command");
  if (!to) Breach(rule::kForeignWorld, "copy wrote pixels the host did not hand to the command");
  A_Err err = PF_Err_NONE;
  if (!Fails("copy", -1, &err)) {
    if (!own || !from || !to || !src->data || !dst->data || src->width != dst->width ||
        src->height != dst->height || src->rowbytes != dst->rowbytes) {
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else {
      for (A_long y = 0; y < src->height; ++y)
        std::memcpy(static_cast<uint8_t*>(dst->data) + size_t(y) * size_t(dst->rowbytes),
                    static_cast<const uint8_t*>(src->data) + size_t(y) * size_t(src->rowbytes),
                    size_t(src->rowbytes));
    }
  }
  if (!st.quiet)
    Log(
        "copy",
        [&] {
          return Ref(ref) + ", " + WorldName(src) + ", " + WorldName(dst) + ", " +
                 (src_r ? "rect" : "null") + ", " + (dst_r ? "rect" : "null");
        },
        err);
  return err;
}

// The command's own worlds by their part, and any instance's layer as input; other
// worlds (an output the command was not handed among them) by no name.
std::string Host::Impl::WorldName(const PF_EffectWorld* world) {
  if (!world) return "null";
  const CommandState& st = State();
  if (st.handed_input.Holds(world)) return "input";
  if (st.handed_output.Holds(world)) return "output";
  for (auto& instance : g_host->instances_)
    if (world->data == instance->input.def.data) return "input";
  return "world";
}

PF_Err Host::Impl::CheckoutLayer(PF_ProgPtr ref, PF_ParamIndex index, A_long checkout_id,
                                 const PF_RenderRequest* req, A_long what_time, A_long time_step,
                                 A_u_long time_scale, PF_CheckoutResult* result) {
  const bool own = OwnRef("checkout_layer", ref);
  CommandState& st = State();
  Instance* instance = st.instance;
  // Checkouts belong to the frame a pre-render makes.
  const bool pre_render = st.cmd == PF_Cmd_SMART_PRE_RENDER && st.frame;
  A_Err err = PF_Err_NONE;
  if (!Fails("checkout_layer", index, &err)) {
    if (!own || !instance || !pre_render || index != 0 || !req || !result) {
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else if (instance->custom_checkout) {
      *result = instance->checkout;
    } else {
      const PF_LRect bounds = {0, 0, instance->input.def.width, instance->input.def.height};
      PF_LRect r = req->rect;
      r.left = std::max(r.left, bounds.left);
      r.top = std::max(r.top, bounds.top);
      r.right = std::min(r.right, bounds.right);
      r.bottom = std::min(r.bottom, bounds.bottom);
      result->result_rect = r;
      result->max_result_rect = bounds;
    }
    if (err == PF_Err_NONE) st.frame->checkouts.push_back(checkout_id);
  }
  if (st.quiet) return err;
  Log(
      "checkout_layer",
      [&] {
        const PF_LRect shown = req ? req->rect : PF_LRect{};
        char args[200];
        std::snprintf(args, sizeof args, "%s, %d, %d, (%d, %d, %d, %d), %d, %d, %u",
                      Ref(ref).c_str(), int(index), int(checkout_id), int(shown.left),
                      int(shown.top), int(shown.right), int(shown.bottom), int(what_time),
                      int(time_step), unsigned(time_scale));
        return std::string(args);
      },
      err);
  return err;
}

PF_Err Host::Impl::CheckoutLayerPixels(PF_ProgPtr ref, A_long checkout_id,
                                       PF_EffectWorld** pixels) {
  const bool own = OwnRef("checkout_layer_pixels", ref);
  CommandState& st = State();
  Instance* instance = st.instance;
  const bool checked_out = instance && st.frame &&
                           std::find(st.frame->checkouts.begin(), st.frame->checkouts.end(),
                                     checkout_id) != st.frame->checkouts.end();
  if (own && !checked_out)
    Breach(rule::kPixelsNotCheckedOut, "checkout_layer_pixels asked for checkout id " +
                                           std::to_string(checkout_id) +
                                           ", which this frame's pre-render did not check out");
  A_Err err = PF_Err_NONE;
  if (!Fails("checkout_layer_pixels", -1, &err)) {
    if (!own || !checked_out || !pixels) {
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else {
      *pixels = &instance->input.def;
      st.handed_input.Hand(instance->input.def);
    }
  }
  if (!st.quiet)
    Log(
        "checkout_layer_pixels", [&] { return Ref(ref) + ", " + std::to_string(checkout_id); },
        err);
  return err;
}

PF_Err Host::Impl::CheckoutOutput(PF_ProgPtr ref, PF_EffectWorld** output) {
  const bool own = OwnRef("checkout_output", ref);
  CommandState& st = State();
  Instance* instance = st.instance;
  A_Err err = PF_Err_NONE;
  if (!Fails("checkout_output", -1, &err)) {
    // Only a smart render has an output world to check out: its own.
    if (!own || !instance || st.cmd != PF_Cmd_SMART_RENDER || !st.output_world || !output) {
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else {
      *output = st.output_world;
      st.handed_output.Hand(*st.output_world);
    }
  }
  if (!st.quiet)
    Log(
        "checkout_output", [&] { return Ref(ref); }, err);
  return err;
}

}  // namespace standin
