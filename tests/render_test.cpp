// The pass-through render paths: one host copy, input rectangles merged into the output.
#include <thread>

#include "Fixture.h"

namespace {

using RenderTest = PluginTest;

// The arguments run left, top, right, bottom, the order in which the host's log prints a request,
// so Rect(-3, 2, 7, 9) shows up there as (-3, 2, 7, 9).
PF_LRect Rect(A_long left, A_long top, A_long right, A_long bottom) {
  return {left, top, right, bottom};
}

// Edges are compared exactly, so two empty rectangles with different edges are unequal. The merge
// cases rely on this to tell (5, 5, 5, 9) from (0, 0, 0, 0).
bool Equal(const PF_LRect& a, const PF_LRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The calls of a smart render whose pre-render checked out the input.
const std::vector<std::string> kSmartRenderCalls = {
    "checkout_layer_pixels(I1, 0) -> 0",
    "checkout_output(I1) -> 0",
    "copy(I1, input, output, null, null) -> 0",
};

std::string Show(const PF_LRect& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
         std::to_string(r.right) + ", " + std::to_string(r.bottom) + ")";
}

TEST_F(RenderTest, ClassicRenderCopiesTheInputWithOneHostCopy) {
  standin::Instance& instance = LoadWithInstance(33, 17);
  // Input and output must differ beforehand, or the comparison after the render would pass even if
  // nothing had been copied.
  ASSERT_FALSE(instance.output.SameAs(instance.input));
  EXPECT_EQ(host->Render(instance), PF_Err_NONE);
  EXPECT_TRUE(instance.output.SameAs(instance.input));
  // LastLines holds the calls of the latest command only, and the whole list is compared, so a
  // second copy or another logged call would fail here too.
  EXPECT_EQ(host->LastLines(),
            std::vector<std::string>{"copy(I1, input, output, null, null) -> 0"});
}

TEST_F(RenderTest, ClassicRenderReturnsTheCopysError) {
  standin::Instance& instance = LoadWithInstance();
  host->FailFunction("copy", PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(host->Render(instance), PF_Err_INTERNAL_STRUCT_DAMAGED);
  // After a failed copy the plug-in must not have filled the output by some other way.
  EXPECT_FALSE(instance.output.SameAs(instance.input));
}

TEST_F(RenderTest, RendersCopyDeepAndFloatFramesByteForByte) {
  host->Load();
  for (int bits : {8, 16, 32}) {
    SCOPED_TRACE(bits);
    standin::Instance& instance = host->NewInstance(40, 30, bits);
    EXPECT_EQ(host->Render(instance), PF_Err_NONE);
    EXPECT_TRUE(instance.output.SameAs(instance.input));
    // The classic render has already made the output equal to the input. Overwriting it makes the
    // next comparison depend on what the smart render writes.
    instance.output.Fill(99);
    EXPECT_EQ(host->SmartPreRender(instance), PF_Err_NONE);
    EXPECT_EQ(host->SmartRender(instance), PF_Err_NONE);
    EXPECT_TRUE(instance.output.SameAs(instance.input));
  }
}

TEST_F(RenderTest, SmartRenderChecksOutInputAndOutputThenCopies) {
  standin::Instance& instance = LoadWithInstance(20, 10);
  // 48, 2 and 25 differ from the 0, 1 and 24 logged when a test leaves the time alone, so the log
  // shows that the host's current values reach the checkout.
  host->current_time = 48;
  host->time_step = 2;
  host->time_scale = 25;
  EXPECT_EQ(host->SmartPreRender(instance), PF_Err_NONE);
  EXPECT_EQ(host->LastLines(),
            std::vector<std::string>{"checkout_layer(I1, 0, 0, (0, 0, 20, 10), 48, 2, 25) -> 0"});
  EXPECT_EQ(host->SmartRender(instance), PF_Err_NONE);
  EXPECT_EQ(host->LastLines(), kSmartRenderCalls);
  EXPECT_TRUE(instance.output.SameAs(instance.input));
}

TEST_F(RenderTest, PreRenderPassesTheHostsRequestUnchanged) {
  standin::Instance& instance = LoadWithInstance(20, 10);
  PF_PreRenderInput input = {};
  // The request reaches three pixels left of the 20 by 10 layer and stops short of its right and
  // bottom edges. A plug-in that clipped it or asked for the whole layer would log another
  // rectangle.
  input.output_request.rect = Rect(-3, 2, 7, 9);
  input.output_request.field = 2;
  input.output_request.channel_mask = 0xF;
  input.output_request.preserve_rgb_of_zero_alpha = 1;
  PF_PreRenderOutput output = {};
  PF_PreRenderExtra extra = {&input, &output, nullptr};
  EXPECT_EQ(host->SmartPreRender(instance, &extra), PF_Err_NONE);
  EXPECT_EQ(host->LastLines(),
            std::vector<std::string>{"checkout_layer(I1, 0, 0, (-3, 2, 7, 9), 0, 1, 24) -> 0"});
  EXPECT_EQ(output.flags, 0);
  // With no data left on the output, a smart render has to work from the frame's checkouts alone.
  EXPECT_EQ(output.pre_render_data, nullptr);
}

// One merge: the output rectangle before the pre-render, the rectangle the checkout returns, and
// the output rectangle expected afterwards. The same three serve for both the result and the
// maximum rectangle.
struct MergeCase {
  const char* what;
  PF_LRect output_before, checkout, output_after;
};

TEST_F(RenderTest, PreRenderMergesTheCheckoutRectanglesIntoTheOutput) {
  // An empty output is replaced by the checkout, even by an empty one. Otherwise an empty checkout
  // changes nothing, and two non-empty rectangles give the smaller left and top and the larger
  // right and bottom: (0, 0, 10, 10) with (5, -5, 20, 8) gives (0, -5, 20, 10). A rectangle is
  // empty when an edge pair is equal or inverted. Without that rule the first case would give (0,
  // 0, 30, 40), as the zero corner would be drawn in.
  const MergeCase cases[] = {
      {"empty output takes the input", Rect(0, 0, 0, 0), Rect(1, 2, 30, 40), Rect(1, 2, 30, 40)},
      {"empty output takes an empty input too", Rect(0, 0, 0, 0), Rect(5, 5, 5, 9),
       Rect(5, 5, 5, 9)},
      {"empty input leaves the output", Rect(0, 0, 10, 10), Rect(3, 3, 1, 8), Rect(0, 0, 10, 10)},
      {"both give the bounding rectangle", Rect(0, 0, 10, 10), Rect(5, -5, 20, 8),
       Rect(0, -5, 20, 10)},
      {"inverted output counts as empty", Rect(10, 10, 0, 0), Rect(-1, -2, 3, 4),
       Rect(-1, -2, 3, 4)},
  };
  standin::Instance& instance = LoadWithInstance();
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // This makes the host answer the checkout with the rectangles set below, not with those of the
    // layer.
    instance.custom_checkout = true;
    instance.checkout.result_rect = c.checkout;
    instance.checkout.max_result_rect = c.checkout;
    PF_PreRenderInput input = {};
    // The output starts anew for each case, since a merge builds on what is already there. Only
    // the instance is shared.
    PF_PreRenderOutput output = {};
    output.result_rect = c.output_before;
    output.max_result_rect = c.output_before;
    PF_PreRenderExtra extra = {&input, &output, nullptr};
    EXPECT_EQ(host->SmartPreRender(instance, &extra), PF_Err_NONE);
    EXPECT_TRUE(Equal(output.result_rect, c.output_after)) << Show(output.result_rect);
    EXPECT_TRUE(Equal(output.max_result_rect, c.output_after)) << Show(output.max_result_rect);
  }
}

TEST_F(RenderTest, PreRenderMergesResultAndMaximumSeparately) {
  standin::Instance& instance = LoadWithInstance();
  instance.custom_checkout = true;
  // The two rectangles differ, so using one for both, or swapping them, would show. The zeroed
  // output counts as empty and takes each as it is.
  instance.checkout.result_rect = Rect(2, 2, 4, 4);
  instance.checkout.max_result_rect = Rect(0, 0, 64, 48);
  PF_PreRenderInput input = {};
  PF_PreRenderOutput output = {};
  PF_PreRenderExtra extra = {&input, &output, nullptr};
  EXPECT_EQ(host->SmartPreRender(instance, &extra), PF_Err_NONE);
  EXPECT_TRUE(Equal(output.result_rect, Rect(2, 2, 4, 4)));
  EXPECT_TRUE(Equal(output.max_result_rect, Rect(0, 0, 64, 48)));
}

TEST_F(RenderTest, FailedCheckoutLeavesTheOutputRectanglesAndReturnsTheError) {
  standin::Instance& instance = LoadWithInstance();
  PF_PreRenderInput input = {};
  PF_PreRenderOutput output = {};
  output.result_rect = Rect(1, 2, 3, 4);
  // An empty rectangle would take over whatever a checkout returned, so its staying at zero shows
  // that the error comes back before any merge.
  output.max_result_rect = Rect(0, 0, 0, 0);
  PF_PreRenderExtra extra = {&input, &output, nullptr};
  host->FailFunction("checkout_layer", PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(host->SmartPreRender(instance, &extra), PF_Err_OUT_OF_MEMORY);
  EXPECT_TRUE(Equal(output.result_rect, Rect(1, 2, 3, 4)));
  EXPECT_TRUE(Equal(output.max_result_rect, Rect(0, 0, 0, 0)));
}

// A callback to fail and the complete log expected, which ends with the failing call itself.
struct SmartFailure {
  const char* function;
  std::vector<std::string> calls;
};

TEST_F(RenderTest, SmartRenderStopsAtTheFirstFailedCallback) {
  // 516 is the number the log prints for PF_Err_BAD_CALLBACK_PARAM, the error set for every case
  // below.
  const SmartFailure cases[] = {
      {"checkout_layer_pixels", {"checkout_layer_pixels(I1, 0) -> 516"}},
      {"checkout_output", {"checkout_layer_pixels(I1, 0) -> 0", "checkout_output(I1) -> 516"}},
      {"copy",
       {"checkout_layer_pixels(I1, 0) -> 0", "checkout_output(I1) -> 0",
        "copy(I1, input, output, null, null) -> 516"}},
  };
  standin::Instance& instance = LoadWithInstance();
  for (const SmartFailure& c : cases) {
    SCOPED_TRACE(c.function);
    // Each case needs its own pre-render, because a frame serves one smart render only.
    EXPECT_EQ(host->SmartPreRender(instance), PF_Err_NONE);
    // The failure set for one case does not carry into the next: the second case expects
    // checkout_layer_pixels to return 0 again.
    host->FailFunction(c.function, PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(host->SmartRender(instance), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(host->LastLines(), c.calls);
    // The output is never reset between cases, which works because none of them gets a copy done.
    EXPECT_FALSE(instance.output.SameAs(instance.input));
  }
}

// Two frames of one instance in flight at once, as two render threads of the host make
// them: each smart render is served what its own pre-render checked out.
TEST_F(RenderTest, InterleavedFramesOfOneInstanceEachRenderFromTheirOwnCheckouts) {
  standin::Instance& instance = LoadWithInstance(20, 10);
  standin::Frame first, second;
  EXPECT_EQ(host->SmartPreRender(instance, first), PF_Err_NONE);
  // Both pre-renders come before either smart render. If the instance held just one set of
  // checkouts, the first smart render would use up what the second needs.
  EXPECT_EQ(host->SmartPreRender(instance, second), PF_Err_NONE);
  EXPECT_EQ(host->SmartRender(instance, first), PF_Err_NONE);
  EXPECT_TRUE(instance.output.SameAs(instance.input));
  // The first frame's copy is wiped so that the second has to make its own.
  instance.output.Fill(99);
  EXPECT_EQ(host->SmartRender(instance, second), PF_Err_NONE);
  EXPECT_EQ(host->LastLines(), kSmartRenderCalls);
  EXPECT_TRUE(instance.output.SameAs(instance.input));
}

// Pixels only for what the frame's own pre-render checked out: not another frame's, and
// not again after its smart render ended.
TEST_F(RenderTest, AFrameIsServedNoPixelsItsOwnPreRenderDidNotCheckOut) {
  standin::Instance& instance = LoadWithInstance(20, 10);
  std::vector<std::string> breaches;
  host->on_breach = [&](const std::string& what) { breaches.push_back(what); };
  standin::Frame checked_out, never_pre_rendered;
  EXPECT_EQ(host->SmartPreRender(instance, checked_out), PF_Err_NONE);
  // This failed render must not use up the other frame, which still renders on the next line.
  EXPECT_EQ(host->SmartRender(instance, never_pre_rendered), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host->SmartRender(instance, checked_out), PF_Err_NONE);
  EXPECT_EQ(host->SmartRender(instance, checked_out), PF_Err_BAD_CALLBACK_PARAM);
  const std::string breach =
      "PF_Cmd_SMART_RENDER I1: pixels not checked out: checkout_layer_pixels asked for checkout "
      "id 0, which this frame's pre-render did not check out";
  // Exactly two breaches: one for the frame never pre-rendered, one for the frame used again. The
  // good render between them adds none.
  EXPECT_EQ(breaches, std::vector<std::string>(2, breach));
}

}  // namespace

// A frame belongs to the instance it was pre-rendered for: another instance's smart render
// given it is served no pixels.
TEST_F(RenderTest, AFramePreRenderedForOneInstanceServesNoOtherInstance) {
  host->Load();
  standin::Instance& first = host->NewInstance(20, 10);
  standin::Instance& second = host->NewInstance(20, 10);
  std::vector<std::string> breaches;
  host->on_breach = [&](const std::string& what) { breaches.push_back(what); };
  standin::Frame frame;
  EXPECT_EQ(host->SmartPreRender(first, frame), PF_Err_NONE);
  // The frame does hold checkout id 0, so only its owner can be the reason for refusal. The
  // message names both instances, I2 rendering and I1 owning the frame.
  EXPECT_EQ(host->SmartRender(second, frame), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_FALSE(second.output.SameAs(second.input));
  EXPECT_EQ(breaches, std::vector<std::string>{
                          "PF_Cmd_SMART_RENDER I2: pixels not checked out: checkout_layer_pixels "
                          "asked for checkout id 0 in a frame pre-rendered for I1"});
}

// The host keeps a thread's frame only until its smart render: a thread that comes later,
// with the id of one that pre-rendered and ended (the system reuses ids), has no frame, nor
// has the thread itself after its smart render.
TEST_F(RenderTest, AThreadsFrameEndsWithItsSmartRenderAndWithNoOtherThread) {
  standin::Instance& instance = LoadWithInstance(20, 10);
  std::vector<std::string> breaches;
  host->on_breach = [&](const std::string& what) { breaches.push_back(what); };
  EXPECT_EQ(host->SmartPreRender(instance), PF_Err_NONE);
  EXPECT_EQ(host->SmartRender(instance), PF_Err_NONE);
  // Frames not passed in explicitly are kept in the instance, and the smart render must have
  // removed this one.
  EXPECT_TRUE(instance.frames.empty());
  EXPECT_EQ(breaches, std::vector<std::string>());
  const std::string breach =
      "PF_Cmd_SMART_RENDER I1: pixels not checked out: checkout_layer_pixels asked for checkout "
      "id 0, which this frame's pre-render did not check out";
  // Whether an id is reused is up to the system, so several rounds give it a chance to happen. The
  // expected result is the same either way.
  for (int n = 0; n < 4; ++n) {
    std::thread::id ended;
    std::thread pre_render([&] {
      ended = std::this_thread::get_id();
      EXPECT_EQ(host->SmartPreRender(instance), PF_Err_NONE);
    });
    // The first thread must have ended before the second starts. Only then can its id be reused,
    // and the join also makes its write to ended visible to the second thread.
    pre_render.join();
    PF_Err err = PF_Err_NONE;
    bool same_id = false;
    std::thread smart_render([&] {
      same_id = std::this_thread::get_id() == ended;
      err = host->SmartRender(instance);
    });
    smart_render.join();
    // Set before the checks, so that a failure says which of the two situations it arose in.
    SCOPED_TRACE(same_id ? "the thread id was reused" : "a new thread id");
    EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(breaches, std::vector<std::string>{breach});
    // Each round expects exactly one breach of its own.
    breaches.clear();
  }
}
