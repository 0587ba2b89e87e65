// Drawings written by real plotting programs (GNU plotutils, pstoedit, gnuplot; see
// tests/data/hpgl/regenerate.sh) rendered through the paint device and compared with the
// programs' own reference renderings: after fitting both inks to the same box, the ink
// must coincide (F1 of tolerant ink-mask matches).
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "vekt.h"
#include "vekt_test_env.h"

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new vekttest::VektEnv);

const std::string kData = std::string(QUOR_SOURCE_DIR) + "/tests/data/hpgl/";

// A boolean ink mask.
struct Mask {
  int w = 0, h = 0;
  std::vector<unsigned char> ink;
  bool at(int x, int y) const { return ink[static_cast<size_t>(y) * w + x] != 0; }
};

// Ink is anything clearly darker or more saturated than the white paper (thin antialiased
// lines of light colours included).
bool inkPixel(int r, int g, int b) { return std::min({r, g, b}) < 215; }

bool readPng(const std::string& path, Mask* m) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  img.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> buf(PNG_IMAGE_SIZE(img));
  png_color white = {255, 255, 255};
  if (!png_image_finish_read(&img, &white, buf.data(), 0, nullptr)) return false;
  m->w = static_cast<int>(img.width);
  m->h = static_cast<int>(img.height);
  m->ink.resize(static_cast<size_t>(m->w) * m->h);
  for (size_t i = 0; i < m->ink.size(); ++i) {
    m->ink[i] = inkPixel(buf[3 * i], buf[3 * i + 1], buf[3 * i + 2]);
  }
  return true;
}

// Renders the drawing as the PNG jobs do: plot size first, then a page fitted to it.
bool render(const std::string& path, int longSide, Mask* m, std::string* err) {
  vekt_istream* is = vekt_new_file_istream(path.c_str());
  if (!is) {
    *err = vekt_get_error();
    return false;
  }
  vekt_device* ps = vekt_new_plotsize_device(1, 1);
  vekt_reader* r = vekt_new_reader(is, ps, 0, 1);
  double box[4];
  bool ok = r && vekt_read(r, 1) == 0 && vekt_getplotsize(ps, 1, box) == 0 &&
            vekt_reader_set_dynamic_page(r, box, 72000, 72000, 0, 0) == 0;
  vekt_device* paint = nullptr;
  if (ok) {
    double s = longSide / std::max(box[2] - box[0], box[3] - box[1]);
    int w = static_cast<int>(std::ceil((box[2] - box[0]) * s));
    int h = static_cast<int>(std::ceil((box[3] - box[1]) * s));
    paint = vekt_new_paint_device(vekt_new_png_image(w, h, 24, 0, 1), "", box, 1);
    ok = paint && vekt_reader_imbue(r, paint) == 0 && vekt_read(r, 1) == 0;
  }
  if (ok) {
    unsigned char* data;
    int stride, depth, w, h;
    vekt_image* img = vekt_paint_device_get_image(paint);
    ok = vekt_image_get_data(img, &data, &stride, &depth) == 0 &&
         vekt_image_get_size(img, &w, &h) == 0 && depth == 24;
    if (ok) {
      m->w = w;
      m->h = h;
      m->ink.resize(static_cast<size_t>(w) * h);
      for (int y = 0; y < h; ++y) {
        const unsigned char* row = data + static_cast<size_t>(y) * stride;
        for (int x = 0; x < w; ++x) {
          m->ink[static_cast<size_t>(y) * w + x] =
              inkPixel(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
        }
      }
    }
  }
  if (!ok) *err = vekt_get_error();
  vekt_destroy_reader(r);
  return ok;
}

// The smallest box holding all of the mask's ink, corners included; x1 is -1 when the
// mask has none.
void inkBox(const Mask& m, int* x0, int* y0, int* x1, int* y1) {
  *x0 = m.w;
  *y0 = m.h;
  *x1 = -1;
  *y1 = -1;
  for (int y = 0; y < m.h; ++y) {
    for (int x = 0; x < m.w; ++x) {
      if (!m.at(x, y)) continue;
      *x0 = std::min(*x0, x);
      *y0 = std::min(*y0, y);
      *x1 = std::max(*x1, x);
      *y1 = std::max(*y1, y);
    }
  }
}

// The mask's ink box mapped onto an n x n grid; a cell is ink when any pixel in it is.
Mask fit(const Mask& m, int n) {
  int x0, y0, x1, y1;
  inkBox(m, &x0, &y0, &x1, &y1);
  Mask g;
  g.w = g.h = n;
  g.ink.assign(static_cast<size_t>(n) * n, 0);
  if (x1 < 0) return g;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      if (!m.at(x, y)) continue;
      int gx = std::min(n - 1, (x - x0) * n / (x1 - x0 + 1));
      int gy = std::min(n - 1, (y - y0) * n / (y1 - y0 + 1));
      g.ink[static_cast<size_t>(gy) * n + gx] = 1;
    }
  }
  return g;
}

Mask dilate(const Mask& m, int r) {
  Mask d = m;
  for (int y = 0; y < m.h; ++y) {
    for (int x = 0; x < m.w; ++x) {
      if (!m.at(x, y)) continue;
      for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
          int u = x + dx, v = y + dy;
          if (u >= 0 && v >= 0 && u < m.w && v < m.h) d.ink[static_cast<size_t>(v) * m.w + u] = 1;
        }
      }
    }
  }
  return d;
}

// Share of a's ink that lies within the tolerance of b's.
double covered(const Mask& a, const Mask& bDilated) {
  size_t total = 0, hit = 0;
  for (size_t i = 0; i < a.ink.size(); ++i) {
    if (!a.ink[i]) continue;
    ++total;
    hit += bDilated.ink[i];
  }
  return total ? static_cast<double>(hit) / total : 0;
}

struct Drawing {
  const char* file;
  const char* reference;
};

class Corpus : public ::testing::TestWithParam<Drawing> {};

// F1 of the tolerant matches between our rendering of file and the reference image.
double inkF1(const std::string& file, const std::string& reference) {
  Mask ref, ours;
  EXPECT_TRUE(readPng(kData + reference, &ref)) << reference;
  std::string err;
  EXPECT_TRUE(render(kData + file, 800, &ours, &err)) << file << ": " << err;
  const int n = 300, tolerance = 3;
  Mask a = fit(ours, n), b = fit(ref, n);
  double precision = covered(a, dilate(b, tolerance));
  double recall = covered(b, dilate(a, tolerance));
  double f1 = precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0;
  printf("%s vs %s: precision %.3f recall %.3f F1 %.3f\n", file.c_str(), reference.c_str(),
         precision, recall, f1);
  return f1;
}

TEST_P(Corpus, InkCoincidesWithTheReference) {
  EXPECT_GE(inkF1(GetParam().file, GetParam().reference), 0.9);
}

// The measure tells different drawings apart, so a pass above means something.
TEST(CorpusMeasure, OtherDrawingsDoNotMatch) {
  EXPECT_LT(inkF1("pstoedit_plan.hpgl", "pstoedit_shapes.png"), 0.8);
  EXPECT_LT(inkF1("gnuplot_hpgl.hpgl", "plotutils.png"), 0.8);
}

// Ink of the mask inside a window given as fractions of its ink box (y from the top).
struct Blob {
  int count = 0;
  double cx = 0, cy = 0;  // centroid, fractions of the ink box
  double w = 0, h = 0;    // extent, fractions of the ink box
};

Blob inkIn(const Mask& m, double fx0, double fy0, double fx1, double fy1) {
  int x0, y0, x1, y1;
  inkBox(m, &x0, &y0, &x1, &y1);
  Blob b;
  if (x1 < 0) return b;
  const double bw = x1 - x0 + 1, bh = y1 - y0 + 1;
  double minx = 1, maxx = 0, miny = 1, maxy = 0;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      double fx = (x - x0) / bw, fy = (y - y0) / bh;
      if (!m.at(x, y) || fx < fx0 || fx > fx1 || fy < fy0 || fy > fy1) continue;
      ++b.count;
      b.cx += fx;
      b.cy += fy;
      minx = std::min(minx, fx);
      maxx = std::max(maxx, fx);
      miny = std::min(miny, fy);
      maxy = std::max(maxy, fy);
    }
  }
  if (b.count) {
    b.cx /= b.count;
    b.cy /= b.count;
    b.w = maxx - minx;
    b.h = maxy - miny;
  }
  return b;
}

// Text is checked on its own: the stroke font differs from the reference's outline font in
// shape and size, so each label is compared by where it stands and which way it runs.
TEST(CorpusText, LabelsStandWhereTheReferencePutsThem) {
  Mask ref, ours;
  ASSERT_TRUE(readPng(kData + "gnuplot_text.png", &ref));
  std::string err;
  ASSERT_TRUE(render(kData + "gnuplot_text.hpgl", 2400, &ours, &err)) << err;
  struct Window {
    const char* label;
    double x0, y0, x1, y1;
    bool vertical;
  } windows[] = {
      {"Alpha 42", 0.1, 0.15, 0.4, 0.35, false},
      {"Beta", 0.6, 0.65, 0.9, 0.85, false},
      {"Gamma", 0.05, 0.4, 0.2, 0.85, true},
  };
  for (const Window& w : windows) {
    Blob a = inkIn(ours, w.x0, w.y0, w.x1, w.y1), b = inkIn(ref, w.x0, w.y0, w.x1, w.y1);
    ASSERT_GT(a.count, 0) << w.label;
    ASSERT_GT(b.count, 0) << w.label;
    if (w.vertical) {
      EXPECT_NEAR(a.cx, b.cx, 0.02) << w.label;
      EXPECT_GT(a.h, 2 * a.w) << w.label;
    } else {
      EXPECT_NEAR(a.cx, b.cx, 0.02) << w.label;
      EXPECT_NEAR(a.cy, b.cy, 0.02) << w.label;
      EXPECT_GT(a.w, 2 * a.h) << w.label;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hpgl, Corpus,
    ::testing::Values(Drawing{"plotutils_hpgl1.hpgl", "plotutils.png"},
                      Drawing{"plotutils_hpgl2.hpgl", "plotutils.png"},
                      Drawing{"plotutils_pcl5.pcl", "plotutils.png"},
                      Drawing{"pstoedit_shapes.hpgl", "pstoedit_shapes.png"},
                      Drawing{"pstoedit_plan.hpgl", "pstoedit_plan.png"},
                      Drawing{"gnuplot_hpgl.hpgl", "gnuplot.png"},
                      Drawing{"gnuplot_pcl5.pcl", "gnuplot.png"}),
    [](const ::testing::TestParamInfo<Drawing>& info) {
      std::string n = info.param.file;
      for (char& c : n) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return n;
    });

}  // namespace
