// The record behind a vekt image, shared by the image code and the paint device.
#ifndef VEKT_VEKT_IMAGE_IMPL_H
#define VEKT_VEKT_IMAGE_IMPL_H

#include "vekt.h"

#include <atomic>

namespace vekt {

// Plain C layout: allocated with calloc, released by the image's destroy slot.
struct ImageRec {
  vekt_image base;
  int width;
  int height;
  int depth;   // 8 or 24
  int stride;  // bytes per row
  unsigned char* data;
  // While pristine every pixel has the value fill and data is not yet written: large
  // pages then cost no clearing until someone looks at the bytes.
  int pristine;
  unsigned char fill;
  // A paint device drawing onto the image keeps its pixels elsewhere and brings the data
  // up to date through pull(painter) before anyone reads or hands out the bytes.
  void (*pull)(void* painter);
  void* painter;
};

// Brings the data up to date (a painter's pending pixels, or the pending fill); call
// before reading or handing out data.
void realizeImage(ImageRec* im);

// Lets a paint device's page end stop soon once *stop becomes true (it then fails with
// "Interrupted."); NULL forgets the flag. Other devices are left alone.
void setPaintInterrupt(vekt_device* dev, const std::atomic<bool>* stop);

// Draws the paint device's pages in bands of this many rows (0: the device's own choice,
// by the width of the page, its threads and how dense the drawing is). For tests that compare
// banded and whole-page drawing.
int setPaintBandRows(vekt_device* dev, int rows);

// Tests: the bytes a paint device's page record may hold (a gigabyte unless set), so
// that the bound is seen without a gigabyte of drawing. 0 or -1.
int setPaintRecordLimit(vekt_device* dev, size_t bytes);

// Tests: the bytes of a paint device's page record kept in memory before the rest goes
// to a temporary file (a few megabytes unless set), and how many went there. Set before
// drawing. 0 or -1.
int setPaintRecordResident(vekt_device* dev, size_t bytes);
size_t paintRecordSpilled(vekt_device* dev);
// Tests: the bytes of a paint device's page record, in memory and in its file.
size_t paintRecordBytes(vekt_device* dev);

// Tests and measurements: the pixels the paint device's page so far makes the rasteriser
// look at, which the page's bound on drawing counts.
double paintPixels(vekt_device* dev);

// The record of an image made by vekt_new_png_image (callers check isOwnImage first).
ImageRec* imageRec(const vekt_image* image);

// True for images made by vekt_new_png_image.
bool isOwnImage(const vekt_image* image);

}  // namespace vekt

#endif  // VEKT_VEKT_IMAGE_IMPL_H
