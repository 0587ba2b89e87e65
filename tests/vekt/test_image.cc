// Images of the vekt library: depths, pixel access, limits on untrusted sizes, PNG output.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <string>
#include <vector>

#include "png_test_util.h"
#include "vekt.h"
#include "vekt/vekt_png_writer.h"

namespace {

TEST(VektImage, PixelsOfGreyAndRgb) {
  vekt_image* g = vekt_new_png_image(3, 2, 8, 0, 1);
  ASSERT_NE(g, nullptr);
  unsigned char* d = nullptr;
  int stride = 0, depth = 0, w = 0, h = 0;
  ASSERT_EQ(vekt_image_get_data(g, &d, &stride, &depth), 0);
  EXPECT_EQ(stride, 3);
  EXPECT_EQ(depth, 8);
  ASSERT_EQ(vekt_image_get_size(g, &w, &h), 0);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(d[5], 255);  // cleared to white
  d[stride * 1 + 2] = 17;
  unsigned char c[3];
  double alpha = 0;
  ASSERT_EQ(g->ops->get_pixel(g, 2, 1, c, &alpha), 0);
  EXPECT_EQ(c[0], 17);
  EXPECT_EQ(c[1], 17);
  EXPECT_EQ(c[2], 17);
  EXPECT_EQ(alpha, 1.0);
  EXPECT_NE(g->ops->get_pixel(g, -1, 0, c, &alpha), 0);
  vekt_image_destroy(g);

  vekt_image* rgb = vekt_new_png_image(2, 2, 24, 0, 0);
  ASSERT_EQ(vekt_image_get_data(rgb, &d, &stride, nullptr), 0);
  EXPECT_EQ(stride, 6);
  EXPECT_EQ(d[0], 0);  // not cleared: black
  d[stride + 3] = 1;
  d[stride + 4] = 2;
  d[stride + 5] = 3;
  ASSERT_EQ(rgb->ops->get_pixel(rgb, 1, 1, c, nullptr), 0);
  EXPECT_EQ(c[0], 1);
  EXPECT_EQ(c[1], 2);
  EXPECT_EQ(c[2], 3);
  vekt_image_destroy(rgb);
  vekt_image_destroy(nullptr);
}

TEST(VektImage, LimitsAreRefusedWithText) {
  struct Case {
    int w, h, depth;
  } bad[] = {{32768, 1, 8}, {1, 32768, 24}, {32767, 8193, 8}, {0, 5, 8}, {5, -1, 8}};
  for (const Case& k : bad) {
    EXPECT_EQ(vekt_new_png_image(k.w, k.h, k.depth, 0, 1), nullptr) << k.w << "x" << k.h;
    EXPECT_NE(std::string(vekt_get_error()).find("is out of range"), std::string::npos);
  }
  EXPECT_EQ(vekt_new_png_image(4, 4, 16, 0, 1), nullptr);
  EXPECT_STREQ(vekt_get_error(), "Unsupported image depth 16.");
  // The largest side is accepted.
  vekt_image* wide = vekt_new_png_image(32767, 1, 8, 0, 1);
  ASSERT_NE(wide, nullptr);
  vekt_image_destroy(wide);
}

TEST(VektImage, WritesPngWithResolution) {
  vekt_image* im = vekt_new_png_image(5, 3, 24, 0, 1);
  unsigned char* d;
  vekt_image_get_data(im, &d, nullptr, nullptr);
  d[0] = 10;
  d[1] = 20;
  d[2] = 30;
  const std::string path =
      std::string(testing::TempDir()) + "/vekt_image_" + std::to_string(getpid()) + ".png";
  ASSERT_EQ(vekt_image_write_png(im, path.c_str(), 600, 300), 0) << vekt_get_error();
  vekttest::PngFile f = vekttest::readPng(path);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.colorType, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(f.physX, 23622u);  // 600 dpi
  EXPECT_EQ(f.physY, 11811u);
  EXPECT_EQ(f.at(0, 0, 0), 10);
  EXPECT_EQ(f.at(0, 0, 2), 30);
  EXPECT_EQ(f.at(4, 2, 1), 255);
  EXPECT_TRUE(vekttest::pngcheckPasses(path));
  std::remove(path.c_str());
  vekt_image_destroy(im);
}

// A row like the one above it is up-filtered (all zeros); a row of dense strokes, which the
// up filter would turn into two edges per stroke, is stored unfiltered. Either way the
// bytes give the row back, at every length the vector loop and its tail split.
TEST(VektPngWriter, EachRowGetsTheFilterThatPromisesLessOutput) {
  for (size_t bytes : {1u, 15u, 16u, 17u, 48u, 7851u}) {
    std::vector<unsigned char> above(bytes), row(bytes), out(bytes + 1);
    struct Case {
      const char* what;
      int filter;
    };
    for (const Case& c : {Case{"flat", 2}, Case{"dense", 0}, Case{"first row", 0}}) {
      for (size_t i = 0; i < bytes; ++i) {
        if (c.filter == 2) {
          above[i] = row[i] = static_cast<unsigned char>(200 + i % 7);
        } else if (c.what[0] == 'd') {
          // antialiased greys of strokes that moved one pixel along from the row above
          row[i] = static_cast<unsigned char>(i * 37);
          above[i] = static_cast<unsigned char>((i + 3) * 37);
        } else {
          row[i] = static_cast<unsigned char>(i * 37);
          above[i] = 0;  // what the writer takes as the row above the first
        }
      }
      vekt::PngWriter::filterRow(row.data(), above.data(), bytes, out.data());
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(bytes) + " bytes");
      EXPECT_EQ(out[0], c.filter);
      for (size_t i = 0; i < bytes; ++i) {
        const unsigned char back =
            static_cast<unsigned char>(out[1 + i] + (out[0] == 2 ? above[i] : 0));
        ASSERT_EQ(back, row[i]) << "sample " << i;
      }
    }
  }
}

// cairo keeps a pixel as 0x00RRGGBB in a native word; the file takes R, G, B bytes, or
// the luminance for grey. Every width from one pixel on, so that the vector loop, its
// stop short of the row's end and the pixels after it all write what they should.
TEST(VektPngWriter, PackedRowsHoldEachPixelsSamples) {
  for (int width = 1; width <= 40; ++width) {
    std::vector<uint32_t> pixels(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
      pixels[static_cast<size_t>(x)] = 0xA5000000u | static_cast<uint32_t>(x * 0x030507 + 0x102030);
    }
    // one guard byte past the samples, which no pack may touch
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * 3 + 1, 0xEE);
    std::vector<unsigned char> grey(static_cast<size_t>(width) + 1, 0xEE);
    vekt::packRow(pixels.data(), width, 24, rgb.data());
    vekt::packRow(pixels.data(), width, 8, grey.data());
    SCOPED_TRACE("width " + std::to_string(width));
    for (int x = 0; x < width; ++x) {
      const uint32_t v = pixels[static_cast<size_t>(x)];
      const unsigned r = (v >> 16) & 0xff, g = (v >> 8) & 0xff, b = v & 0xff;
      ASSERT_EQ(rgb[3 * x], r) << "pixel " << x;
      ASSERT_EQ(rgb[3 * x + 1], g) << "pixel " << x;
      ASSERT_EQ(rgb[3 * x + 2], b) << "pixel " << x;
      ASSERT_EQ(grey[x], (r * 77 + g * 150 + b * 29 + 128) >> 8) << "pixel " << x;
    }
    EXPECT_EQ(rgb.back(), 0xEE);
    EXPECT_EQ(grey.back(), 0xEE);
  }
}

// A write that fails removes the unfinished file, never what else the path names: writing
// a result to a full device must leave the device (as root, removing it would be allowed).
TEST(VektPngWriter, AFailedWriteRemovesItsOwnFileOnlyNeverADevice) {
  char dir[] = "/tmp/vektpngXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string full = std::string(dir) + "/full";
  if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
    rmdir(dir);
    GTEST_SKIP() << "no device node can be made here (needs root)";
  }
  {
    vekt::PngWriter writer;
    ASSERT_EQ(writer.open(full.c_str(), 64, 64, 8, 72, 72), 0) << writer.error();
    std::vector<unsigned char> row(64, 200);
    int rc = 0;
    for (int y = 0; y < 64 && rc == 0; ++y) rc = writer.addRow(row.data());
    if (rc == 0) rc = writer.finish();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(vekt_get_error_number(), ENOSPC) << writer.error();
  }
  struct stat st;
  ASSERT_EQ(lstat(full.c_str(), &st), 0) << "the device was removed";
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  unlink(full.c_str());

  // the writer's own unfinished file does go
  const std::string own = std::string(dir) + "/own.png";
  {
    vekt::PngWriter writer;
    ASSERT_EQ(writer.open(own.c_str(), 8, 8, 8, 72, 72), 0) << writer.error();
  }
  EXPECT_NE(access(own.c_str(), F_OK), 0);
  rmdir(dir);
}

}  // namespace
