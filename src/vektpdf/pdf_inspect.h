// Checks run on a client's document before anything else reads it: streams that take
// their data from outside files, page trees that would make one small file cost gigabytes,
// and whether the document carries signatures that a rewrite would break.
#ifndef VEKTPDF_PDF_INSPECT_H
#define VEKTPDF_PDF_INSPECT_H

#include <qpdf/QPDF.hh>

namespace vektpdf {

// Fails (-1, error text set) when a stream of the document names an external file (/F in
// its dictionary): a reader would fetch the stream's bytes from a file of the machine it
// runs on. Reads every object. 0 otherwise. Throws what qpdf throws.
int refuseExternalStreams(QPDF& qpdf);

// Fails (-1, error text set) when the page tree reaches a node or a page twice (a loop,
// or one page listed more than once), when a /Count claims more pages than the file has
// objects, or when the tree nests deeper than 1000 levels (qpdf's recursion would run out
// of stack). Walks the tree once, without expanding it; the work and memory it takes grow
// with the objects of the file, never with what the tree claims. 0 otherwise, also for a
// file without a page tree (qpdf reports that itself). Throws what qpdf throws.
int refuseHostilePageTree(QPDF& qpdf);

// True when an object of the document is a signature (a dictionary with /ByteRange and
// /Contents): the bytes it covers must then stay as they are.
bool hasSignatures(QPDF& qpdf);

}  // namespace vektpdf

#endif  // VEKTPDF_PDF_INSPECT_H
