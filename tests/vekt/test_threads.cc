// Several renders at once on different threads: each has its own devices and error
// text, and all read the shared fonts.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "vekt.h"
#include "vekt/vekt_internal.h"

namespace {

// Four threads each run five rounds of drawing, stamping, font lookup and error reporting on their
// own image and device. Library set-up comes before the first thread and clean-up after the last
// join, so the shared fonts stay loaded throughout. Workers only count failures in an atomic, and
// the main thread checks the total.
TEST(VektThreads, IndependentRendersInParallel) {
  ASSERT_EQ(vekt_init(nullptr), 0);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < 5; ++round) {
        vekt_image* img = vekt_new_png_image(64, 64, t % 2 ? 24 : 8, 0, 1);
        const double box[4] = {0, 0, 64, 64};
        vekt_device* dev = vekt_new_paint_device(img, "", box, t % 2);
        if (dev == nullptr) {
          ++failures;
          continue;
        }
        vekt::setLineWidth(dev, 1 + t);
        for (int i = 0; i < 50; ++i) {
          // All fifty lines pass through (32, 32), the middle of (i, 0) and (64 - i, 64), which is
          // the pixel read below.
          vekt::moveTo(dev, i, 0);
          vekt::lineTo(dev, 64 - i, 64);
          vekt::stroke(dev);
        }
        if (vekt_device_stamp(dev, box, "T", "UTF-8", 20) != 0) ++failures;
        const vekt::HersheyFont* f = vekt::hersheyFont("futural");
        if (f == nullptr || f->glyph('A') == nullptr) ++failures;
        vekt_set_error("thread %d round %d", t, round);
        // Text set by another thread would show up here as a different thread number.
        if (std::string(vekt_get_error()) != "thread " + std::to_string(t) + " round " + std::to_string(round)) {
          ++failures;
        }
        unsigned char c[3];
        vekt_image* back = vekt_paint_device_get_image(dev);
        back->ops->get_pixel(back, 32, 32, c, nullptr);
        if (c[0] == 255) ++failures;  // the centre is covered by the lines
        vekt_device_destroy(dev);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  vekt_cleanup();
}

}  // namespace
