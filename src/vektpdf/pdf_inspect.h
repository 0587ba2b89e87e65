// Checks run on a client's document before anything else reads it: streams that take
// their data from outside files, cross-reference rows and object counts that would make one
// small file cost gigabytes, page trees that would expand without end, and whether the
// document carries signatures that a rewrite would break.
#ifndef VEKTPDF_PDF_INSPECT_H
#define VEKTPDF_PDF_INSPECT_H

#include <qpdf/QPDF.hh>

#include <functional>
#include <string>

namespace vektpdf {

// Asked now and then during long checks and reads; true once the caller wants the work to
// end (the call then fails with "Interrupted."). Empty: never interrupted.
using Interrupted = std::function<bool()>;

// Objects and pages a document may hold (objects by its cross-reference rows or by what its
// bytes spell out): qpdf keeps some 500 bytes per object and 2.5 KB per page it lists, so
// that a few hundred thousand cost hundreds of megabytes; no preview needs more.
constexpr size_t kMaxDocumentObjects = 200000;
constexpr size_t kMaxDocumentPages = 100000;
// Values (numbers, names, strings, brackets) the objects outside streams may hold: qpdf
// keeps some 250 bytes for each value of an object it reads, and writing a document reads
// every object. A text document of 8,000 pages (1.4 MB a thousand) holds about as many.
constexpr size_t kMaxDocumentValues = 1000000;

// Checks the bytes of a document before qpdf parses them; fails (-1, error text set) when
// - a stream dictionary names the key /F (in any spelling, with any value, even null):
//   a reader would fetch the stream's bytes from a file of the machine it runs on;
// - a stream dictionary names one key twice: readers disagree on which value counts;
// - its cross-reference streams list more rows than the file has bytes (rows of free or
//   repeated objects that cost memory and hold nothing);
// - its cross-reference rows or its objects pass kMaxDocumentObjects;
// - the objects outside its streams hold more than kMaxDocumentValues values.
// Every object that follows "obj" anywhere in the bytes is read, whatever a
// cross-reference table says, so that a reader that repairs the file sees no other
// stream. The work is linear in the bytes. 0 otherwise, with `facts` (when given) filled.
struct ByteFacts {
  // A dictionary of those objects is a signature (see hasSignatures): one whose bytes a
  // signature covers is never compressed, so the answer needs no object of qpdf's.
  bool signatures = false;
  // Objects the file can hold: the most of its cross-reference rows and of the objects
  // its bytes and object streams spell out. (qpdf's own count reads every object.)
  size_t objects = 0;
};
int refuseHostileBytes(const std::string& bytes, const Interrupted& interrupted = {},
                       ByteFacts* facts = nullptr);

// Fails (-1, error text set) when the page tree reaches a node, a page or a /Kids array
// twice (a loop, or one page listed more than once), when a /Count claims more pages than
// the file has objects or than kMaxDocumentPages, when the tree holds more pages than
// that, when it nests deeper than 1000 levels (qpdf's recursion would run out of stack),
// or when it holds more nodes than its objects can (direct nodes); `objects` is
// ByteFacts::objects. Each object is expanded once; the work and memory grow with the
// objects of the file, never with what the tree claims. 0 otherwise, also for a file
// without a page tree (qpdf reports that itself). Throws what qpdf throws.
int refuseHostilePageTree(QPDF& qpdf, size_t objects, const Interrupted& interrupted = {});

// True when an object of the document is a signature (a dictionary with /ByteRange and
// /Contents): the bytes it covers must then stay as they are. Reads every object of the
// document into memory.
bool hasSignatures(QPDF& qpdf);

// Fails with "Interrupted." when interrupted says so; 0 otherwise.
int checkInterrupted(const Interrupted& interrupted);

}  // namespace vektpdf

#endif  // VEKTPDF_PDF_INSPECT_H
