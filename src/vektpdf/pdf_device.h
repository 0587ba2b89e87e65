// The PDF writing device: vector pages from the drawing operations of a read, with
// document information and per-page notes, written as a PDF file at each page end.
#ifndef VEKTPDF_PDF_DEVICE_H
#define VEKTPDF_PDF_DEVICE_H

#include "vekt.h"

namespace vektpdf {

// Creates the device (type "vekt_pdf_device"). NULL with the error text set.
vekt_device* newPdfDevice(const char* path, const double box[4], int version, int compress);

// Sets document information key 0..8 on a PDF device. 0 or -1.
int pdfDeviceSetInfo(vekt_device* dev, int key, const char* value, const char* encoding);

// Adds the device's notes to the current page. 0 or -1.
int pdfDeviceRenderPageAssets(vekt_device* dev, const double matrix[6],
                              const double pageBox[4], int page);

}  // namespace vektpdf

#endif  // VEKTPDF_PDF_DEVICE_H
