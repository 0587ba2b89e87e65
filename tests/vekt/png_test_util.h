// Test helper: reads a PNG file whole with libpng (no conversions) and runs pngcheck.
#ifndef QUOR_TESTS_VEKT_PNG_TEST_UTIL_H
#define QUOR_TESTS_VEKT_PNG_TEST_UTIL_H

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vekttest {

// Collects a PNG's header values, chunk flags and raw rows in a plain struct for tests to check.
// readPng reports failure by value: ok stays false and error holds the reason, which pngTestError
// stores before jumping back into readPng. Samples are kept as stored, so a palette image yields
// indexes, not colours.
struct PngFile {
  bool ok = false;
  std::string error;
  unsigned width = 0, height = 0;
  int bitDepth = 0, colorType = -1, interlace = 0;
  bool hasPhys = false;
  png_uint_32 physX = 0, physY = 0;
  int physUnit = -1;
  bool hasPalette = false, hasTrns = false;
  std::vector<std::vector<unsigned char>> rows;
  int channels() const { return colorType == PNG_COLOR_TYPE_RGB ? 3 : 1; }
  // Sample c of pixel (x, y) of an 8-bit file.
  int at(unsigned x, unsigned y, int c = 0) const { return rows[y][x * channels() + c]; }
};

// libpng requires that an error handler never return, hence the jump to the setjmp in readPng.
inline void pngTestError(png_structp png, png_const_charp msg) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = msg;
  png_longjmp(png, 1);
}

inline PngFile readPng(const std::string& path) {
  PngFile f;
  FILE* fp = fopen(path.c_str(), "rb");
  if (fp == nullptr) {
    f.error = "cannot open";
    return f;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &f.error, pngTestError, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(fp);
    f.ok = false;
    return f;
  }
  png_init_io(png, fp);
  png_read_info(png, info);
  f.width = png_get_image_width(png, info);
  f.height = png_get_image_height(png, info);
  f.bitDepth = png_get_bit_depth(png, info);
  f.colorType = png_get_color_type(png, info);
  f.interlace = png_get_interlace_type(png, info);
  f.hasPalette = png_get_valid(png, info, PNG_INFO_PLTE) != 0;
  f.hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  png_uint_32 px, py;
  int unit;
  // Without a pHYs chunk hasPhys stays false and physUnit -1.
  if (png_get_pHYs(png, info, &px, &py, &unit)) {
    f.hasPhys = true;
    f.physX = px;
    f.physY = py;
    f.physUnit = unit;
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // Valid only after png_read_update_info. Samples below 8 bits stay packed: 10 pixels of 1 bit
  // take 2 bytes.
  const size_t rb = png_get_rowbytes(png, info);
  f.rows.assign(f.height, std::vector<unsigned char>(rb));
  std::vector<png_bytep> ptrs;
  // rows has its final size by now, so these pointers stay valid.
  for (auto& r : f.rows) ptrs.push_back(r.data());
  png_read_image(png, ptrs.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  fclose(fp);
  f.ok = true;
  return f;
}

// pngcheck's verdict on a file: true when it reports no error.
inline bool pngcheckPasses(const std::string& path) {
  std::string cmd = "pngcheck -q '" + path + "' >/dev/null 2>&1";
  // A pngcheck that cannot be started also gives a nonzero status and counts as not passing.
  return std::system(cmd.c_str()) == 0;
}

}  // namespace vekttest

#endif  // QUOR_TESTS_VEKT_PNG_TEST_UTIL_H
