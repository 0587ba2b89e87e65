// The libpng error discipline shared by PngReader and PngWriter: the error callback stores
// libpng's text in its owner and jumps back to the guard of the running operation.
#ifndef QUORVELD_IMAGING_PNGGUARD_H
#define QUORVELD_IMAGING_PNGGUARD_H

#include <png.h>

#include <csetjmp>

namespace Quorvel {

// Runs f under a libpng error guard; false when libpng failed (the callback stored the
// text). f must not hold objects with destructors: a failure jumps over its frame.
template <typename F>
bool pngGuard(png_structp png, F&& f) {
  if (setjmp(png_jmpbuf(png))) return false;
  f();
  return true;
}

// Body of an error callback: Owner (the error pointer's type) gets the text in its
// errorText, then control returns to the pngGuard that is running.
template <typename Owner>
[[noreturn]] void pngStoreErrorAndJump(png_structp png, png_const_charp message) {
  static_cast<Owner*>(png_get_error_ptr(png))->errorText = message != nullptr ? message : "";
  png_longjmp(png, 1);
}

}  // namespace Quorvel

#endif  // QUORVELD_IMAGING_PNGGUARD_H
