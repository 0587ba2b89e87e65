// Helpers of the vektpdf tests: temporary folders, running the independent PDF tools,
// reading their raster output, and a device that records what it is given.
#ifndef QUOR_TESTS_VEKTPDF_PDF_TEST_UTIL_H
#define QUOR_TESTS_VEKTPDF_PDF_TEST_UTIL_H

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "tempdir.h"
#include "testpdf.h"
#include "vekt.h"
#include "vektpdf.h"

namespace vpt {

inline std::string dataPath(const std::string& rel) {
  return std::string(QUOR_SOURCE_DIR) + "/tests/data/" + rel;
}

// A private temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/vektpdf-test-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    nftw(
        path_.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

using QuorTest::readFile;

inline void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Runs a program (no shell) and returns its exit status (-1 when it could not run);
// standard output and error are collected when asked for.
inline int run(const std::vector<std::string>& argv, std::string* out = nullptr,
               std::string* err = nullptr) {
  char outName[] = "/tmp/vektpdf-run-out-XXXXXX";
  char errName[] = "/tmp/vektpdf-run-err-XXXXXX";
  int outFd = mkstemp(outName), errFd = mkstemp(errName);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outFd, 1);
    dup2(errFd, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  close(outFd);
  close(errFd);
  // The same string for both gets standard output followed by standard error.
  std::string o = readFile(outName), e = readFile(errName);
  if (out && out == err) {
    *out = o + e;
  } else {
    if (out) *out = o;
    if (err) *err = e;
  }
  unlink(outName);
  unlink(errName);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `qpdf --check` passes without errors or warnings.
inline bool qpdfCheckClean(const std::string& pdf, std::string* report = nullptr) {
  std::string out, err;
  int rc = run({"qpdf", "--check", pdf}, &out, &err);
  if (report) *report = out + err;
  return rc == 0 && out.find("No syntax or stream encoding errors") != std::string::npos &&
         err.empty();
}

struct Raster {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;  // 3 bytes per pixel, row 0 at the top
  const unsigned char* at(int x, int y) const {
    return &rgb[(static_cast<size_t>(y) * width + x) * 3];
  }
  bool ink(int x, int y, int threshold = 200) const {
    const unsigned char* p = at(x, y);
    return p[0] < threshold || p[1] < threshold || p[2] < threshold;
  }
};

inline bool readPpm(const std::string& path, Raster* r) {
  std::string data = readFile(path);
  std::istringstream in(data);
  std::string magic;
  int maxval;
  in >> magic >> r->width >> r->height >> maxval;
  if (magic != "P6" || maxval != 255) return false;
  in.get();
  size_t n = static_cast<size_t>(r->width) * r->height * 3;
  size_t pos = static_cast<size_t>(in.tellg());
  if (data.size() < pos + n) return false;
  r->rgb.assign(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + n));
  return true;
}

// Page `page` (from 1) of a PDF rasterised by pdftoppm, without smoothing unless asked.
inline Raster rasterise(const TempDir& dir, const std::string& pdf, int dpi, int page = 1,
                        bool smooth = false) {
  Raster r;
  std::string prefix = dir.file("raster");
  const char* aa = smooth ? "yes" : "no";
  run({"pdftoppm", "-r", std::to_string(dpi), "-f", std::to_string(page), "-l",
       std::to_string(page), "-aa", aa, "-aaVector", aa, "-singlefile", pdf, prefix});
  readPpm(prefix + ".ppm", &r);
  unlink((prefix + ".ppm").c_str());
  return r;
}

// The picture turned counter-clockwise by 90 degrees.
inline Raster turnCcw(const Raster& in) {
  Raster out;
  out.width = in.height;
  out.height = in.width;
  out.rgb.resize(in.rgb.size());
  for (int ny = 0; ny < out.height; ++ny)
    for (int nx = 0; nx < out.width; ++nx) {
      const unsigned char* s = in.at(in.width - 1 - ny, nx);
      unsigned char* d = &out.rgb[(static_cast<size_t>(ny) * out.width + nx) * 3];
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  return out;
}

// Intersection over union of the inked pixels (a channel below threshold) of two pictures
// of the same size.
inline double inkIoU(const Raster& a, const Raster& b, int threshold = 200) {
  if (a.width != b.width || a.height != b.height || a.width == 0) return 0;
  long both = 0, either = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      bool ia = a.ink(x, y, threshold), ib = b.ink(x, y, threshold);
      both += ia && ib;
      either += ia || ib;
    }
  return either ? static_cast<double>(both) / either : 1.0;
}

// ---- A device that records the operations it receives. --------------------------------

struct RecordedOp {
  std::string name;
  std::vector<double> args;
};

struct Recorder {
  vekt_device base;
  std::vector<RecordedOp>* ops;
};

inline std::vector<RecordedOp>& rec(vekt_device* d) { return *reinterpret_cast<Recorder*>(d)->ops; }
inline int recPush(vekt_device* d, const char* name, std::vector<double> args) {
  rec(d).push_back({name, std::move(args)});
  return 0;
}

inline const vekt_device_type* recorderType() {
  static const vekt_device_type type = {
      "test_recorder",
      [](vekt_device* d, const double p[2]) { return recPush(d, "moveto", {p[0], p[1]}); },
      [](vekt_device* d, const double p[2]) { return recPush(d, "lineto", {p[0], p[1]}); },
      [](vekt_device* d, const double a[2], const double b[2], const double c[2]) {
        return recPush(d, "curveto", {a[0], a[1], b[0], b[1], c[0], c[1]});
      },
      [](vekt_device* d) { return recPush(d, "newpath", {}); },
      [](vekt_device* d) { return recPush(d, "closepath", {}); },
      [](vekt_device* d) { return recPush(d, "stroke", {}); },
      [](vekt_device* d, int r) { return recPush(d, "fill", {double(r)}); },
      [](vekt_device* d) { return recPush(d, "gsave", {}); },
      [](vekt_device* d) { return recPush(d, "grestore", {}); },
      [](vekt_device* d, int r) { return recPush(d, "clip", {double(r)}); },
      [](vekt_device* d, const double c[3]) { return recPush(d, "setrgbcolor", {c[0], c[1], c[2]}); },
      [](vekt_device* d, const double*, int n, double) { return recPush(d, "setdash", {double(n)}); },
      [](vekt_device* d, double w) { return recPush(d, "setlinewidth", {w}); },
      [](vekt_device* d, int v) { return recPush(d, "setlinecap", {double(v)}); },
      [](vekt_device* d, int v) { return recPush(d, "setlinejoin", {double(v)}); },
      [](vekt_device* d, double v) { return recPush(d, "setmiterlimit", {v}); },
      [](vekt_device* d, int r, int, int) { return recPush(d, "setrop3", {double(r)}); },
      [](vekt_device* d, int) { return recPush(d, "showpage", {}); },
      nullptr, nullptr, nullptr, nullptr, nullptr,
      [](vekt_device*) { return VEKT_DEVICE_INTERFACE_VERSION; },
      [](vekt_device*) {}};
  return &type;
}

// A recording device; the ops vector must outlive it. Destroy with vekt_device_destroy.
inline vekt_device* newRecorder(std::vector<RecordedOp>* ops) {
  Recorder* r = static_cast<Recorder*>(malloc(sizeof(Recorder)));
  r->base.type = recorderType();
  r->ops = ops;
  return &r->base;
}

using QuorTest::buildPdf;
using QuorTest::streamObject;

// Opens a PDF file of the test data or a path.
inline vekt_pdf_file* openPdf(const std::string& path) {
  vekt_istream* is = vekt_new_file_istream(path.c_str());
  return is ? vekt_new_pdf_file(is) : nullptr;
}

// Writes a PDF file object to path; 0 or -1.
inline int writePdf(vekt_pdf_file* pdf, const std::string& path) {
  vekt_ostream* os = vekt_new_file_ostream(path.c_str());
  return os ? vekt_pdf_file_write(pdf, os) : -1;
}

// A one-page document certified at `level`, made as a signer makes one: the signature
// dictionary with its DocMDP reference is written with room for the signature, and
// openssl cms signs the bytes around that room with the key.pem and cert.pem of `dir`.
inline std::string certifiedPdf(const TempDir& dir, int level) {
  const std::string room(8192, '0');
  const std::string sig =
      "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached "
      "/ByteRange [0 0000000000 0000000000 0000000000] /Contents <" + room + "> "
      "/Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams "
      "<< /Type /TransformParams /P " + std::to_string(level) + " /V /1.2 >> >>] >>";
  std::string pdf = buildPdf(
      {"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /SigFlags 3 >> "
       "/Perms << /DocMDP 6 0 R >> >>",
       "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Annots [5 0 R] >>",
       streamObject("", "0 0 1 rg 10 10 50 20 re f"),
       "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Certification) /Rect [0 0 0 0] /F 644 "
       "/P 3 0 R /V 6 0 R >>",
       sig});
  const size_t open = pdf.find("/Contents <") + 10;
  const size_t close = open + room.size() + 2;
  char range[64];
  snprintf(range, sizeof range, "[0 %010zu %010zu %010zu]", open, close, pdf.size() - close);
  pdf.replace(pdf.find("[0 0000000000"), strlen(range), range);
  writeFile(dir.file("tbs.bin"), pdf.substr(0, open) + pdf.substr(close));
  std::string out;
  EXPECT_EQ(run({"openssl", "cms", "-sign", "-binary", "-in", dir.file("tbs.bin"),
                      "-signer", dir.file("cert.pem"), "-inkey", dir.file("key.pem"),
                      "-outform", "DER", "-out", dir.file("cms.der")},
                     &out, &out),
            0)
      << out;
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : readFile(dir.file("cms.der"))) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  EXPECT_LT(hex.size(), room.size());
  pdf.replace(open + 1, std::min(hex.size(), room.size()), hex.substr(0, room.size()));
  return pdf;
}

// Collects the library's log lines while it lives; one at a time.
class LogCapture {
 public:
  LogCapture() {
    target() = &lines;
    vekt_set_logger(capture);
  }
  ~LogCapture() {
    vekt_set_logger(nullptr);
    target() = nullptr;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines;

 private:
  static std::vector<std::string>*& target() {
    static std::vector<std::string>* lines = nullptr;
    return lines;
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  VEKT_PRINTF(1, 0) static void capture(const char* format, va_list args) {
    char buf[1024];
    vsnprintf(buf, sizeof buf, format, args);
    std::lock_guard<std::mutex> lock(mutex());
    if (target() != nullptr) target()->push_back(buf);
  }
};

}  // namespace vpt

#endif  // QUOR_TESTS_VEKTPDF_PDF_TEST_UTIL_H
