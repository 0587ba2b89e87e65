// The Ghostscript runner against the real Ghostscript: page regions by resolution, by
// size and as tiles equal Ghostscript's own rendering, /Rotate is ignored, failures carry
// the exit status; and against stand-in programs: the argument vector, line logging,
// interrupts answered with signal 15 then 9, the time limit, no process left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gsrunner.h"
#include "pngreader.h"
#include "quorexception.h"
#include "quorlog.h"
#include "stderrcapture.h"
#include "tempdir.h"
#include "testpdf.h"
#include "testerrors.h"
#include "testtext.h"
#include "zeltoevent.h"

namespace {

using QuorTest::TempDir;

// A 600 x 800 point page (whole points, so that pixel grids of 36, 72 and 144 dpi line
// up with Ghostscript's own full-page rendering) whose content tells every rotation and
// shift apart.
const char kPagePs[] =
    "%!PS\n"
    "<< /PageSize [600 800] >> setpagedevice\n"
    "0 0 0 setrgbcolor 40 40 200 100 rectfill\n"
    "1 0 0 setrgbcolor 320 560 240 200 rectfill\n"
    "0 0 1 setrgbcolor 12 setlinewidth 40 760 moveto 560 300 lineto stroke\n"
    "0 0.5 0 setrgbcolor /Helvetica findfont 48 scalefont setfont 80 380 moveto (Quorvel) show\n"
    "showpage\n";

int run(const std::string& command) {
  int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

struct Image {
  int width = 0, height = 0, channels = 0;
  std::vector<unsigned char> pixels;
};

Image readPng(const std::string& path) {
  Quorvel::PngReader r;
  r.open(path, true);
  Image img;
  img.width = static_cast<int>(r.width);
  img.height = static_cast<int>(r.height);
  img.channels = static_cast<int>(r.rowBytes / r.width);
  for (png_uint_32 y = 0; y < r.height; ++y) {
    r.readRow();
    img.pixels.insert(img.pixels.end(), r.rowBuffer, r.rowBuffer + r.rowBytes);
  }
  return img;
}

// Share of samples of `a` that differ by more than 32 from `b` cropped at (x0, y0).
double differingShare(const Image& a, const Image& b, int x0, int y0) {
  EXPECT_EQ(a.channels, b.channels);
  EXPECT_LE(x0 + a.width, b.width);
  EXPECT_LE(y0 + a.height, b.height);
  if (a.channels != b.channels || x0 + a.width > b.width || y0 + a.height > b.height) return 1;
  long differing = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width * a.channels; ++x) {
      int va = a.pixels[(size_t)y * a.width * a.channels + x];
      int vb = b.pixels[(size_t)(y + y0) * b.width * b.channels + x0 * b.channels + x];
      if (std::abs(va - vb) > 32) ++differing;
    }
  }
  return static_cast<double>(differing) / (static_cast<double>(a.width) * a.height * a.channels);
}

// True while any process of group `pgid` exists.
bool groupExists(pid_t pgid) { return ::kill(-pgid, 0) == 0 || errno != ESRCH; }

// Waits (generously) until `path` exists and holds a pid.
pid_t readPid(const std::string& path) {
  for (int i = 0; i < 3000; ++i) {
    std::ifstream in(path);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    usleep(10000);
  }
  return -1;
}

// Reaps `pid`, an orphan handed to this process as subreaper; false when it still runs
// after a long while.
bool reapOrphan(pid_t pid) {
  for (int i = 0; i < 3000; ++i) {
    int st = 0;
    pid_t got = waitpid(pid, &st, WNOHANG);
    if (got == pid || (got < 0 && errno == ECHILD)) return true;
    usleep(10000);
  }
  return false;
}

class GsRunnerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Orphaned grandchildren of stand-ins come to this process, so the tests can reap
    // them and then see their process group gone.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    Quorvel::setRunPdfScript(QUOR_SOURCE_DIR);
  }

  void SetUp() override {
    Quorvel::locateGhostscript("");
    Quorvel::setGhostscriptTimeLimit(300);
    Zelto::resetHupSignalCatched();
    savedLevel_ = Quorvel::log_service->level;
    pdf_ = dir_.file("page.pdf");
    std::string ps = dir_.writeFile("page.ps", kPagePs);
    ASSERT_EQ(0, run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile=" + pdf_ +
                     " " + ps));
  }

  void TearDown() override {
    Quorvel::log_service->level = savedLevel_;
    Quorvel::setGhostscriptTimeLimit(300);
    Zelto::resetHupSignalCatched();
    Zelto::getSignalWinEventHandle()->reset();
  }

  // Writes an executable stand-in script and makes it the Ghostscript program.
  std::string standIn(const std::string& body) {
    std::string path = dir_.writeFile("standin.sh", "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    Quorvel::locateGhostscript(path);
    return path;
  }

  // A stand-in that runs `prelude`, starts a grandchild in its group, writes both pids
  // (files "grandchild" and "pid") and waits for ever.
  void hangingStandIn(const std::string& prelude) {
    standIn(prelude + "sleep 1000 &\necho $! > '" + dir_.file("grandchild") + "'\necho $$ > '" +
            dir_.file("pid") + "'\nwait\nwait\n");
  }

  // Ghostscript's own rendering of the whole page at `dpi`.
  Image direct(int dpi, const char* device, int alphaBits, const std::string& file) {
    std::string out = dir_.file(std::string("direct-") + device + std::to_string(dpi) + ".png");
    std::string a = std::to_string(alphaBits);
    EXPECT_EQ(0, run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=" + std::string(device) +
                     " -dTextAlphaBits=" + a + " -dGraphicsAlphaBits=" + a + " -r" +
                     std::to_string(dpi) + " -sOutputFile=" + out + " " + file));
    return readPng(out);
  }

  TempDir dir_;
  std::string pdf_;
  int savedLevel_ = 6;
};

TEST_F(GsRunnerTest, PathsAndLookup) {
  Quorvel::setRunPdfScript("/opt/quor");
  EXPECT_EQ("/opt/quor/share/quor/ps/runpdf.ps", Quorvel::runPdfScript());
  Quorvel::setRunPdfScript("/opt/quor/");
  EXPECT_EQ("/opt/quor/share/quor/ps/runpdf.ps", Quorvel::runPdfScript());
  Quorvel::setRunPdfScript("inst");
  char* cwd = getcwd(nullptr, 0);
  EXPECT_EQ(std::string(cwd) + "/inst/share/quor/ps/runpdf.ps", Quorvel::runPdfScript());
  std::free(cwd);
  Quorvel::setRunPdfScript(QUOR_SOURCE_DIR);

  Quorvel::locateGhostscript("relative/gs-stand-in");
  EXPECT_EQ("relative/gs-stand-in", Quorvel::ghostscriptPath());

  // Lookup on PATH takes the first absolute directory that holds an executable "gs".
  std::string bin = dir_.file("bin");
  mkdir(bin.c_str(), 0755);
  std::string fake = dir_.writeFile("bin/gs", "#!/bin/sh\n");
  chmod(fake.c_str(), 0755);
  std::string savedPath = std::getenv("PATH");
  setenv("PATH", ("bin:" + dir_.path() + ":" + bin + ":" + savedPath).c_str(), 1);
  Quorvel::locateGhostscript("");
  EXPECT_EQ(fake, Quorvel::ghostscriptPath());
  setenv("PATH", dir_.path().c_str(), 1);
  EXPECT_EQ("Cannot find ghostscript program gs on PATH.",
            QuorTest::errorOf([] { Quorvel::locateGhostscript(""); }));
  EXPECT_EQ(fake, Quorvel::ghostscriptPath());
  setenv("PATH", savedPath.c_str(), 1);
}

TEST_F(GsRunnerTest, RegionsEqualGhostscriptsOwnRendering) {
  struct Case {
    const char* what;
    double box[4];
    int width, height;
    bool gray, antialias;
    int dpi;     // of the direct rendering the result is compared with
    int x0, y0;  // the region's corner in that rendering
  } cases[] = {
      {"whole page by resolution", {0, 0, 600, 800}, 1200, 1600, false, false, 144, 0, 0},
      {"whole page by size, grey", {0, 0, 600, 800}, 300, 400, true, false, 36, 0, 0},
      {"tile, anti-aliased", {100, 200, 400, 600}, 600, 800, false, true, 144, 200, 400},
      {"tile at the page's corner", {0, 0, 300, 200}, 300, 200, true, true, 72, 0, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string png = dir_.file("out.png");
    Quorvel::renderPdfPage(pdf_, png, c.width, c.height, c.box, c.antialias, c.gray);
    EXPECT_EQ(0, run("pngcheck -q " + png));
    Image got = readPng(png);
    EXPECT_EQ(c.width, got.width);
    EXPECT_EQ(c.height, got.height);
    EXPECT_EQ(c.gray ? 1 : 3, got.channels);
    Image want = direct(c.dpi, c.gray ? "pnggray" : "png16m", c.antialias ? 4 : 1, pdf_);
    EXPECT_LT(differingShare(got, want, c.x0, c.y0), 0.002);
  }
}

// Mean of each `block` x `block` square of `img`, one sample per channel.
Image averaged(const Image& img, int block) {
  Image out;
  out.width = img.width / block;
  out.height = img.height / block;
  out.channels = img.channels;
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      for (int c = 0; c < img.channels; ++c) {
        long sum = 0;
        for (int j = 0; j < block; ++j)
          for (int i = 0; i < block; ++i)
            sum += img.pixels[((size_t)(y * block + j) * img.width + x * block + i) *
                                  img.channels + c];
        out.pixels.push_back(static_cast<unsigned char>(sum / (block * block)));
      }
    }
  }
  return out;
}

// Thumbnails far below what Ghostscript draws (it fails under about 2 dpi) still come
// out at the size asked for, looking like the page and saying their own resolution.
TEST_F(GsRunnerTest, ThumbnailsBelowTwoDotsPerInchRender) {
  struct Case {
    int width, height;  // of the whole 600 x 800 point page
    bool gray;
  } cases[] = {{12, 16, false}, {6, 8, true}, {3, 4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const std::string png = dir_.file("thumb.png");
    const double box[4] = {0, 0, 600, 800};
    Quorvel::renderPdfPage(pdf_, png, c.width, c.height, box, true, c.gray);
    EXPECT_EQ(0, run("pngcheck -q " + png));
    Quorvel::PngReader r;
    r.open(png, false);
    EXPECT_EQ(c.gray ? 0 : 2, r.colorType);
    EXPECT_EQ(8, r.bitDepth);
    // Whole pixels per metre: within half a pixel per metre of the size's resolution.
    const double dpi = c.width * 72.0 / 600;
    EXPECT_NEAR(dpi, r.xResolution, 0.0128);
    EXPECT_NEAR(dpi, r.yResolution, 0.0128);
    for (png_uint_32 y = 0; y < r.height; ++y) r.readRow();
    r.close();
    Image got = readPng(png);
    ASSERT_EQ(c.width, got.width);
    ASSERT_EQ(c.height, got.height);
    // Ghostscript's own page at 72 dpi, averaged over the points each thumbnail pixel
    // covers, is what the thumbnail should show.
    Image want = averaged(direct(72, c.gray ? "pnggray" : "png16m", 4, pdf_), 600 / c.width);
    ASSERT_EQ(want.pixels.size(), got.pixels.size());
    long diff = 0;
    for (size_t i = 0; i < got.pixels.size(); ++i) diff += std::abs(got.pixels[i] - want.pixels[i]);
    EXPECT_LT(static_cast<double>(diff) / got.pixels.size(), 12.0);
  }
  // The larger drawing stays within the image limits: a huge region is refused.
  const double huge[4] = {0, 0, 1e6, 1e6};
  EXPECT_EQ("Image size 13889 x 13889 is too small for a page this large.",
            QuorTest::errorOf([&] {
              Quorvel::renderPdfPage(pdf_, dir_.file("huge.png"), 13889, 13889, huge, false,
                                     false);
            }));
  // Nothing of the larger drawing is left behind.
  EXPECT_EQ(0, run("test -z \"$(ls -A '" + dir_.path() + "' | grep quorveld-gs)\""));
}

TEST_F(GsRunnerTest, PageRotationIsIgnored) {
  std::string rotated = dir_.file("rotated.pdf");
  ASSERT_EQ(0, run("qpdf --rotate=+90:1 " + pdf_ + " " + rotated));
  double box[4] = {0, 0, 600, 800};
  Quorvel::renderPdfPage(rotated, dir_.file("r.png"), 600, 800, box, false, false);
  Image got = readPng(dir_.file("r.png"));
  EXPECT_LT(differingShare(got, direct(72, "png16m", 1, pdf_), 0, 0), 0.002);
}

TEST_F(GsRunnerTest, LogsTheCommandAndKeepsPercentInTheOutputName) {
  Quorvel::log_service->level = 7;
  double box[4] = {0, 0, 595.276, 841.89};
  std::string png = dir_.file("page%d.png");
  QuorTest::StderrCapture capture;
  Quorvel::renderPdfPage(pdf_, png, 1240, 1754, box, false, false);
  std::string log = capture.text();
  EXPECT_NE(log.find("Running " + Quorvel::ghostscriptPath() +
                     " -dQUIET -dBATCH -dNOPAUSE -dTextAlphaBits=1 -dGraphicsAlphaBits=1"
                     " -sDEVICE=png16m -dPDFpage=1 -dPDFllx=0 -dPDFlly=0 -dPDFurx=595.276"
                     " -dPDFury=841.89 -g1240x1754 -r149.98085x150.00535 -sOutputFile=" +
                     dir_.path() + "/page%%d.png -sPDFname=" + pdf_ + " " +
                     Quorvel::runPdfScript() + "."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("process returned status 0."), std::string::npos) << log;
  EXPECT_EQ(0, run("pngcheck -q '" + png + "'"));
}

TEST_F(GsRunnerTest, FailuresCarryTheExitStatus) {
  double box[4] = {0, 0, 100, 100};
  std::string garbage = dir_.writeFile("garbage.pdf", "this is no PDF\n");
  std::string encrypted = dir_.file("encrypted.pdf");
  ASSERT_EQ(0, run("qpdf --encrypt user owner 256 -- " + pdf_ + " " + encrypted));
  const std::string status1 = Quorvel::ghostscriptPath() + " return non-zero status 1.";
  struct Case {
    std::string pdf;
    std::string error;
  } cases[] = {
      {garbage, status1},
      {encrypted, status1},
      {dir_.file("missing.pdf"), status1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pdf);
    EXPECT_EQ(c.error, QuorTest::errorOf([&] {
                Quorvel::renderPdfPage(c.pdf, dir_.file("x.png"), 100, 100, box, false, false);
              }));
  }
  double empty[4] = {10, 10, 10, 20};
  EXPECT_EQ("Bounding box is empty.", QuorTest::errorOf([&] {
              Quorvel::renderPdfPage(pdf_, dir_.file("x.png"), 10, 10, empty, false, false);
            }));
  EXPECT_EQ("Invalid image size 0 x 10.", QuorTest::errorOf([&] {
              Quorvel::renderPdfPage(pdf_, dir_.file("x.png"), 0, 10, box, false, false);
            }));
}

TEST_F(GsRunnerTest, StandInSeesSafeArgumentsAndItsOutputIsLoggedByLine) {
  std::string args = dir_.file("args.txt");
  standIn("for a in \"$@\"; do echo \"$a\"; done > '" + args +
          "'\nprintf 'first line\\nsecond without end'\nprintf 'on stderr\\r\\n' >&2\nexit 3\n");
  Quorvel::log_service->level = 7;
  double box[4] = {0, 0, 100, 50};
  QuorTest::StderrCapture capture;
  std::string error = QuorTest::errorOf([&] {
    Quorvel::renderPdfPage("rel%.pdf", "out%.png", 200, 100, box, true, true);
  });
  EXPECT_EQ(Quorvel::ghostscriptPath() + " return non-zero status 3.", error);
  char* cwd = getcwd(nullptr, 0);
  std::string here(cwd);
  std::free(cwd);
  std::vector<std::string> want = {
      "-dSAFER", "--permit-file-read=" + here + "/rel%.pdf", "-dQUIET", "-dBATCH", "-dNOPAUSE",
      "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-sDEVICE=pnggray", "-dPDFpage=1",
      "-dPDFllx=0", "-dPDFlly=0", "-dPDFurx=100", "-dPDFury=50", "-g200x100", "-r144x144",
      "-sOutputFile=" + here + "/out%%.png", "-sPDFname=" + here + "/rel%.pdf",
      Quorvel::runPdfScript()};
  EXPECT_EQ(want, QuorTest::lines(QuorTest::readFile(args)));
  std::string log = capture.text();
  EXPECT_NE(log.find("stdout: first line\n"), std::string::npos) << log;
  EXPECT_NE(log.find("stdout: second without end<eol missing>.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("stderr: on stderr\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("process returned status 3."), std::string::npos) << log;
}

// A PDF page of 8 x 1 points filled by an 8 x 1 grey image whose samples are the bytes
// of the external file `source` (a stream with /F), with a correct cross-reference table.
std::string externalImagePdf(const std::string& source) {
  const std::string content = "q 8 0 0 1 0 0 cm /Im Do Q";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 8 1] /Resources << /XObject << /Im 4 0 R "
      ">> >> /Contents 5 0 R >>",
      "<< /Type /XObject /Subtype /Image /Width 8 /Height 1 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8 /Length 0 /F (" + source + ") >>\nstream\n\nendstream",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
          "\nendstream",
  };
  return QuorTest::buildPdf(objects);
}

// Ghostscript may read its temporary directory even with -dSAFER; a document that names
// a file in the daemon's temporary directory must still not get at its bytes.
TEST_F(GsRunnerTest, ADocumentCannotReadFilesOfTheTemporaryDirectory) {
  const std::string secret("\x10\x30\x50\x70\x90\xb0\xd0\xf0", 8);
  const std::string secretFile = dir_.writeFile("KIVO.txt", secret);
  const std::string saved = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
  setenv("TMPDIR", dir_.path().c_str(), 1);
  const std::string sources[] = {secretFile, dir_.path() + "/quorveld-gs-x/../KIVO.txt"};
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    const std::string pdf = dir_.writeFile("external.pdf", externalImagePdf(source));
    const std::string png = dir_.file("external.png");
    std::remove(png.c_str());
    const double box[4] = {0, 0, 8, 1};
    try {
      Quorvel::renderPdfPage(pdf, png, 8, 1, box, false, true);
    } catch (const std::exception&) {
      continue;  // refusing the document is as good as drawing it without the file
    }
    Image got = readPng(png);
    ASSERT_EQ(8u, got.pixels.size());
    EXPECT_NE(secret, std::string(got.pixels.begin(), got.pixels.end()));
  }
  if (saved.empty()) {
    unsetenv("TMPDIR");
  } else {
    setenv("TMPDIR", saved.c_str(), 1);
  }
  // Nothing of the runs' own directories is left behind.
  EXPECT_EQ(0, run("test -z \"$(ls -A '" + dir_.path() + "' | grep quorveld-gs)\""));
}

TEST_F(GsRunnerTest, TheChildsTemporaryDirectoryIsFreshEmptyAndPrivate) {
  const std::string report = dir_.file("report.txt");
  standIn("{ echo \"$TEMP\" \"$TMP\"; stat -c %a \"$TMPDIR\"; ls -A \"$TMPDIR\" | wc -l; } > '" +
          report + "'\necho \"$TMPDIR\" >> '" + report + "'\n: > \"$TMPDIR/left\"\n");
  Quorvel::runGhostscript({"[quorveld-gs]"});
  const std::vector<std::string> lines = QuorTest::lines(QuorTest::readFile(report));
  ASSERT_EQ(4u, lines.size());
  const std::string tempDir = lines[3];
  EXPECT_NE(std::string::npos, tempDir.find("/quorveld-gs-")) << tempDir;
  EXPECT_EQ(tempDir + " " + tempDir, lines[0]);
  EXPECT_EQ("700", lines[1]);
  EXPECT_EQ("0", lines[2]);
  struct stat st;
  EXPECT_NE(0, stat(tempDir.c_str(), &st)) << "left behind: " << tempDir;
  // Each run gets a directory of its own.
  Quorvel::runGhostscript({"[quorveld-gs]"});
  EXPECT_NE(tempDir, QuorTest::lines(QuorTest::readFile(report))[3]);
}

// Ghostscript sees nothing of the daemon's environment and starts in its own directory,
// not in the daemon's (the cache, where the signer's files lie); a program named by a
// relative path is still the one the daemon's directory holds.
TEST_F(GsRunnerTest, TheChildGetsAMinimalEnvironmentAndItsTemporaryDirectoryToWorkIn) {
  const std::string report = dir_.file("report.txt");
  const std::string body = "tr '\\0' '\\n' < /proc/$$/environ > '" + report +
                           "'\necho \"cwd=$(readlink /proc/$$/cwd)\" >> '" + report + "'\n";
  standIn(body);
  char* saved = getcwd(nullptr, 0);
  ASSERT_EQ(0, chdir(dir_.path().c_str()));
  setenv("QUORVEL_DAEMON_SECRET", "not-for-ghostscript", 1);
  for (const char* program : {"", "./standin.sh"}) {
    SCOPED_TRACE(program);
    if (*program != '\0') Quorvel::locateGhostscript(program);
    std::remove(report.c_str());
    Quorvel::runGhostscript({"[quorveld-gs]"});
    std::vector<std::string> names;
    std::string tempDir, cwd;
    for (const std::string& line : QuorTest::lines(QuorTest::readFile(report))) {
      if (line.rfind("cwd=", 0) == 0) {
        cwd = line.substr(4);
        continue;
      }
      names.push_back(line.substr(0, line.find('=')));
      if (line.rfind("TMPDIR=", 0) == 0) tempDir = line.substr(7);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"PATH", "TEMP", "TMP", "TMPDIR"}), names);
    EXPECT_NE(std::string::npos, tempDir.find("/quorveld-gs-" + std::to_string(getpid()) + "-"))
        << tempDir;
    EXPECT_EQ(tempDir, cwd);
  }
  unsetenv("QUORVEL_DAEMON_SECRET");
  ASSERT_EQ(0, chdir(saved));
  std::free(saved);
}

// What a daemon killed with signal 9 left: the empty run directories of processes that
// are gone go at start-up; a running process's, one with files, a link, and names without
// a process id stay.
TEST_F(GsRunnerTest, StartUpRemovesEmptyRunDirectoriesOfProcessesThatAreGone) {
  const std::string tmp = dir_.file("tmp");
  ASSERT_EQ(0, mkdir(tmp.c_str(), 0700));
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  ASSERT_EQ(gone, waitpid(gone, nullptr, 0));
  const std::string goneId = std::to_string(gone);
  enum Kind { kEmpty, kWithFile, kLink };
  const struct {
    std::string name;
    Kind kind;
    bool removed;
  } cases[] = {
      {"quorveld-gs-" + goneId + "-a1B2c3", kEmpty, true},
      {"quorveld-gs-" + std::to_string(getpid()) + "-a1B2c3", kEmpty, true},
      {"quorveld-gs-" + goneId + "-d4E5f6", kWithFile, false},
      {"quorveld-gs-" + std::to_string(getppid()) + "-a1B2c3", kEmpty, false},
      {"quorveld-gs-" + goneId + "-g7H8i9", kLink, false},
      {"quorveld-gs-a1B2c3", kEmpty, false},
      {"quorveld-gs-" + goneId + "-toolong1", kEmpty, false},
      {"other-gs-" + goneId + "-a1B2c3", kEmpty, false},
  };
  for (const auto& c : cases) {
    const std::string path = tmp + "/" + c.name;
    if (c.kind == kLink) {
      ASSERT_EQ(0, symlink(dir_.path().c_str(), path.c_str()));
      continue;
    }
    ASSERT_EQ(0, mkdir(path.c_str(), 0700));
    if (c.kind == kWithFile) dir_.writeFile("tmp/" + c.name + "/left", "x");
  }
  const std::string saved = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  Quorvel::removeStaleGhostscriptDirs();
  if (saved.empty()) unsetenv("TMPDIR");
  else setenv("TMPDIR", saved.c_str(), 1);
  for (const auto& c : cases) {
    struct stat st;
    EXPECT_EQ(!c.removed, lstat((tmp + "/" + c.name).c_str(), &st) == 0) << c.name;
  }
}

// Runs the runner on its own thread, interrupts it `interrupts` times once the stand-in
// has written its pid, and returns the error text; the stand-in's group must be gone.
class InterruptTest : public GsRunnerTest {
 protected:
  std::string runAndInterrupt(int interrupts, pid_t* standInPid) {
    std::atomic<Zelto::ThreadEventData*> events{nullptr};
    std::string error;
    std::thread worker([&] {
      events = Zelto::ThreadEventData::getThreadEventData();
      error = QuorTest::errorOf([] { Quorvel::runGhostscript({"[quorveld-gs]", "x"}); });
    });
    pid_t pid = readPid(dir_.file("pid"));
    for (int i = 0; i < interrupts && pid > 0; ++i) {
      if (i > 0) usleep(200000);
      while (!events) usleep(1000);
      events.load()->hEvent.set();
    }
    worker.join();
    *standInPid = pid;
    return error;
  }
};

TEST_F(InterruptTest, InterruptsSendSignal15Then9) {
  struct Case {
    const char* what;
    const char* prelude;  // shell lines before the stand-in starts to hang
    int interrupts;
    int status;
    std::vector<const char*> logLines;  // in this order
  } cases[] = {
      {"signal 15 ends it", "", 1, -15, {"Sending signal 15 upon interrupt."}},
      {"signal 15 ignored", "trap '' TERM\n", 2, -9,
       {"Sending signal 15 upon interrupt.", "Sending signal 9 upon repeated interrupt."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hangingStandIn(c.prelude);
    QuorTest::StderrCapture capture;
    pid_t pid = 0;
    std::string error = runAndInterrupt(c.interrupts, &pid);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Quorvel::ghostscriptPath() + " return non-zero status " + std::to_string(c.status) +
                  ".",
              error);
    std::string log = capture.text();
    size_t at = 0;
    for (const char* line : c.logLines) {
      at = log.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << "\n" << log;
    }
    EXPECT_TRUE(reapOrphan(readPid(dir_.file("grandchild"))));
    EXPECT_FALSE(groupExists(pid));
    std::remove(dir_.file("pid").c_str());
    std::remove(dir_.file("grandchild").c_str());
  }
}

TEST_F(GsRunnerTest, TimeLimitKillsTheWholeGroup) {
  // The stand-in closes its output at once, so the limit must also hold while the
  // runner waits for the end of a silent child.
  hangingStandIn("exec >/dev/null 2>&1\n");
  Quorvel::setGhostscriptTimeLimit(1);
  std::string error =
      QuorTest::errorOf([] { Quorvel::runGhostscript({"[quorveld-gs]"}); });
  EXPECT_EQ(Quorvel::ghostscriptPath() + " did not finish within 1 seconds.", error);
  pid_t pid = readPid(dir_.file("pid"));
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(reapOrphan(readPid(dir_.file("grandchild"))));
  EXPECT_FALSE(groupExists(pid));
}

TEST_F(GsRunnerTest, StopFlagEndsTheChild) {
  standIn("echo $$ > '" + dir_.file("pid") + "'\nexec sleep 1000\n");
  QuorTest::StderrCapture capture;
  std::thread stopper([this] {
    if (readPid(dir_.file("pid")) > 0) Zelto::sendSignal(15);
  });
  std::string error =
      QuorTest::errorOf([] { Quorvel::runGhostscript({"[quorveld-gs]"}); });
  stopper.join();
  EXPECT_EQ(Quorvel::ghostscriptPath() + " return non-zero status -15.", error);
  // The runner's wait took the stop request: that is no error.
  const std::string log = capture.text();
  EXPECT_NE(log.find("INFO: Wait for file descriptor has been interrupted by a global signal"),
            std::string::npos)
      << log;
  EXPECT_FALSE(groupExists(readPid(dir_.file("pid"))));
}

}  // namespace
