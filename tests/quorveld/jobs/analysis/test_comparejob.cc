// The comparison job without an ORB: the bytes and placement of the difference image,
// the colour types and depths it accepts, its names and tag, the refusals of the tile
// runner, an interruption, and the cached result that is made again when a rendering
// is renewed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../../test_job_support.h"
#include "pngreader.h"
#include "pngwriter.h"
#include "tempdir.h"
#include "vektpngcomparejob.h"
#include "zeltoexception.h"
#include "zeltomutex.h"

namespace Quorvel {
namespace {

// An 8-bit (or 16-bit) image as rows of samples: grey, RGB or palette indices.
struct Raster {
  uint32_t width;
  uint32_t height;
  int colorType;
  std::vector<std::vector<uint8_t>> rows;  // each width * samples (* 2 for 16-bit) bytes
  int bitDepth = 8;
};

void writePng(const std::string& path, const Raster& r) {
  png_color palette[256];
  for (int i = 0; i < 256; ++i) palette[i] = {uint8_t(i), uint8_t(i), uint8_t(i)};
  PngWriter writer;
  writer.open(path, r.width, r.height, r.bitDepth, r.colorType, 0,
              r.colorType == 3 ? palette : nullptr, r.colorType == 3 ? 256 : 0, 1);
  for (const auto& row : r.rows) {
    ASSERT_EQ(row.size(), writer.rowBytes);
    std::copy(row.begin(), row.end(), writer.chunkBuffer);
    writer.writeChunk();
  }
  writer.close();
}

std::vector<std::vector<uint8_t>> readRows(const std::string& path, int* colorType) {
  PngReader reader;
  reader.open(path, false);
  *colorType = reader.colorType;
  std::vector<std::vector<uint8_t>> rows;
  for (uint32_t y = 0; y < reader.height; ++y) {
    reader.readRow();
    rows.emplace_back(reader.rowBuffer, reader.rowBuffer + reader.rowBytes);
  }
  return rows;
}

class CompareTest : public JobTest::JobFixture {
 protected:
  // A cache entry (not stored) whose data file holds `r`.
  Ref<VEKTRendererCacheEntry> rendering(const std::string& name, const Raster& r,
                                        const std::string& tag = "72dpi,0deg") {
    const std::string path = files_.file(name);
    writePng(path, r);
    return Ref<VEKTRendererCacheEntry>::adopt(new VEKTRendererCacheEntry(
        {name, name, tag, "", 1000.0}, path, path + ".manifest", name, name, "image/png", 5.0,
        100));
  }
  // The difference image of `a` and `b` (either may be null) as rows.
  std::vector<std::vector<uint8_t>> compare(const Ref<VEKTRendererCacheEntry>& a,
                                            const Ref<VEKTRendererCacheEntry>& b,
                                            int32_t minWidth = 0, int32_t minHeight = 0,
                                            int* colorType = nullptr) {
    Ref<VEKTPngCompareJob> job = Ref<VEKTPngCompareJob>::adopt(new VEKTPngCompareJob(
        a, b, minWidth, minHeight,
        VEKTPngCompareJob::makeIdentity(a.get(), b.get(), true, minWidth, minHeight)));
    const std::string out = files_.file("out.png");
    job->comparePngFiles(out, nullptr);
    int type = -1;
    auto rows = readRows(out, &type);
    if (colorType != nullptr) *colorType = type;
    EXPECT_EQ(std::system(("pngcheck -q '" + out + "' >/dev/null").c_str()), 0);
    return rows;
  }
  std::string compareError(const Ref<VEKTRendererCacheEntry>& a,
                           const Ref<VEKTRendererCacheEntry>& b) {
    try {
      compare(a, b);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }

  QuorTest::TempDir files_;
};

using Rows = std::vector<std::vector<uint8_t>>;

TEST_F(CompareTest, InkAndPaperOfBothRenderingsGiveTheirFourValues) {
  // white/white, black/black, ink only in the first, ink only in the second
  auto a = rendering("a.png", {4, 1, 0, {{255, 0, 0, 255}}});
  auto b = rendering("b.png", {4, 1, 0, {{255, 0, 255, 0}}});
  int type = -1;
  EXPECT_EQ(compare(a, b, 0, 0, &type), (Rows{{102, 0, 153, 255}}));
  EXPECT_EQ(type, 0);
}

TEST_F(CompareTest, ImagesOfDifferentSizesLieInTheBottomRightCorner) {
  const Raster wideLow{3, 2, 0, {{10, 20, 30}, {40, 50, 60}}};
  const Raster narrowHigh{2, 3, 0, {{100, 200}, {0, 255}, {50, 150}}};
  // Only the second has the top row (at 60 %); only the first the left column.
  EXPECT_EQ(compare(rendering("a.png", wideLow), rendering("b.png", narrowHigh)),
            (Rows{{0, 60, 120}, {10, 20, 123}, {40, 20, 30}}));
  // The other way round: the first's lone row unchanged, the second's lone column dimmed.
  EXPECT_EQ(compare(rendering("c.png", narrowHigh), rendering("d.png", wideLow)),
            (Rows{{0, 100, 200}, {6, 12, 237}, {24, 20, 114}}));
}

TEST_F(CompareTest, MinimumSizeAddsZerosAtTheLeftAndTop) {
  auto a = rendering("a.png", {2, 1, 0, {{255, 0}}});
  auto b = rendering("b.png", {2, 1, 0, {{255, 255}}});
  EXPECT_EQ(compare(a, b, 4, 3), (Rows{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 102, 153}}));
  // A minimum below the images' size changes nothing.
  EXPECT_EQ(compare(a, b, 1, -5), (Rows{{102, 153}}));
}

TEST_F(CompareTest, OneEmptyTileLeavesTheOtherRenderingAlone) {
  auto a = rendering("a.png", {2, 1, 0, {{255, 0}}});
  auto b = rendering("b.png", {2, 1, 0, {{255, 0}}});
  EXPECT_EQ(compare(Ref<VEKTRendererCacheEntry>(), b), (Rows{{153, 0}}));
  EXPECT_EQ(compare(a, Ref<VEKTRendererCacheEntry>()), (Rows{{255, 0}}));
  // Neither rendering: a grey image of the minimum size.
  int type = -1;
  EXPECT_EQ(compare(Ref<VEKTRendererCacheEntry>(), Ref<VEKTRendererCacheEntry>(), 2, 2, &type),
            (Rows{{0, 0}, {0, 0}}));
  EXPECT_EQ(type, 0);
}

TEST_F(CompareTest, RgbAndPaletteCompareSampleBySampleOtherTypesAndDepthsAreRefused) {
  auto rgb = rendering("rgb.png", {1, 1, 2, {{255, 0, 100}}});
  auto palette = rendering("pal.png", {1, 1, 3, {{200}}});  // grey 200 as RGB
  int type = -1;
  EXPECT_EQ(compare(rgb, palette, 0, 0, &type), (Rows{{135, 120, 20}}));
  EXPECT_EQ(type, 2);
  EXPECT_EQ(compare(palette, rgb, 0, 0, &type), (Rows{{47, 200, 140}}));
  EXPECT_EQ(type, 2);

  auto grey = rendering("grey.png", {3, 1, 0, {{255, 255, 255}}});
  EXPECT_EQ(compareError(grey, rgb), "Input files have incompatible color types.");
  EXPECT_EQ(compareError(rgb, grey), "Input files have incompatible color types.");
  Raster deep{1, 1, 0, {{0xff, 0xff}}};
  deep.bitDepth = 16;
  auto grey16 = rendering("grey16.png", deep);
  EXPECT_EQ(compareError(grey16, grey16), "Unsupported bit depth 16.");
  EXPECT_EQ(compareError(Ref<VEKTRendererCacheEntry>(), grey16), "Unsupported bit depth 16.");
}

TEST_F(CompareTest, NamesJoinBothRenderingsAndAnEmptyTileIsNull) {
  auto a = rendering("a.png", {1, 1, 0, {{0}}}, "ta");
  auto b = rendering("b.png", {1, 1, 0, {{0}}}, "tb");
  const Ref<VEKTRendererCacheEntry> none;
  const struct {
    const VEKTRendererCacheEntry* first;
    const VEKTRendererCacheEntry* second;
    bool withMinimum;
    const char* name;
    const char* tag;
  } cases[] = {
      {a.get(), b.get(), false, "a-b.png", "ta;tb"},
      {a.get(), b.get(), true, "a-b.png", "ta;tb(w=7,h=-2)"},
      {nullptr, b.get(), true, "null-b.png", ";tb(w=7,h=-2)"},
      {a.get(), nullptr, true, "a-null.png", "ta;(w=7,h=-2)"},
  };
  for (const auto& c : cases) {
    const JobIdentity id = VEKTPngCompareJob::makeIdentity(c.first, c.second, c.withMinimum, 7, -2);
    EXPECT_EQ(id.inputUniqueName, c.name);
    EXPECT_EQ(id.inputPrettyName, c.name);
    EXPECT_EQ(id.inputUniqueTag, c.tag);
    EXPECT_EQ(id.stamp, "");
    EXPECT_EQ(id.inputTimestamp, 5.0);
    auto job = Ref<VEKTPngCompareJob>::adopt(
        new VEKTPngCompareJob(Ref<VEKTRendererCacheEntry>(), Ref<VEKTRendererCacheEntry>(), 0, 0, id));
    EXPECT_EQ(job->getOutputUniqueName(), c.name);
    EXPECT_EQ(job->getMimeType(), "image/png");
  }
}

TEST_F(CompareTest, TileRunnerRefusesTwoEmptyTilesAndHugeMinimumsBeforeRendering) {
  // Nil streams: any rendering would fail on them first.
  const preview::BoundingBox empty{10.0, 0.0, 10.0, 5.0, 0};
  const preview::BoundingBox flat{0.0, 5.0, 10.0, 5.0, 0};  // zero height is not empty
  const preview::BoundingBox upsideDown{0.0, 6.0, 10.0, 5.0, 0};
  try {
    VEKTPngCompareJob::comparePngTileByResolution(preview::IMimeInputStream::_nil(), empty,
                                                  preview::IMimeInputStream::_nil(), upsideDown,
                                                  72.0, false, 0, 0);
    ADD_FAILURE() << "two empty tiles were accepted";
  } catch (const preview::VEKTError& e) {
    EXPECT_STREQ(e.message.in(), "Both bounding boxes are empty.");
  }
  const struct {
    int32_t w, h;
    const char* message;
  } huge[] = {{32769, 10, "Minimum size 32769 x 10 is too large."},
              {0, 40000, "Minimum size 0 x 40000 is too large."}};
  for (const auto& c : huge) {
    try {
      VEKTPngCompareJob::comparePngTileByResolution(preview::IMimeInputStream::_nil(), flat,
                                                    preview::IMimeInputStream::_nil(), empty,
                                                    72.0, false, c.w, c.h);
      ADD_FAILURE() << "minimum size accepted";
    } catch (const preview::IOError& e) {
      EXPECT_STREQ(e.message.in(), c.message);
    }
  }
}

TEST_F(CompareTest, AnInterruptedComparisonEndsWithItsText) {
  startPool(1);
  auto a = rendering("a.png", {2, 2, 0, {{255, 0}, {0, 255}}});
  auto b = rendering("b.png", {2, 2, 0, {{255, 0}, {0, 255}}});
  auto* job = new VEKTPngCompareJob(a, b, 0, 0,
                                    VEKTPngCompareJob::makeIdentity(a.get(), b.get(), false, 0, 0));
  job->interrupt(nullptr);
  EXPECT_TRUE(job->isInterrupted(nullptr));
  JobTest::Request r = JobTest::runRequest(job);
  EXPECT_EQ(r.error, "IOError: Comparison of Png files has been interrupted.");
  EXPECT_FALSE(r.entry);
}

// A stop must be heard within a second in every part of a large comparison: the blank
// rows of a large minimum size and the rows the renderings have.
TEST_F(CompareTest, AnInterruptDuringALargeComparisonIsHeardAtOnce) {
  const uint32_t kSide = VEKTPngCompareJob::kMaxSide - 1;
  struct Case {
    const char* what;
    Raster raster;
  } cases[] = {
      {"blank rows above a small rendering", {1, 1, 2, {{0, 0, 0}}}},
      {"rows of a tall rendering", {1, kSide, 2, Rows(kSide, {10, 20, 30})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = rendering("tall.png", c.raster);
    Ref<VEKTPngCompareJob> job = Ref<VEKTPngCompareJob>::adopt(new VEKTPngCompareJob(
        a, a, kSide, kSide, VEKTPngCompareJob::makeIdentity(a.get(), a.get(), true, kSide, kSide)));
    Zelto::Mutex workerMutex;
    std::string error = "no error";
    std::thread worker([&] {
      try {
        job->comparePngFiles(files_.file("out.png"), &workerMutex);
      } catch (const std::exception& e) {
        error = e.what();
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto interrupted = std::chrono::steady_clock::now();
    job->interrupt(&workerMutex);
    worker.join();
    const auto took = std::chrono::steady_clock::now() - interrupted;
    EXPECT_EQ(error, "Comparison of Png files has been interrupted.");
    // Generous: a row takes well under a millisecond, the whole image many seconds.
    EXPECT_LT(took, std::chrono::seconds(2));
  }
}

// A result that cannot be written whole is a failure, never a shorter file in the cache.
TEST_F(CompareTest, AFullDiskFailsTheComparison) {
  auto a = rendering("a.png", {2, 2, 0, {{255, 0}, {0, 255}}});
  Ref<VEKTPngCompareJob> job = Ref<VEKTPngCompareJob>::adopt(new VEKTPngCompareJob(
      a, a, 0, 0, VEKTPngCompareJob::makeIdentity(a.get(), a.get(), false, 0, 0)));
  try {
    job->comparePngFiles("/dev/full", nullptr);
    ADD_FAILURE() << "the comparison succeeded on a full disk";
  } catch (const Zelto::CException& e) {
    // the write's own number is what tells the job a full disk
    EXPECT_EQ(e.getErrno(), ENOSPC);
    EXPECT_EQ(std::string(e.what()),
              "Png-Error writing file /dev/full: " + std::string(std::strerror(ENOSPC)) + ".");
  } catch (const std::exception& e) {
    ADD_FAILURE() << "no error number: " << e.what();
  }
}

TEST_F(CompareTest, ResultIsCachedAndMadeAgainWhenARenderingIsRenewed) {
  startPool(1);
  // Renderings stored in the cache as the PNG jobs store them.
  auto store = [this](const std::string& name, const Raster& r) {
    const std::string job = files_.file("job.png");
    writePng(job, r);
    const JobIdentity id{name, name, "72dpi,0deg", "", 1000.0};
    VEKTRendererCache::cacheStore(id, job, name + ".png", name + ".png", "image/png");
    return VEKTRendererCache::cacheFind(id);
  };
  auto compareCached = [](const Ref<VEKTRendererCacheEntry>& a,
                          const Ref<VEKTRendererCacheEntry>& b) {
    return RendererJob::runJob(
        makeRef<VEKTPngCompareJob>(a, b, 0, 0,
                              VEKTPngCompareJob::makeIdentity(a.get(), b.get(), false, 0, 0)),
        nullptr, nullptr);
  };
  auto a = store("a", {1, 1, 0, {{255}}});
  auto b = store("b", {1, 1, 0, {{255}}});
  Ref<VEKTRendererCacheEntry> first = compareCached(a, b);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->getOutputUniqueName(), "a-b.png");
  EXPECT_EQ(first->getInputTimestamp(), std::max(a->getMtime(), b->getMtime()));
  int type = -1;
  EXPECT_EQ(readRows(first->getDataFile(), &type), (Rows{{102}}));

  // Same renderings: the cached entry itself comes back.
  EXPECT_EQ(compareCached(a, b).get(), first.get());

  // The second rendering is renewed (later than the 0.01 s a hit allows) with ink.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto renewed = store("b", {1, 1, 0, {{0}}});
  ASSERT_GT(renewed->getMtime(), b->getMtime() + 0.01);
  Ref<VEKTRendererCacheEntry> again = compareCached(a, renewed);
  ASSERT_TRUE(again);
  EXPECT_NE(again.get(), first.get());
  EXPECT_EQ(readRows(again->getDataFile(), &type), (Rows{{255}}));
}

}  // namespace
}  // namespace Quorvel
