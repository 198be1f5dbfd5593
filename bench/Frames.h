// The frames the render benchmarks and the cost count work on, and what one frame's
// render is in each path.
#pragma once

#include "Host.h"

namespace bench {

struct Frame {
  A_long width, height;
  int bits;
};

constexpr Frame kFrames[] = {{1920, 1080, 8}, {3840, 2160, 32}};

// Smart rendering of one frame: the pre-render, then the render.
inline PF_Err SmartRenderFrame(standin::Host& host, standin::Instance& instance) {
  PF_Err err = host.SmartPreRender(instance);
  if (!err) err = host.SmartRender(instance);
  return err;
}

}  // namespace bench
