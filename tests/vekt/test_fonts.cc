// Hershey fonts: loading by vekt_init, the JHF parser and the font lookup.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "vekt.h"
#include "vekt/vekt_internal.h"

namespace {

TEST(VektFonts, InitLoadsTheSystemFonts) {
  ASSERT_EQ(vekt_init(nullptr), 0) << vekt_get_error();
  const vekt::HersheyFont* f = vekt::hersheyFont("futural");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->glyphs.size(), 96u);
  // 'A': two slanted strokes and the bar, from the apex at y = -12 to the baseline at 9.
  const vekt::HersheyGlyph* a = f->glyph('A');
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->left, -9);
  EXPECT_EQ(a->right, 9);
  const auto strokes = f->strokes(*a);
  ASSERT_EQ(strokes.size(), 3u);
  EXPECT_EQ(strokes[0].front(), std::make_pair(0, -12));
  EXPECT_EQ(strokes[0].back(), std::make_pair(-8, 9));
  // A space has no strokes but an advance.
  const vekt::HersheyGlyph* sp = f->glyph(' ');
  ASSERT_NE(sp, nullptr);
  EXPECT_TRUE(f->strokes(*sp).empty());
  EXPECT_GT(sp->right - sp->left, 0);
  EXPECT_EQ(f->glyph(31), nullptr);
  EXPECT_EQ(f->glyph(128), nullptr);
  EXPECT_EQ(vekt::hersheyFont("no-such-font"), nullptr);
  EXPECT_GT(vekt::hersheyFonts().size(), 10u);
}

TEST(VektFonts, ParserJoinsContinuedLinesAndSkipsJunk) {
  // A glyph of 6 pairs split over two lines, a junk line, a glyph with a pen lift, and a
  // glyph whose last polyline has one point.
  const std::string text =
      "12345  6JZNFNM RVFV\n"
      "M\n"
      "not a glyph line\n"
      "  501  4H\\NJPISF\n"
      "  600  6JZNFNM RPI R\n"
      "  601  3JZSFSM\n";
  vekt::HersheyFont f;
  f.name = "t";
  ASSERT_TRUE(vekt::parseJhf(text, &f));
  ASSERT_EQ(f.glyphs.size(), 4u);
  EXPECT_EQ(f.numbers[1], 501);
  const vekt::HersheyGlyph& g = f.glyphs[0];
  EXPECT_EQ(g.left, -8);
  EXPECT_EQ(g.right, 8);
  const auto strokes = f.strokes(g);
  ASSERT_EQ(strokes.size(), 2u);
  EXPECT_EQ(strokes[0], (std::vector<std::pair<int, int>>{{-4, -12}, {-4, -5}}));
  EXPECT_EQ(strokes[1], (std::vector<std::pair<int, int>>{{4, -12}, {4, -5}}));
  const auto second = f.strokes(f.glyphs[1]);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0], (std::vector<std::pair<int, int>>{{-4, -8}, {-2, -9}, {1, -12}}));
  // A polyline of one point draws nothing and is dropped; the glyph after it is intact.
  EXPECT_EQ(f.strokes(f.glyphs[2]),
            (std::vector<std::vector<std::pair<int, int>>>{{{-4, -12}, {-4, -5}}}));
  EXPECT_EQ(f.strokes(f.glyphs[3]),
            (std::vector<std::vector<std::pair<int, int>>>{{{1, -12}, {1, -5}}}));

  vekt::HersheyFont empty;
  empty.name = "e";
  EXPECT_FALSE(vekt::parseJhf("garbage\n", &empty));
  EXPECT_STREQ(vekt_get_error(), "No glyphs in Hershey font e.");
}

TEST(VektFonts, InstallDirectoryFontsWinAndCleanupEmpties) {
  std::string dir = std::string(testing::TempDir()) + "/vekt_fonts_" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/share").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/share/hershey-fonts").c_str(), 0755), 0);
  std::ofstream(dir + "/share/hershey-fonts/own.jhf") << "12345  1JZ\n";
  ASSERT_EQ(vekt_init(dir.c_str()), 0);
  ASSERT_EQ(vekt::hersheyFonts().size(), 1u);
  EXPECT_NE(vekt::hersheyFont("own"), nullptr);
  vekt_cleanup();
  EXPECT_TRUE(vekt::hersheyFonts().empty());
  EXPECT_EQ(vekt::hersheyFont("futural"), nullptr);
  ASSERT_EQ(vekt_init(nullptr), 0);
  EXPECT_NE(vekt::hersheyFont("futural"), nullptr);
  vekt_cleanup();
  std::remove((dir + "/share/hershey-fonts/own.jhf").c_str());
  rmdir((dir + "/share/hershey-fonts").c_str());
  rmdir((dir + "/share").c_str());
  rmdir(dir.c_str());
}

}  // namespace
