// An input filter for the vekt reader that copies the drawing it reads to an output
// stream, holding the page and frame advances (PG, FR) back until the reader has acted
// on them, so that what is written for a frame lands before the command that ends it,
// and inside HP-GL/2 where a wrapper leaves it.
#ifndef QUORVELD_IMAGING_HPGLTEE_H
#define QUORVELD_IMAGING_HPGLTEE_H

#include "vekt.h"

// Returns an input stream over inner that copies every byte of inner to out exactly
// once and in order, whichever way the reader reads: byte reads and put-backs, block
// reads, and seeks (bytes a forward seek skips are copied, bytes read again after a
// backward seek are not). Ordinary bytes reach out one read late. Held back until the
// reader has acted on them, so that what is written for a frame lands before them:
// - a frame advance, PG or FR in either case, with whatever parameters, white space and
//   terminator the reader takes with it (";", or the letter or ESC that it puts back);
//   one still being read at the end of input stays held until close;
// - an escape, until it is known;
// - everything from where HP-GL/2 was left (ESC E, ESC%#A, the universal exit) until it
//   is entered again (ESC%#B, PJL ENTER LANGUAGE=HPGL2, or bare instructions after the
//   exit), so that a block for a frame that ends with the input stands inside HP-GL/2.
// At most 1 MiB is held; beyond that bytes are copied on. Everything held is written
// at close.
//
// The filter owns inner (closed by the filter's close); out is borrowed and must outlive
// the filter's close (the HPGL asset device that owns it is destroyed after the reader's
// streams are closed). A failed write makes the operation return -1 (block reads: 0)
// and the error operation report not 0 from then on, so that the read fails. Returns
// NULL when memory is short, after closing inner. One thread at a time.
vekt_istream* HpglTeeStream(vekt_istream* inner, vekt_ostream* out);

#endif  // QUORVELD_IMAGING_HPGLTEE_H
