// Feeds arbitrary bytes to the polyline-encoding decoder as one PE body and checks what
// it promises: pens within range, points finite.
#include <stddef.h>
#include <stdint.h>

#include <cmath>

#include "vekt/hpgl_polyline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vekt::HpglPolylineDecoder decoder;
  vekt::HpglPolylineEvent ev;
  for (size_t i = 0; i < size; ++i) {
    if (!decoder.push(data[i], &ev)) continue;
    if (ev.kind == vekt::HpglPolylineEvent::kPen) {
      if (ev.pen < 0 || ev.pen > (1 << 20)) __builtin_trap();
    } else if (!std::isfinite(ev.x) || !std::isfinite(ev.y)) {
      __builtin_trap();
    }
  }
  return 0;
}
