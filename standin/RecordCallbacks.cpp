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
  // Copies the text, so the stored registration does not depend on the plug-in's memory
  // afterwards. A null pointer becomes "(null)", which keeps it distinct from an empty string.
  auto text = [](const A_u_char* s) {
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string("(null)");
  };
  // Both counts go up before the pointer is checked, so a refused call is counted as well.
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
  // The result starts as the one configured on the host. If Fails returns true, err stays as it
  // left it; otherwise a wrong data pointer replaces even a configured result with
  // PF_Err_BAD_CALLBACK_PARAM.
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
  // The number this definition will get if accepted: with two already registered it is 3. The
  // index passed by the plug-in does not decide the place; it is just logged.
  const int number = int(host->registered.size()) + 1;
  const bool own = OwnRef("add_param", ref);
  A_Err err = PF_Err_NONE;
  // Fails comes first in the condition, so it is consulted even for a call with a foreign
  // reference or a null definition.
  if (!Fails("add_param", PF_ParamIndex(number), &err) && (!own || !def))
    err = PF_Err_BAD_CALLBACK_PARAM;
  // A refused definition is not appended, so the next accepted one takes its number. The null
  // check above also keeps the memcpy from reading through a null def.
  if (err == PF_Err_NONE) {
    // memcpy, not a struct copy, so padding bytes reach the tests as the plug-in left them.
    host->registered.emplace_back();
    std::memcpy(&host->registered.back(), def, sizeof *def);
  }
  Log(
      "add_param",
      [&] {
        // def can still be null here, because refused calls are logged too; the id is then shown
        // as 0.
        return Ref(ref) + ", " + std::to_string(index) +
               ", id=" + std::to_string(def ? def->uu.id : 0);
      },
      err);
  return err;
}

A_char* Host::Impl::AnsiStrcpy(A_char* dst, const A_char* src) {
  // Logged before the null check, so a call that copies nothing still appears in the log.
  Log(
      "ansi.strcpy", [&] { return Quote(src ? src : ""); }, 0, std::string(), false);
  // With either pointer null nothing is written and dst is returned as given. Otherwise dst must
  // have room for src and its terminator, as strcpy has no bound.
  if (!dst || !src) {
    Breach(rule::kNullPointer,
           std::string("ansi.strcpy given a null ") + (dst ? "source" : "destination"));
    return dst;
  }
  return std::strcpy(dst, src);
}

// Names the first field that differs and ignores the rest, for example "width 100, not 200". An
// empty string means the compared fields all match, and UsableCopy relies on that as its test.
std::string GeometryDifference(const PF_EffectWorld& record, const PF_EffectWorld& world) {
  auto number = [](const char* field, A_long got, A_long handed) {
    return std::string(field) + " " + std::to_string(got) + ", not " + std::to_string(handed);
  };
  if (record.data != world.data)
    return std::string(record.data ? "other" : "null") + " data, not the world's";
  if (record.rowbytes != world.rowbytes) return number("rowbytes", record.rowbytes, world.rowbytes);
  if (record.width != world.width) return number("width", record.width, world.width);
  if (record.height != world.height) return number("height", record.height, world.height);
  if (record.world_flags != world.world_flags)
    return number("world_flags", record.world_flags, world.world_flags);
  return std::string();
}

namespace {

std::string Show(const PF_LRect& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
         std::to_string(r.right) + ", " + std::to_string(r.bottom) + ")";
}

// What is wrong with a copy rectangle in a world of this size; "" for nothing.
std::string RectangleFault(const PF_LRect& r, const PF_EffectWorld& world) {
  // Equal edges are not inverted: an empty rectangle is accepted and copies no pixels.
  if (r.right < r.left || r.bottom < r.top) return "is inverted";
  // Right and bottom are exclusive, so in a world 100 wide a right edge of 100 is allowed and 101
  // is not.
  if (r.left < 0 || r.top < 0 || r.right > world.width || r.bottom > world.height)
    return "reaches outside its world of " + std::to_string(world.width) + " by " +
           std::to_string(world.height);
  return std::string();
}

A_long BytesPerPixel(const PF_EffectWorld& world) {
  // The float flag is tested first, so it decides if both flags are set. The sizes are four
  // channels of 4, 2 or 1 bytes.
  return world.world_flags & PF_WorldFlag_FLOAT  ? 16
         : world.world_flags & PF_WorldFlag_DEEP ? 8
                                                 : 4;
}

// Whether the copy may go ahead from the worlds and rectangles given: only the worlds handed
// to the command, with the geometry they were handed with, and rectangles it can copy as
// they are (null: the whole world); anything else is a breach. Worlds without pixels, or of
// different depths, it cannot copy either.
bool UsableCopy(const CommandState& st, const PF_EffectWorld* src, const PF_EffectWorld* dst,
                const PF_LRect& from, const PF_LRect& to) {
  // Both worlds are looked up before anything is decided, so one call can report a breach for its
  // source and another for its destination. The later pairs of checks work the same way.
  const bool read = st.handed_input.Holds(src);
  const bool written = st.handed_output.Holds(dst);
  if (!read)
    Host::Impl::Breach(rule::kForeignWorld,
                       "copy read pixels the host did not hand to the command");
  if (!written)
    Host::Impl::Breach(rule::kForeignWorld,
                       "copy wrote pixels the host did not hand to the command");
  // Must come before the comparisons below, which dereference both worlds.
  if (!read || !written) return false;
  const std::string src_difference = GeometryDifference(*src, st.handed_input.world);
  const std::string dst_difference = GeometryDifference(*dst, st.handed_output.world);
  if (!src_difference.empty())
    Host::Impl::Breach(rule::kWorldNotAsHanded, "copy given a source with " + src_difference);
  if (!dst_difference.empty())
    Host::Impl::Breach(rule::kWorldNotAsHanded, "copy given a destination with " + dst_difference);
  if (!src_difference.empty() || !dst_difference.empty()) return false;
  // By now the records match the worlds as handed over, so the rectangles are measured against the
  // real size and not against one the plug-in changed.
  const std::string src_fault = RectangleFault(from, *src);
  const std::string dst_fault = RectangleFault(to, *dst);
  if (!src_fault.empty())
    Host::Impl::Breach(rule::kCopyRectangleRefused,
                       "copy given the source rectangle " + Show(from) + ", which " + src_fault);
  if (!dst_fault.empty())
    Host::Impl::Breach(rule::kCopyRectangleRefused,
                       "copy given the destination rectangle " + Show(to) + ", which " + dst_fault);
  if (!src_fault.empty() || !dst_fault.empty()) return false;
  // Positions may differ but sizes may not: (0, 0, 10, 10) to (5, 5, 15, 15) passes, while (0, 0,
  // 10, 10) to (0, 0, 20, 20) is refused.
  if (from.right - from.left != to.right - to.left ||
      from.bottom - from.top != to.bottom - to.top) {
    Host::Impl::Breach(rule::kCopyRectangleRefused,
                       "copy given the source rectangle " + Show(from) + " and the destination " +
                           Show(to) + ", which this host does not scale");
    return false;
  }
  // A refusal here reports no breach, yet Copy still answers it with PF_Err_BAD_CALLBACK_PARAM.
  return src->data && dst->data && BytesPerPixel(*src) == BytesPerPixel(*dst);
}

}  // namespace

PF_Err Host::Impl::Copy(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r,
                        PF_Rect* dst_r) {
  const bool own = OwnRef("copy", ref);
  // Only pixels handed to this command: the layer and output it was passed, or in smart
  // render what it checked out.
  const CommandState& st = State();
  // A null world gives an empty rectangle, so both rectangles can be built before UsableCopy has
  // judged the pointers.
  const PF_LRect from =
      src_r ? *src_r : PF_LRect{0, 0, src ? src->width : 0, src ? src->height : 0};
  const PF_LRect to = dst_r ? *dst_r : PF_LRect{0, 0, dst ? dst->width : 0, dst ? dst->height : 0};
  // Evaluated before Fails is asked, so breaches are reported even when the call is made to fail.
  const bool usable = UsableCopy(st, src, dst, from, to);
  A_Err err = PF_Err_NONE;
  if (!Fails("copy", -1, &err)) {
    if (!own || !usable) {
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else {
      const size_t pixel = size_t(BytesPerPixel(*src));
      // Counts the pixels of the rectangle and no row padding: 10 pixels of 8 bytes are 80 bytes,
      // even if rowbytes is 96. Both worlds have the same pixel size, which UsableCopy checked.
      const size_t row = size_t(from.right - from.left) * pixel;
      // Each side steps by its own rowbytes, so worlds with different padding can be copied. With
      // to.top 2, to.left 3, rowbytes 64 and 4-byte pixels, the first row lands at byte 2 * 64 + 3
      // * 4 = 140.
      for (A_long y = 0; y < from.bottom - from.top; ++y)
        std::memcpy(static_cast<uint8_t*>(dst->data) + size_t(to.top + y) * size_t(dst->rowbytes) +
                        size_t(to.left) * pixel,
                    static_cast<const uint8_t*>(src->data) +
                        size_t(from.top + y) * size_t(src->rowbytes) + size_t(from.left) * pixel,
                    row);
    }
  }
  if (!st.quiet)
    Log(
        "copy",
        [&] {
          return Ref(ref) + ", " + WorldName(src) + ", " + WorldName(dst) + ", " +
                 (src_r ? Show(*src_r) : "null") + ", " + (dst_r ? Show(*dst_r) : "null");
        },
        err);
  return err;
}

// The command's own worlds by their part, and any instance's layer as input; other
// worlds (an output the command was not handed among them) by no name.
std::string Host::Impl::WorldName(const PF_EffectWorld* world) {
  if (!world) return "null";
  const CommandState& st = State();
  // The input is tested first, so a world held as both would be named "input".
  if (st.handed_input.Holds(world)) return "input";
  if (st.handed_output.Holds(world)) return "output";
  // The lock keeps the list of instances from changing under the loop, provided other users of
  // instances_ take it too.
  std::lock_guard<std::mutex> lock(g_host->instances_mutex_);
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
    // Index 0, the layer itself, is the one parameter that can be checked out here. The null
    // checks protect the reads of req and the writes to result below.
    if (!own || !instance || !pre_render || index != 0 || !req || !result) {
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else if (instance->custom_checkout) {
      *result = instance->checkout;
    } else {
      // The request is clipped to the layer: (-10, -10, 50, 50) on a layer of 100 by 80 gives (0,
      // 0, 50, 50). The maximum rectangle is the whole layer, whatever was requested.
      const PF_LRect bounds = {0, 0, instance->input.def.width, instance->input.def.height};
      PF_LRect r = req->rect;
      r.left = std::max(r.left, bounds.left);
      r.top = std::max(r.top, bounds.top);
      r.right = std::min(r.right, bounds.right);
      r.bottom = std::min(r.bottom, bounds.bottom);
      result->result_rect = r;
      result->max_result_rect = bounds;
    }
    // The id is remembered on the frame for CheckoutLayerPixels, which looks for it there. A
    // refused checkout leaves no id, so asking for its pixels later is a breach.
    if (err == PF_Err_NONE) st.frame->checkouts.push_back(checkout_id);
  }
  if (st.quiet) return err;
  Log(
      "checkout_layer",
      [&] {
        // A refused call may have no request; the log then shows a rectangle of zeros.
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
  // A frame pre-rendered for another instance checked out nothing of this one.
  const bool frame_of_another =
      instance && st.frame && st.frame->instance && st.frame->instance != instance;
  // The tests run left to right, so the frame's list is read only when there is an instance and a
  // frame.
  const bool checked_out = instance && st.frame && !frame_of_another &&
                           std::find(st.frame->checkouts.begin(), st.frame->checkouts.end(),
                                     checkout_id) != st.frame->checkouts.end();
  // A foreign reference skips this breach but is still refused below. The instance id in the
  // message is read only if frame_of_another is set, which implies that both pointers exist.
  if (own && !checked_out)
    Breach(rule::kPixelsNotCheckedOut,
           "checkout_layer_pixels asked for checkout id " + std::to_string(checkout_id) +
               (frame_of_another
                    ? " in a frame pre-rendered for I" + std::to_string(st.frame->instance->id)
                    : std::string(", which this frame's pre-render did not check out")));
  A_Err err = PF_Err_NONE;
  if (!Fails("checkout_layer_pixels", -1, &err)) {
    if (!own || !checked_out || !pixels) {
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else {
      // The plug-in gets a copy of the layer's record, so changes to its fields do not reach the
      // instance. The pixels themselves are shared, as the copy holds the same data pointer. The
      // copy lives in the command state, so a second checkout in the same command overwrites it.
      st.pixels_record = instance->input.def;
      st.pixels_served = true;
      *pixels = &st.pixels_record;
      // UsableCopy checks a copy's source against handed_input, so without this a smart render
      // could not copy from the layer it checked out.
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
      // As with the input, the plug-in sees a copy of the record that points to the real pixels.
      // GeometryDifference can then compare that copy with the world handed over and find altered
      // fields.
      st.output_record = *st.output_world;
      *output = &st.output_record;
      // Makes the output acceptable as a copy's destination, which UsableCopy checks against
      // handed_output. A smart render therefore has to check out its output before it copies into
      // it.
      st.handed_output.Hand(*st.output_world);
    }
  }
  if (!st.quiet)
    Log(
        "checkout_output", [&] { return Ref(ref); }, err);
  return err;
}

}  // namespace standin
