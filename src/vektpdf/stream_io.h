// Whole-stream reading and writing over vekt's stream operation tables.
#ifndef VEKTPDF_STREAM_IO_H
#define VEKTPDF_STREAM_IO_H

#include <string>

#include "vekt.h"

namespace vektpdf {

// Largest PDF or FDF document read into memory.
constexpr size_t kMaxDocumentBytes = size_t{1} << 30;

// Reads is to its end into bytes and closes it (also on failure). 0, or -1 with the
// error text set (read error, or more than kMaxDocumentBytes).
int readWholeStream(vekt_istream* is, std::string* bytes);

// Writes data to os and closes it (also on failure). 0 or -1 with the error text set.
int writeWholeStream(vekt_ostream* os, const std::string& data);

}  // namespace vektpdf

#endif  // VEKTPDF_STREAM_IO_H
