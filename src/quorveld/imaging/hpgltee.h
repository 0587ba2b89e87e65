// An input filter for the vekt reader that copies the drawing it reads to an output
// stream, holding the page and frame advances (PG, FR) back until the reader has acted
// on them, so that what is written for a frame lands before the command that ends it.
#ifndef QUORVELD_IMAGING_HPGLTEE_H
#define QUORVELD_IMAGING_HPGLTEE_H

#include "vekt.h"

// Returns an input stream over inner that copies every byte of inner to out exactly
// once and in order, whichever way the reader reads: byte reads and put-backs, block
// reads, and seeks (bytes a forward seek skips are copied, bytes read again after a
// backward seek are not). Ordinary bytes reach out one read late; "PG" and "FR" with
// their digits, white space and terminator wait for the first byte that does not
// continue them (at most 32 are held). Everything held is written at the end of input
// and at close.
//
// The filter owns inner (closed by the filter's close); out is borrowed and must outlive
// the filter's close (the HPGL asset device that owns it is destroyed after the reader's
// streams are closed). A failed write makes the operation return -1 (block reads: 0)
// and the error operation report not 0 from then on, so that the read fails. Returns
// NULL when memory is short, after closing inner. One thread at a time.
vekt_istream* HpglTeeStream(vekt_istream* inner, vekt_ostream* out);

#endif  // QUORVELD_IMAGING_HPGLTEE_H
