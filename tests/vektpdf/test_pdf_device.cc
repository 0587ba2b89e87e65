// The PDF writing device: pages from path operations, document information and dates,
// page assets, and an HPGL drawing that looks the same through this device as through
// the paint device.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "pdf_test_util.h"

namespace {

using vpt::TempDir;

// Corners x0, y0, x1, y1 in points: 300 wide and 200 high. Rasterised at 72 dpi a point is one
// pixel, so the tests below read page coordinates straight off as pixel positions, apart from the
// flipped y.
const double kPage[4] = {0, 0, 300, 200};

// Only builds the closed path; the caller has to follow with a clip or a fill to use it up. The
// results of the path calls are not checked here, so a test notices a failure through the later
// calls or the finished page.
void rect(vekt_device* d, double x0, double y0, double x1, double y1) {
  const double p[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  d->type->moveto(d, p[0]);
  for (int i = 1; i < 4; ++i) d->type->lineto(d, p[i]);
  d->type->closepath(d);
}

TEST(PdfDevice, PathOperationsBecomeAPage) {
  TempDir dir;
  std::string out = dir.file("paths.pdf");
  vekt_device* d = vekt_new_pdf_device(out.c_str(), kPage, 6, 1);
  ASSERT_TRUE(d) << vekt_get_error();
  EXPECT_STREQ(vekt_device_rtti(d), "vekt_pdf_device");
  EXPECT_EQ(d->type->interface_version(d), VEKT_DEVICE_INTERFACE_VERSION);
  const double red[3] = {1, 0, 0}, blue[3] = {0, 0, 1}, black[3] = {0, 0, 0};
  // A red block, clipped to its left half.
  ASSERT_EQ(d->type->gsave(d), 0);
  // The clip spans x 0 to 40 and the block x 10 to 70, so x 10 to 40 stays visible. The pixels
  // probed further down, at x = 20 and x = 55, lie on either side of the clip edge.
  rect(d, 0, 0, 40, 200);
  ASSERT_EQ(d->type->clip(d, VEKT_FILL_NONZERO), 0);
  d->type->setrgbcolor(d, red);
  rect(d, 10, 10, 70, 70);
  ASSERT_EQ(d->type->fill(d, VEKT_FILL_EVEN_ODD), 0);
  // This has to come before the line and the curve: both lie at x >= 100, wholly outside the clip,
  // and would vanish if it were still in force.
  ASSERT_EQ(d->type->grestore(d), 0);
  // A dashed blue line and a black curve.
  d->type->setrgbcolor(d, blue);
  d->type->setlinewidth(d, 6);
  d->type->setlinecap(d, VEKT_CAP_BUTT);
  const double dash[2] = {20, 10};
  // From x = 100 with offset 0, the first dash covers 100 to 120 and the first gap 120 to 130. The
  // probes at x = 110 and x = 125 hit the middle of each. Butt caps keep the gap at its full
  // length.
  d->type->setdash(d, dash, 2, 0);
  const double a[2] = {100, 150}, b[2] = {290, 150};
  d->type->moveto(d, a);
  d->type->lineto(d, b);
  ASSERT_EQ(d->type->stroke(d), 0);
  // A count of zero turns dashing off, so the curve is solid and its top cannot fall into a gap.
  d->type->setdash(d, nullptr, 0, 0);
  d->type->setrgbcolor(d, black);
  d->type->setlinewidth(d, 4);
  const double c0[2] = {150, 20}, c1[2] = {150, 100}, c2[2] = {250, 100}, c3[2] = {250, 20};
  d->type->moveto(d, c0);
  d->type->curveto(d, c1, c2, c3);
  d->type->stroke(d);
  // Unbalanced restores are ignored; a multiplying raster operation is allowed.
  EXPECT_EQ(d->type->grestore(d), 0);
  EXPECT_EQ(d->type->setrop3(d, 0x88, 1, 1), 0);
  // Refused values must not spoil the device: the page is still written right after these two
  // calls.
  EXPECT_NE(d->type->setlinewidth(d, -1), 0);
  EXPECT_NE(d->type->setlinecap(d, 7), 0);
  ASSERT_EQ(vekt_showpage(d, 0), 0) << vekt_get_error();
  vekt_device_destroy(d);

  std::string report;
  ASSERT_TRUE(vpt::qpdfCheckClean(out, &report)) << report;
  std::string info;
  ASSERT_EQ(vpt::run({"pdfinfo", out}, &info), 0);
  EXPECT_NE(info.find("300 x 200 pts"), std::string::npos) << info;
  // The 6 given when the device was created comes back as the minor version.
  EXPECT_NE(info.find("PDF version:     1.6"), std::string::npos) << info;

  vpt::Raster r = vpt::rasterise(dir, out, 72);
  ASSERT_EQ(r.width, 300);
  // Raster rows count from the top, page y from the bottom: y = 40 is row 159. The ink() calls
  // take raster rows, so they spell out the same conversion.
  auto px = [&](int x, int y) { return r.at(x, 200 - 1 - y); };
  EXPECT_GT(px(20, 40)[0], 200);  // red inside the clip
  EXPECT_LT(px(20, 40)[1], 80);
  EXPECT_FALSE(r.ink(55, 200 - 1 - 40));  // clipped away
  EXPECT_GT(px(110, 150)[2], 200);  // the first dash
  EXPECT_LT(px(110, 150)[0], 80);
  EXPECT_FALSE(r.ink(125, 200 - 1 - 150));  // the gap
  // At the middle of the curve x = (150 + 3*150 + 3*250 + 250) / 8 = 200 and y = (20 + 3*100 +
  // 3*100 + 20) / 8 = 80. The control points at y = 100 are never reached.
  EXPECT_TRUE(r.ink(200, 200 - 1 - 80));  // the curve's top (y = 80)
}

TEST(PdfDevice, InformationAndDatesReachTheDocument) {
  TempDir dir;
  std::string out = dir.file("info.pdf");
  vekt_device* d = vekt_new_pdf_device(out.c_str(), kPage, 6, 1);
  ASSERT_TRUE(d);
  const char* texts[] = {"Plan \303\234bersicht", "Erika Muster", "Subject", "k1, k2",
                         "Creator"};
  // Keys 0 to 4 are title, author, subject, keywords and creator, in the order of the array, as
  // the pdfinfo lines below confirm.
  for (int k = 0; k <= 4; ++k) ASSERT_EQ(vekt_pdf_device_set_info(d, k, texts[k], "UTF-8"), 0);
  ASSERT_EQ(vekt_pdf_device_set_info(d, 7, "Annotation text", "UTF-8"), 0);
  ASSERT_EQ(vekt_pdf_device_set_info(d, 8, "1:50", "UTF-8"), 0);
  // Key 6 ends up as the modification date and key 5 as the creation date.
  ASSERT_EQ(vekt_pdf_device_set_info(d, 6, "20101016170421-0000", "UTF-8"), 0);
  ASSERT_EQ(vekt_pdf_device_set_info(d, 5, "20101016150421Z", "UTF-8"), 0);
  // The refused calls follow the accepted ones on purpose of the checks below: title and dates
  // must still hold the earlier values. Refused are keys outside the range, a date in another
  // notation, an offset of 25 hours and an unsupported charset, even for plain ASCII text.
  EXPECT_NE(vekt_pdf_device_set_info(d, 9, "x", "UTF-8"), 0);
  EXPECT_NE(vekt_pdf_device_set_info(d, -1, "x", "UTF-8"), 0);
  EXPECT_NE(vekt_pdf_device_set_info(d, 5, "16.10.2010", "UTF-8"), 0);
  EXPECT_NE(vekt_pdf_device_set_info(d, 6, "20101016170421+2500", "UTF-8"), 0);
  EXPECT_NE(vekt_pdf_device_set_info(d, 0, "x", "KOI8-R"), 0);
  rect(d, 10, 10, 20, 20);
  d->type->fill(d, VEKT_FILL_NONZERO);
  ASSERT_EQ(vekt_showpage(d, 0), 0);
  vekt_device_destroy(d);

  std::string info;
  ASSERT_EQ(vpt::run({"pdfinfo", "-custom", "-rawdates", out}, &info), 0);
  // The literal is split because a hex escape takes in every hex digit that follows, and the "be"
  // of the next word would count. The octal escapes in the input end after three digits and need
  // no split.
  EXPECT_NE(info.find("Title:           Plan \xc3\x9c" "bersicht"), std::string::npos) << info;
  EXPECT_NE(info.find("Author:          Erika Muster"), std::string::npos) << info;
  EXPECT_NE(info.find("Subject:         Subject"), std::string::npos) << info;
  EXPECT_NE(info.find("Keywords:        k1, k2"), std::string::npos) << info;
  EXPECT_NE(info.find("Creator:         Creator"), std::string::npos) << info;
  EXPECT_NE(info.find("CreationDate:    D:20101016150421Z"), std::string::npos) << info;
  EXPECT_NE(info.find("ModDate:         D:20101016170421-00'00'"), std::string::npos) << info;
  EXPECT_NE(info.find("Annotation text"), std::string::npos) << info;
  ASSERT_EQ(vpt::run({"pdfinfo", "-isodates", out}, &info), 0);
  EXPECT_NE(info.find("2010-10-16T15:04:21"), std::string::npos) << info;

  // Offsets east and west of UTC keep their sign.
  out = dir.file("info2.pdf");
  d = vekt_new_pdf_device(out.c_str(), kPage, 6, 0);
  ASSERT_EQ(vekt_pdf_device_set_info(d, 6, "20101016170421+0200", "UTF-8"), 0);
  // The PDF notation, with its prefix and quoted minutes, is accepted as well as the plain one.
  // Both are stored in the PDF form, so +0200 above turns into +02'00'.
  ASSERT_EQ(vekt_pdf_device_set_info(d, 5, "D:20101016150421-05'30'", "UTF-8"), 0);
  ASSERT_EQ(vekt_device_finish(d), 0);
  vekt_device_destroy(d);
  ASSERT_EQ(vpt::run({"pdfinfo", "-rawdates", out}, &info), 0);
  EXPECT_NE(info.find("D:20101016170421+02'00'"), std::string::npos) << info;
  EXPECT_NE(info.find("D:20101016150421-05'30'"), std::string::npos) << info;
  EXPECT_TRUE(vpt::qpdfCheckClean(out));
}

TEST(PdfDevice, PageAssetsAddTheNotesToTheCurrentPage) {
  TempDir dir;
  std::string out = dir.file("assets.pdf");
  vekt_device* d = vekt_new_pdf_device(out.c_str(), kPage, 6, 1);
  ASSERT_TRUE(d);
  ASSERT_EQ(vekt_pdf_device_set_info(d, 7, "Checked by QA", "UTF-8"), 0);
  ASSERT_EQ(vekt_pdf_device_set_info(d, 8, "M 1:100", "UTF-8"), 0);
  double m[6];
  vekt_matrix_set_identity(m);
  const double box[4] = {20, 20, 280, 180};
  // Nothing else is drawn on this page, so any ink found in it later comes from the assets.
  ASSERT_EQ(vekt_pdf_device_render_page_assets(d, m, box, 0), 0) << vekt_get_error();
  ASSERT_EQ(vekt_showpage(d, 0), 0);
  // A second page without assets.
  rect(d, 10, 10, 20, 20);
  d->type->fill(d, VEKT_FILL_NONZERO);
  ASSERT_EQ(vekt_showpage(d, 0), 0);
  vekt_device_destroy(d);
  std::string report;
  ASSERT_TRUE(vpt::qpdfCheckClean(out, &report)) << report;
  std::string info;
  ASSERT_EQ(vpt::run({"pdfinfo", out}, &info), 0);
  EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
  // Without compression and object streams the annotation strings stand in the file as plain text
  // and can be searched for.
  ASSERT_EQ(vpt::run({"qpdf", "--qdf", "--object-streams=disable", out, dir.file("q.pdf")}), 0);
  std::string dump = vpt::readFile(dir.file("q.pdf"));
  EXPECT_NE(dump.find("/Contents (Checked by QA)"), std::string::npos);
  EXPECT_NE(dump.find("/Contents (M 1:100)"), std::string::npos);
  // The scale text is drawn inside the lower right corner of the box.
  vpt::Raster r = vpt::rasterise(dir, out, 72);
  bool ink = false;
  // Rows 166 to 179 are page y 34 down to 20, the lowest 14 points of the box; columns 240 to 279
  // are its last 40 points on the right.
  for (int y = 200 - 34; y < 200 - 20; ++y)
    for (int x = 240; x < 280; ++x) ink = ink || r.ink(x, y);
  EXPECT_TRUE(ink);

  // Assets need a PDF device.
  std::vector<vpt::RecordedOp> ops;
  vekt_device* other = vpt::newRecorder(&ops);
  // The PDF-only calls must report an error on another kind of device.
  EXPECT_NE(vekt_pdf_device_render_page_assets(other, m, box, 0), 0);
  EXPECT_NE(vekt_pdf_device_set_info(other, 0, "x", "UTF-8"), 0);
  vekt_device_destroy(other);
}

TEST(PdfDevice, InvalidArgumentsAndUnwritablePathsFail) {
  TempDir dir;
  // Zero width with a real height: one empty side is enough for a refusal.
  const double empty[4] = {0, 0, 0, 100};
  EXPECT_EQ(vekt_new_pdf_device(dir.file("x.pdf").c_str(), empty, 6, 1), nullptr);
  EXPECT_STREQ(vekt_get_error(), "Bounding box is empty.");
  const double inf[4] = {0, 0, INFINITY, 100};
  EXPECT_EQ(vekt_new_pdf_device(dir.file("x.pdf").c_str(), inf, 6, 1), nullptr);
  EXPECT_EQ(vekt_new_pdf_device(dir.file("x.pdf").c_str(), kPage, 9, 1), nullptr);
  EXPECT_EQ(vekt_new_pdf_device(nullptr, kPage, 6, 1), nullptr);
  // Creating the device succeeds even though the directory does not exist; the error appears only
  // when the page is written, so callers must check that result too.
  vekt_device* d = vekt_new_pdf_device(dir.file("no/such/dir/x.pdf").c_str(), kPage, 6, 1);
  ASSERT_TRUE(d);
  EXPECT_NE(vekt_showpage(d, 0), 0);
  EXPECT_NE(std::string(vekt_get_error()).find("no/such/dir"), std::string::npos);
  vekt_device_destroy(d);
  // A device finished without drawing still leaves a valid one-page file.
  d = vekt_new_pdf_device(dir.file("blank.pdf").c_str(), kPage, 4, 1);
  ASSERT_EQ(vekt_device_finish(d), 0);
  vekt_device_destroy(d);
  EXPECT_TRUE(vpt::qpdfCheckClean(dir.file("blank.pdf")));
}

// The device writes its file where a job's result goes: a link planted there is never
// followed, and a new file is not readable by others.
TEST(PdfDevice, ResultFileIsOpenedWithoutFollowingALinkAndWithMode0640) {
  TempDir dir;
  const std::string target = dir.file("target"), link = dir.file("link.pdf");
  vpt::writeFile(target, "keep");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  vekt_device* planted = vekt_new_pdf_device(link.c_str(), kPage, 6, 1);
  ASSERT_TRUE(planted);
  EXPECT_NE(vekt_device_finish(planted), 0);
  EXPECT_NE(std::string(vekt_get_error()).find(link), std::string::npos) << vekt_get_error();
  vekt_device_destroy(planted);
  EXPECT_EQ(vpt::readFile(target), "keep");

  // A umask of 022 would turn 0666 into 0644 but leaves 0640 alone, so the mode checked below
  // shows that the device itself withholds access from others.
  const mode_t saved = umask(022);
  vekt_device* d = vekt_new_pdf_device(dir.file("new.pdf").c_str(), kPage, 6, 1);
  ASSERT_TRUE(d);
  EXPECT_EQ(vekt_device_finish(d), 0) << vekt_get_error();
  vekt_device_destroy(d);
  umask(saved);
  struct stat st;
  ASSERT_EQ(stat(dir.file("new.pdf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(vpt::qpdfCheckClean(dir.file("new.pdf")));
}

// The same HPGL drawing rendered by the paint device and, through this device, by
// pdftoppm covers the same pixels.
TEST(PdfDevice, HpglDrawingMatchesThePaintDevice) {
  TempDir dir;
  // Covers the main kinds of output: a frame, diagonals, a circle, a label in a stroke font and a
  // filled polygon. The label runs until the \x03 character.
  const std::string hpgl =
      "IN;SP1;PW0.7;PU0,0;PD4000,0,4000,3000,0,3000,0,0;"
      "PU500,500;PD3500,2500;PU500,2500;PD3500,500;"
      "PU2000,1500;CI800;PU300,2700;LBQUORVEL\x03;"
      "PU1000,200;PM0;PD1500,200,1250,700;PM2;FP;";
  vpt::writeFile(dir.file("d.plt"), hpgl);
  // The stroke fonts of the label.
  vekt_init(nullptr);

  // Pass 1: the plot box.
  vekt_device* size = vekt_new_plotsize_device(1, 1);
  vekt_reader* reader = vekt_new_reader(vekt_new_file_istream(dir.file("d.plt").c_str()), size, 0, 1);
  ASSERT_TRUE(reader) << vekt_get_error();
  ASSERT_GE(vekt_read(reader, 1), 0) << vekt_get_error();
  double box[4];
  ASSERT_EQ(vekt_getplotsize(size, 1, box), 0);
  // The box measured in pass 1 becomes the page of both drawing passes, so it has to be set before
  // either of them.
  ASSERT_EQ(vekt_reader_set_dynamic_page(reader, box, 14400, 14400, 10, 0), 0) << vekt_get_error();
  // pdftoppm anchors the page at its top left and rounds the size up; the paint device
  // gets the same grid: the same scale and a box grown to whole pixels.
  const int dpi = 150;
  const double s = dpi / 72.0;
  int w = static_cast<int>(std::ceil((box[2] - box[0]) * s));
  int h = static_cast<int>(std::ceil((box[3] - box[1]) * s));
  // Left and top stay, right and bottom move out. At 150 dpi s is 2.0833, so a box 100 points wide
  // needs 208.33 pixels, rounded up to 209, and grows to 209 / s = 100.32 points.
  const double paintBox[4] = {box[0], box[3] - h / s, box[0] + w / s, box[3]};

  // Pass 2: the PDF device, with its page assets from the reader's page callback.
  vekt_device* pdf = vekt_new_pdf_device(dir.file("d.pdf").c_str(), box, 6, 1);
  ASSERT_TRUE(pdf);
  ASSERT_EQ(vekt_pdf_device_set_info(pdf, 8, "1:20", "UTF-8"), 0);
  ASSERT_EQ(vekt_reader_set_page_asset_func(
                reader, nullptr,
                [](void*, vekt_device* dev, const double* m, const double*, const double* pageBox,
                   int page) {
                  // Other devices are passed over with success, because rendering assets on them
                  // would return an error.
                  if (strcmp(vekt_device_rtti(dev), "vekt_pdf_device") != 0) return 0;
                  return vekt_pdf_device_render_page_assets(dev, m, pageBox, page);
                }),
            0);
  // The same reader is given a new device and reads the drawing again, so both results come from
  // one input and one page setup.
  ASSERT_GE(vekt_reader_imbue(reader, pdf), 0);
  ASSERT_GE(vekt_read(reader, 1), 0) << vekt_get_error();

  ASSERT_EQ(vekt_reader_set_page_asset_func(reader, nullptr, nullptr), 0);

  // Pass 3: the paint device.
  vekt_image* img = vekt_new_png_image(w, h, 24, 0, 1);
  vekt_device* paint = vekt_new_paint_device(img, "", paintBox, 1);
  ASSERT_TRUE(paint);
  ASSERT_GE(vekt_reader_imbue(reader, paint), 0);
  ASSERT_GE(vekt_read(reader, 1), 0) << vekt_get_error();
  unsigned char* data = nullptr;
  int stride = 0;
  ASSERT_EQ(vekt_image_get_data(img, &data, &stride, nullptr), 0);
  vpt::Raster painted;
  painted.width = w;
  painted.height = h;
  // Packed rows of w * 3 bytes, whereas the image's rows lie stride bytes apart; hence the copy
  // row by row.
  painted.rgb.resize(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    memcpy(&painted.rgb[static_cast<size_t>(y) * w * 3], data + static_cast<size_t>(y) * stride,
           static_cast<size_t>(w) * 3);
  vekt_destroy_reader(reader);

  std::string report;
  ASSERT_TRUE(vpt::qpdfCheckClean(dir.file("d.pdf"), &report)) << report;
  ASSERT_EQ(vpt::run({"qpdf", "--qdf", dir.file("d.pdf"), dir.file("q.pdf")}), 0);
  EXPECT_NE(vpt::readFile(dir.file("q.pdf")).find("/Contents (1:20)"), std::string::npos);
  // Both smoothed: each rasteriser has its own rule for pixels a line only touches, and
  // half coverage is where they agree.
  vpt::Raster viaPdf = vpt::rasterise(dir, dir.file("d.pdf"), dpi, 1, true);
  // Pixels are compared by position, so the sizes have to agree exactly; this also confirms the
  // rounding up done above.
  ASSERT_EQ(viaPdf.width, w);
  ASSERT_EQ(viaPdf.height, h);
  long inked = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) inked += painted.ink(x, y, 128);
  // Two blank pictures would tell nothing about the match, so the drawing must have left a fair
  // amount of ink.
  EXPECT_GT(inked, 1000);
  double iou = vpt::inkIoU(painted, viaPdf, 128);
  EXPECT_GE(iou, 0.95);
  // Keeps the measured overlap in the test report, where a slow decline shows before the limit is
  // reached.
  RecordProperty("ink_iou", std::to_string(iou));
  vekt_cleanup();
}

}  // namespace
