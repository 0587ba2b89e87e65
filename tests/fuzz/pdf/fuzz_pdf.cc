// Fuzz target of the PDF add-on: bytes starting with "%FDF" are imported as an FDF bundle
// (drawn into a device and into a PDF file), anything else is opened as a PDF file and
// put through queries, rotation, scripts, locking, page devices and writing.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "vektpdf.h"

namespace {

// An input stream over a copy of the fuzz input.
struct MemIn {
  vekt_istream base;
  std::string* data;
  size_t pos;
  int pushed;
};

MemIn* mem(vekt_istream* is) { return reinterpret_cast<MemIn*>(is); }

const vekt_istream_ops kMemInOps = {
    [](vekt_istream* is) -> int {
      MemIn* m = mem(is);
      if (m->pushed >= 0) {
        int c = m->pushed;
        m->pushed = -1;
        return c;
      }
      return m->pos < m->data->size() ? static_cast<unsigned char>((*m->data)[m->pos++]) : -1;
    },
    [](vekt_istream* is, int c) -> int {
      mem(is)->pushed = c;
      return c;
    },
    [](vekt_istream* is) -> int {
      delete mem(is)->data;
      free(is);
      return 0;
    },
    [](vekt_istream* is) -> long long { return static_cast<long long>(mem(is)->pos); },
    [](vekt_istream* is) -> int { return mem(is)->pos >= mem(is)->data->size(); },
    [](vekt_istream* is, long long pos) -> int {
      if (pos < 0 || static_cast<size_t>(pos) > mem(is)->data->size()) return -1;
      mem(is)->pos = static_cast<size_t>(pos);
      mem(is)->pushed = -1;
      return 0;
    },
    [](vekt_istream*) -> int { return 0; },
    [](vekt_istream* is, void* buf, size_t size, size_t count) -> size_t {
      MemIn* m = mem(is);
      if (size == 0) return 0;
      size_t avail = (m->data->size() - m->pos) / size;
      size_t n = count < avail ? count : avail;
      memcpy(buf, m->data->data() + m->pos, n * size);
      m->pos += n * size;
      return n;
    },
};

vekt_istream* memIn(const std::string& bytes) {
  MemIn* m = static_cast<MemIn*>(malloc(sizeof(MemIn)));
  m->base.ops = &kMemInOps;
  m->data = new std::string(bytes);
  m->pos = 0;
  m->pushed = -1;
  return &m->base;
}

// An output stream that throws the bytes away.
const vekt_ostream_ops kNullOutOps = {
    [](vekt_ostream*, int c) -> int { return c & 255; },
    [](vekt_ostream*, const void*, size_t n) -> long { return static_cast<long>(n); },
    [](vekt_ostream* os) -> int {
      free(os);
      return 0;
    },
    [](vekt_ostream*) -> int { return 0; },
    [](vekt_ostream*) -> long long { return 0; },
};

vekt_ostream* nullOut() {
  vekt_ostream* os = static_cast<vekt_ostream*>(malloc(sizeof(vekt_ostream)));
  os->ops = &kNullOutOps;
  return os;
}

// A small valid page that FDF input is imported into.
const char kPage[] =
    "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
    "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
    "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 600 400] >> endobj\n"
    "trailer << /Root 1 0 R >>\n%%EOF\n";

void drawSomething(vekt_device* dev) {
  if (!dev) return;
  const double a[2] = {10, 10}, b[2] = {100, 50}, c[3] = {1, 0, 0};
  dev->type->setrgbcolor(dev, c);
  dev->type->moveto(dev, a);
  dev->type->lineto(dev, b);
  dev->type->stroke(dev);
  vekt_device_finish(dev);
  vekt_device_destroy(dev);
}

void fuzzFdf(const std::string& bytes) {
  vekt_pdf_fdf_bundle* bundle = vekt_pdf_new_fdf_bundle();
  const double colour[3] = {0, 0.5, 1};
  int mode = bytes.size() % 3 == 0 ? 0 : bytes.size() % 3 == 1 ? 2 : 3;
  if (vekt_pdf_fdf_bundle_import_fdf(bundle, memIn(bytes), "a", "b", "UTF-8",
                                     bytes.size() % 2 ? colour : nullptr, mode) == 0) {
    const double off[2] = {5, -5}, box[4] = {0, 0, 600, 400};
    int n = 0;
    vekt_pdf_fdf_bundle_count_annotations(bundle, &n, off, box, 0);
    std::string out = std::string("/dev/null");
    vekt_device* dev = vekt_new_pdf_device(out.c_str(), box, 6, 1);
    if (dev) {
      vekt_pdf_fdf_bundle_render(bundle, dev, off, box, 0);
      vekt_pdf_fdf_bundle_render(bundle, dev, off, box, 1);
      vekt_device_destroy(dev);
    }
    vekt_pdf_file* pdf = vekt_new_pdf_file(memIn(kPage));
    if (pdf) {
      vekt_pdf_file_import_fdf_bundle(pdf, bundle, 10);
      vekt_pdf_file_write(pdf, nullOut());
      vekt_destroy_pdf_file(pdf);
    }
  }
  vekt_pdf_fdf_bundle_destroy(bundle);
}

void fuzzPdf(const std::string& bytes) {
  vekt_pdf_file* pdf = vekt_new_pdf_file(memIn(bytes));
  if (!pdf) return;
  vekt_pdf_file_is_encrypted(pdf);
  int n = vekt_pdf_file_get_npages(pdf);
  for (int p = 0; p < n && p < 3; ++p) {
    double box[4];
    int angle;
    vekt_pdf_file_get_page_crop_box(pdf, p, box);
    vekt_pdf_file_get_native_page_angle(pdf, p, &angle);
    vekt_pdf_file_lock_page_annots(pdf, p);
  }
  if (n > 0) {
    vekt_pdf_file_rotate_page(pdf, 0, 90);
    vekt_pdf_file_set_info(pdf, 10, "app.alert(1);", "UTF-8");
    vekt_pdf_file_set_info(pdf, 13, "", "UTF-8");
    drawSomething(vekt_pdf_file_new_anno_device(pdf, 0));
    drawSomething(vekt_pdf_file_new_background_device(pdf, 0));
  }
  vekt_pdf_file_write(pdf, nullOut());
  vekt_destroy_pdf_file(pdf);
}

}  // namespace

// The font configuration library keeps a few one-time allocations of its start-up without
// a pointer to them; they are not leaks of the code under test.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Fonts and their caches are set up once, as the daemon does at start-up.
  vekt_pdf_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Larger inputs only make each run slower, not the search better.
  if (size > (1 << 18)) return 0;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.compare(0, 4, "%FDF") == 0) fuzzFdf(bytes);
  else fuzzPdf(bytes);
  return 0;
}
