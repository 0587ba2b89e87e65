// The paint device writes a page a band of rows at a time: a banded page (with bands a few
// rows high, so every drawing crosses many band edges) equals the same page drawn whole,
// byte for byte, for the corpus drawings (also when several pages are written at once) and
// for every kind of drawing the device does; and a page of the largest size is written in
// bounded memory.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "png_test_util.h"
#include "vekt.h"
#include "vekt/vekt_image_impl.h"
#include "vekt/vekt_internal.h"
#include "vekt_test_env.h"

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new vekttest::VektEnv);

std::string tempPng(const std::string& name) {
  return std::string(testing::TempDir()) + "/vekt_bands_" + std::to_string(getpid()) + "_" +
         name + ".png";
}

// A page's pixels as packed rows.
struct Pixels {
  int w = 0, h = 0, depth = 0;
  std::vector<unsigned char> data;
};

// The pixels the device holds once the page is drawn whole.
Pixels wholePage(vekt_device* dev) {
  Pixels p;
  vekt_image* im = vekt_paint_device_get_image(dev);
  unsigned char* data = nullptr;
  int stride = 0;
  EXPECT_EQ(vekt_image_get_data(im, &data, &stride, &p.depth), 0);
  EXPECT_EQ(vekt_image_get_size(im, &p.w, &p.h), 0);
  if (data != nullptr) p.data.assign(data, data + static_cast<size_t>(stride) * p.h);
  return p;
}

// The pixels of a PNG file the device wrote, checked by pngcheck too when asked.
Pixels pngPage(const std::string& path, bool pngcheck = true) {
  Pixels p;
  vekttest::PngFile f = vekttest::readPng(path);
  EXPECT_TRUE(f.ok) << f.error;
  if (pngcheck) {
    EXPECT_TRUE(vekttest::pngcheckPasses(path));
  }
  EXPECT_TRUE(f.hasPhys);
  p.w = static_cast<int>(f.width);
  p.h = static_cast<int>(f.height);
  p.depth = f.channels() * 8;
  for (const auto& row : f.rows) p.data.insert(p.data.end(), row.begin(), row.end());
  return p;
}

// Both pages equal, naming the first pixel that differs.
void expectSame(const Pixels& banded, const Pixels& whole) {
  ASSERT_EQ(banded.w, whole.w);
  ASSERT_EQ(banded.h, whole.h);
  ASSERT_EQ(banded.depth, whole.depth);
  ASSERT_EQ(banded.data.size(), whole.data.size());
  const size_t rowBytes = static_cast<size_t>(whole.w) * (whole.depth / 8);
  for (size_t i = 0; i < whole.data.size(); ++i) {
    if (banded.data[i] != whole.data[i]) {
      FAIL() << "pixel " << (i % rowBytes) / (whole.depth / 8) << "," << i / rowBytes
             << " differs: " << int(banded.data[i]) << " banded, " << int(whole.data[i])
             << " whole";
    }
  }
}

// ---- Corpus drawings ------------------------------------------------------------------------

// Renders an HPGL file as the PNG jobs do, long side `side` pixels: written as PNG in bands
// of bandRows rows (0: the device's choice) on up to `threads` threads when png is given,
// else drawn whole and read back.
// With `resident` set, the page's record keeps that many bytes in memory and *spilled
// says how many went to its file.
Pixels renderFile(const std::string& file, int side, int antialias, const std::string& png,
                  int bandRows, int threads = 1, size_t resident = SIZE_MAX,
                  size_t* spilled = nullptr) {
  Pixels p;
  vekt_device* plot = vekt_new_plotsize_device(1, 1);
  vekt_reader* r = vekt_new_reader(vekt_new_file_istream(file.c_str()), plot, 0, 1);
  double box[4];
  if (r == nullptr || vekt_read(r, 1) != 0 || vekt_getplotsize(plot, 1, box) != 0 ||
      vekt_reader_set_dynamic_page(r, box, 72000, 72000, 0, 0) != 0) {
    ADD_FAILURE() << file << ": " << vekt_get_error();
    vekt_destroy_reader(r);
    return p;
  }
  const double s = side / std::fmax(box[2] - box[0], box[3] - box[1]);
  const int w = static_cast<int>(std::ceil((box[2] - box[0]) * s));
  const int h = static_cast<int>(std::ceil((box[3] - box[1]) * s));
  vekt_device* paint =
      vekt_new_paint_device(vekt_new_png_image(w, h, 24, 0, 1), png.c_str(), box, antialias);
  EXPECT_NE(paint, nullptr);
  EXPECT_EQ(vekt_paint_device_set_thin_alpha(paint, 0.5), 0);
  EXPECT_EQ(vekt::setPaintBandRows(paint, bandRows), 0);
  EXPECT_EQ(vekt_paint_device_set_threads(paint, threads), 0);
  if (resident != SIZE_MAX) {
    EXPECT_EQ(vekt::setPaintRecordResident(paint, resident), 0);
  }
  EXPECT_EQ(vekt_reader_imbue(r, paint), 0);
  EXPECT_EQ(vekt_read(r, 1), 0) << file << ": " << vekt_get_error();
  if (spilled != nullptr) *spilled = vekt::paintRecordSpilled(paint);
  if (png.empty()) p = wholePage(paint);
  vekt_destroy_reader(r);
  if (!png.empty()) p = pngPage(png);
  return p;
}

std::vector<std::string> corpusFiles() {
  const std::string dir = std::string(QUOR_SOURCE_DIR) + "/tests/data/hpgl/";
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 5 && (name.rfind(".hpgl") == name.size() - 5 ||
                              name.rfind(".pcl") == name.size() - 4)) {
        files.push_back(dir + name);
      }
    }
    closedir(d);
  }
  return files;
}

TEST(PaintBands, CorpusDrawingsBandedEqualWhole) {
  const std::vector<std::string> files = corpusFiles();
  ASSERT_GE(files.size(), 5u);
  const std::string png = tempPng("corpus");
  for (const std::string& file : files) {
    for (int aa = 0; aa <= 1; ++aa) {
      SCOPED_TRACE(file + (aa ? " antialiased" : ""));
      const Pixels whole = renderFile(file, 700, aa, "", 0);
      const Pixels banded = renderFile(file, 700, aa, png, 7);
      expectSame(banded, whole);
    }
  }
  std::remove(png.c_str());
}

// Pages written at once (as a busy daemon's workers write them), each on several threads
// of its own: each must still equal the page drawn whole.
TEST(PaintBands, PagesWrittenAtOnceEqualWhole) {
  const std::string file = std::string(QUOR_SOURCE_DIR) + "/tests/data/hpgl/plotutils_hpgl2.hpgl";
  const Pixels whole = renderFile(file, 1800, 1, "", 0);
  constexpr int kPages = 4;
  std::vector<Pixels> written(kPages);
  std::vector<std::string> pngs;
  for (int i = 0; i < kPages; ++i) pngs.push_back(tempPng("at_once_" + std::to_string(i)));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kPages; ++i) {
    threads.emplace_back([&, i] {
      // all start together, so that their pages are drawn at the same time
      ready.fetch_add(1);
      while (ready.load() < kPages) std::this_thread::yield();
      written[i] = renderFile(file, 1800, 1, pngs[i], 0, 3);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kPages; ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    expectSame(written[i], whole);
    std::remove(pngs[i].c_str());
  }
}

std::string fileBytes(const std::string& path) {
  std::string bytes;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    fclose(f);
  }
  return bytes;
}

// The threads a page may use change how it is drawn (bands, who deflates them), never a
// byte of the file.
TEST(PaintBands, OneThreadWritesTheSameFileAsEight) {
  const std::string file = std::string(QUOR_SOURCE_DIR) + "/tests/data/hpgl/plotutils_hpgl2.hpgl";
  const std::string png = tempPng("threads");
  for (int aa = 0; aa <= 1; ++aa) {
    SCOPED_TRACE(aa ? "antialiased" : "plain");
    renderFile(file, 2400, aa, png, 0, 1);
    const std::string one = fileBytes(png);
    renderFile(file, 2400, aa, png, 0, 8);
    const std::string eight = fileBytes(png);
    ASSERT_GT(one.size(), 1000u);
    EXPECT_TRUE(one == eight) << one.size() << " bytes from one thread, " << eight.size()
                              << " from eight";
  }
  std::remove(png.c_str());
}

// ---- A record larger than memory keeps -----------------------------------------------------

// A dense sheet (short vectors in three pens, filled and edged polygons, labels, a page
// clip) whose record is over a megabyte: replayed from the record's file, on one thread
// or several, it equals the page drawn from memory; where no file can be made the record
// stays in memory and the page is the same.
TEST(PaintBands, RecordReplayedFromItsFileEqualsRecordInMemory) {
  std::string hpgl = "IN;PS12000,9000;SP1;PA;";
  uint32_t seed = 12345;
  auto next = [&seed](int range) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<uint32_t>(range));
  };
  char buf[128];
  for (int i = 0; i < 200000; ++i) {
    if (i % 20000 == 0) {
      snprintf(buf, sizeof buf, "SP%d;PU%d,%d;PM0;PD%d,%d,%d,%d;PM2;FP;EP;LBdense %d\x03;",
               1 + i / 20000 % 3, next(11000), next(8000), next(11000), next(8000),
               next(11000), next(8000), i);
      hpgl += buf;
    }
    const int x = next(12600) - 300, y = next(9400) - 200;
    snprintf(buf, sizeof buf, "PU%d,%d;PD%d,%d;", x, y, x + next(400) - 200, y + next(400) - 200);
    hpgl += buf;
  }
  hpgl += "PU;SP0;";
  const std::string file = std::string(testing::TempDir()) + "/vekt_bands_dense_" +
                           std::to_string(getpid()) + ".hpgl";
  {
    FILE* f = fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(hpgl.data(), 1, hpgl.size(), f), hpgl.size());
    ASSERT_EQ(fclose(f), 0);
  }
  const std::string png = tempPng("spilled");
  for (int aa = 0; aa <= 1; ++aa) {
    SCOPED_TRACE(aa ? "antialiased" : "plain");
    size_t spilled = 0;
    const Pixels memory = renderFile(file, 500, aa, png, 0, 1, size_t{1} << 40, &spilled);
    EXPECT_EQ(spilled, 0u);
    for (int threads : {1, 3}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const Pixels fromFile = renderFile(file, 500, aa, png, 0, threads, 0, &spilled);
      EXPECT_GT(spilled, 2000000u) << "the record went to its file";
      expectSame(fromFile, memory);
    }
  }
  // No file to be had: the record stays in memory.
  const char* tmpdir = getenv("TMPDIR");
  const std::string saved = tmpdir != nullptr ? tmpdir : "";
  setenv("TMPDIR", "/nonexistent-vekt-record-dir", 1);
  size_t spilled = 1;
  const Pixels noFile = renderFile(file, 500, 1, png, 0, 1, 0, &spilled);
  if (tmpdir != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_EQ(spilled, 0u);
  expectSame(noFile, renderFile(file, 500, 1, "", 0));
  std::remove(png.c_str());
  std::remove(file.c_str());
}

// ---- Every kind of drawing ---------------------------------------------------------------

void rect(vekt_device* d, double x0, double y0, double x1, double y1) {
  vekt::moveTo(d, x0, y0);
  vekt::lineTo(d, x1, y0);
  vekt::lineTo(d, x1, y1);
  vekt::lineTo(d, x0, y1);
  vekt::closePath(d);
}

// Strokes a fan of lines through the page's middle: every band edge is crossed at many
// angles.
void fan(vekt_device* d, int lines, double width) {
  vekt::setLineWidth(d, width);
  for (int i = 0; i < lines; ++i) {
    const double a = i * 3.14159265 / lines;
    vekt::moveTo(d, 40 - 38 * std::cos(a), 30 - 28 * std::sin(a));
    vekt::lineTo(d, 40 + 38 * std::cos(a), 30 + 28 * std::sin(a));
  }
  vekt::stroke(d);
}

struct Drawing {
  const char* name;
  std::function<void(vekt_device*)> draw;
};

const Drawing kDrawings[] = {
    {"fills, even-odd and nonzero",
     [](vekt_device* d) {
       vekt::setRgbColor(d, 0.2, 0.5, 0.9);
       rect(d, 3.3, 2.7, 70.1, 51.9);
       rect(d, 20.2, 15.5, 50.7, 40.3);
       vekt::fill(d, VEKT_FILL_EVEN_ODD);
       vekt::setRgbColor(d, 0.9, 0.1, 0.1);
       vekt::moveTo(d, 10, 55);
       vekt::curveTo(d, 80, 70, -20, -10, 75, 4);
       vekt::closePath(d);
       vekt::fill(d, VEKT_FILL_NONZERO);
     }},
    {"strokes: widths, caps, joins, dashes",
     [](vekt_device* d) {
       fan(d, 40, 0.6);
       vekt::setLineCap(d, VEKT_CAP_ROUND);
       vekt::setLineJoin(d, VEKT_JOIN_MITER);
       vekt::setRgbColor(d, 0, 0.6, 0);
       vekt::setLineWidth(d, 4.5);
       vekt::moveTo(d, 5, 5);
       vekt::lineTo(d, 40, 50);
       vekt::lineTo(d, 75, 6);
       vekt::stroke(d);
       const double dash[2] = {3, 1.5};
       vekt::setDash(d, dash, 2, 0.7);
       vekt::setLineCap(d, VEKT_CAP_SQUARE);
       vekt::setLineWidth(d, 1.2);
       vekt::moveTo(d, 2, 30);
       vekt::curveTo(d, 20, 80, 60, -20, 78, 33);
       vekt::stroke(d);
     }},
    {"thin lines with their alpha",
     [](vekt_device* d) {
       vekt_paint_device_set_thin_alpha(d, 0.4);
       fan(d, 60, 0);
     }},
    {"raster operations: xor and two-pass codes",
     [](vekt_device* d) {
       vekt::setRgbColor(d, 0.3, 0.3, 0.8);
       rect(d, 0, 0, 80, 30);
       vekt::fill(d, VEKT_FILL_NONZERO);
       for (int rop : {90, 136, 238, 17, 119}) {
         vekt::setRop3(d, rop, 1, 1);
         vekt::setRgbColor(d, 1, 0.5, 0);
         rect(d, rop % 50, 5 + rop % 20, rop % 50 + 25, 45 + rop % 10);
         vekt::fill(d, VEKT_FILL_NONZERO);
         fan(d, 9, 1.5);
       }
     }},
    {"many coincident pieces through the coverage mask",
     [](vekt_device* d) {
       vekt::setRop3(d, 90, 1, 1);
       vekt::setRgbColor(d, 1, 1, 1);
       vekt::setLineWidth(d, 1.3);
       for (int i = 0; i < 700; ++i) {
         vekt::moveTo(d, 3, 4 + (i % 7) * 0.01);
         vekt::lineTo(d, 77, 55);
       }
       vekt::stroke(d);
       vekt_paint_device_set_thin_alpha(d, 0.5);
       vekt::setRop3(d, 252, 1, 1);
       vekt::setLineWidth(d, 0);
       vekt::setRgbColor(d, 0, 0, 0);
       for (int i = 0; i < 600; ++i) {
         vekt::moveTo(d, 77, 3);
         vekt::lineTo(d, 3 + i % 3, 57);
       }
       vekt::stroke(d);
     }},
    {"clips inside saved states",
     [](vekt_device* d) {
       vekt::gsave(d);
       vekt::moveTo(d, 40, 2);
       vekt::lineTo(d, 78, 30);
       vekt::lineTo(d, 40, 58);
       vekt::lineTo(d, 2, 30);
       vekt::closePath(d);
       vekt::clip(d, VEKT_FILL_NONZERO);
       vekt::setRgbColor(d, 0.7, 0, 0.7);
       fan(d, 30, 2);
       vekt::gsave(d);
       rect(d, 10.5, 10.25, 60.75, 45.5);
       vekt::clip(d, VEKT_FILL_EVEN_ODD);
       rect(d, 0, 0, 80, 60);
       vekt::fill(d, VEKT_FILL_NONZERO);
       vekt::grestore(d);
       vekt::grestore(d);
       fan(d, 7, 0.8);
     }},
    {"images, nearest and interpolated",
     [](vekt_device* d) {
       vekt_image* src = vekt_new_png_image(5, 4, 24, 0, 1);
       unsigned char* px = nullptr;
       int stride = 0;
       vekt_image_get_data(src, &px, &stride, nullptr);
       for (int i = 0; i < stride * 4; ++i) px[i] = static_cast<unsigned char>(i * 37);
       const double m[6] = {5.3, 3.1, 41.7, 9.2, -6.4, 37.9};
       vekt::drawImage(d, src, m);
       vekt_paint_device_set_image_interpolation(d, 1);
       const double m2[6] = {44.1, 20.6, 30.2, 0, 0, 33.3};
       vekt::drawImage(d, src, m2);
       vekt_image_destroy(src);
     }},
    {"a stamp's outline text",
     [](vekt_device* d) {
       const double box[4] = {4, 8, 76, 50};
       vekt_device_stamp(d, box, "Band 42", "UTF-8", 40);
     }},
};

TEST(PaintBands, EveryKindOfDrawingBandedEqualsWhole) {
  const double box[4] = {0, 0, 80, 60};
  const std::string png = tempPng("kinds");
  for (const Drawing& k : kDrawings) {
    for (int depth : {8, 24}) {
      for (int aa = 0; aa <= 1; ++aa) {
        for (int rows : {1, 3, 16}) {
          SCOPED_TRACE(std::string(k.name) + ", depth " + std::to_string(depth) +
                       (aa ? ", antialiased" : "") + ", bands of " + std::to_string(rows));
          Pixels banded, whole;
          for (int pass = 0; pass < 2; ++pass) {
            vekt_device* dev = vekt_new_paint_device(vekt_new_png_image(160, 120, depth, 0, 1),
                                                     pass == 0 ? png.c_str() : "", box, aa);
            ASSERT_NE(dev, nullptr);
            ASSERT_EQ(vekt::setPaintBandRows(dev, rows), 0);
            k.draw(dev);
            if (pass == 0) {
              ASSERT_EQ(vekt_showpage(dev, 0), 0) << vekt_get_error();
              banded = pngPage(png, rows == 3);
            } else {
              whole = wholePage(dev);
            }
            vekt_device_destroy(dev);
          }
          expectSame(banded, whole);
          size_t unpainted = 0;
          for (unsigned char v : whole.data) unpainted += v == 255;
          EXPECT_LT(unpainted, whole.data.size()) << "the drawing shows";
        }
      }
    }
  }
  std::remove(png.c_str());
}

// Pixels that someone read before the page ended are kept: the rest of the page is drawn
// onto them and the file shows both.
TEST(PaintBands, PageReadHalfwayIsWrittenWhole) {
  const double box[4] = {0, 0, 80, 60};
  const std::string png = tempPng("halfway");
  vekt_device* dev =
      vekt_new_paint_device(vekt_new_png_image(80, 60, 24, 0, 1), png.c_str(), box, 1);
  ASSERT_NE(dev, nullptr);
  vekt::setPaintBandRows(dev, 5);
  fan(dev, 20, 1);
  const Pixels first = wholePage(dev);
  vekt::setRgbColor(dev, 1, 0, 0);
  rect(dev, 10, 10, 30, 30);
  vekt::fill(dev, VEKT_FILL_NONZERO);
  ASSERT_EQ(vekt_showpage(dev, 0), 0) << vekt_get_error();
  const Pixels written = pngPage(png);
  const Pixels now = wholePage(dev);
  expectSame(written, now);
  EXPECT_NE(first.data, now.data);
  vekt_device_destroy(dev);
  std::remove(png.c_str());
}

// ---- Memory -------------------------------------------------------------------------------

// A small drawing on the largest page (16384 x 16384, 256 Mpx) is written in a child
// process whose peak memory stays far below the page's 1 GB of pixels.
TEST(PaintBands, LargestPageIsWrittenInBoundedMemory) {
  if (vekttest::sanitized()) GTEST_SKIP() << "the sanitizers' own memory would be measured";
  const std::string png = tempPng("large");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const char drawing[] = "IN;SP1;PW0.5;PU0,0;PD10000,10000,0,10000,10000,0;CI2500;";
    vekt_device* plot = vekt_new_plotsize_device(1, 1);
    vekt_reader* r =
        vekt_new_reader(vekt::newMemoryIStream(drawing, sizeof drawing - 1), plot, 0, 1);
    double box[4];
    bool ok = r != nullptr && vekt_read(r, 1) == 0 && vekt_getplotsize(plot, 1, box) == 0 &&
              vekt_reader_set_dynamic_page(r, box, 72000, 72000, 0, 0) == 0;
    vekt_device* paint =
        ok ? vekt_new_paint_device(vekt_new_png_image(16384, 16384, 24, 0, 1), png.c_str(), box, 1)
           : nullptr;
    ok = paint != nullptr && vekt_reader_imbue(r, paint) == 0 && vekt_read(r, 1) == 0;
    if (!ok) fprintf(stderr, "render failed: %s\n", vekt_get_error());
    vekt_destroy_reader(r);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  struct rusage usage {};
  ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_LT(usage.ru_maxrss, 128 * 1024) << "peak " << usage.ru_maxrss / 1024 << " MB";
  EXPECT_TRUE(vekttest::pngcheckPasses(png));
  // The diagonal is drawn from corner to corner: the middle row, read as libpng reads it.
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&img, png.c_str()));
  EXPECT_EQ(img.width, 16384u);
  EXPECT_EQ(img.height, 16384u);
  png_image_free(&img);
  FILE* fp = fopen(png.c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  png_structp rd = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(rd);
  std::vector<unsigned char> row(16384 * 3);
  if (setjmp(png_jmpbuf(rd)) == 0) {
    png_init_io(rd, fp);
    png_read_info(rd, info);
    for (int y = 0; y <= 8192; ++y) png_read_row(rd, row.data(), nullptr);
  } else {
    ADD_FAILURE() << "libpng could not read the file";
  }
  png_destroy_read_struct(&rd, &info, nullptr);
  fclose(fp);
  EXPECT_LT(row[8192 * 3 + 1], 128);
  EXPECT_EQ(row[16000 * 3 + 1], 255);
  std::remove(png.c_str());
}

}  // namespace
