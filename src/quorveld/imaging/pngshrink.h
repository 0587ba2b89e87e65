// Makes a PNG image a whole number of times smaller by averaging blocks of pixels, for
// images that a renderer cannot draw as small as they are asked for.
#ifndef QUORVELD_IMAGING_PNGSHRINK_H
#define QUORVELD_IMAGING_PNGSHRINK_H

#include <string>

namespace Quorvel {

// Writes to `to` the 8-bit grey or RGB image of `from` made `factor` times smaller on
// each side: each output sample is the rounded mean of the factor x factor block of
// input samples it covers (alpha dropped, as the reader delivers it).  The output has
// the input's colour type (grey stays grey, anything else is RGB), no interlace, and a
// physical-pixel chunk of `xDpi` x `yDpi`.  The input's sides must be whole multiples of
// `factor` (at least 1).  Throws Quorvel::Exception (facility quorvelpng, priority 3)
// "Cannot shrink %s (%u x %u, depth %d) by %u." for any other input, and what PngReader
// and PngWriter throw; `to` may then be incomplete.  Safe from several threads at once,
// each with its own files.
void shrinkPng(const std::string& from, const std::string& to, unsigned factor, double xDpi,
               double yDpi);

}  // namespace Quorvel

#endif  // QUORVELD_IMAGING_PNGSHRINK_H
