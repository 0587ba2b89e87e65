// Helpers that several render jobs share: the crop box and native angle of a PDF file's
// first page, the two date texts of PDF document information, an 8-bit PNG file as a
// rendering-library image, and the table of document-information keys.
#ifndef QUORVELD_JOBS_JOBUTILS_H
#define QUORVELD_JOBS_JOBUTILS_H

#include <string>

#include "vekt.h"

namespace Quorvel {


// ---- Document-information keys -------------------------------------------------------
// Interface keys (preview::PdfInfoKey values) 0..6 are the simple keys, 7..13 the script
// keys.  Both functions are pure and safe from any thread.

// The add-on key of interface key `key` (0..4 -> 0..4, 5..13 -> 7..15); -1 (all bits
// set) above 13, which no job writes.
int vektPdfInfoKey(unsigned int key);
// The name used in unique tags ("title", ..., "dp_script"); "" above 13.
const char* pdfInfoKeyName(unsigned int key);

// ---- PDF files -----------------------------------------------------------------------

// Reads the crop box of page 0 of the PDF in `is` into `box` and, when `angle` is not
// null, its native angle (/Rotate reduced modulo 360; a positive a gives 360 - a, a
// negative one -a, so 90 -> 270, -90 -> 90, 180 -> 180).  Takes `is` over (the PDF file
// object closes it) even on failure.  Returns 0, or -1 for a null stream or a failure
// of the library (its text in vekt_get_error()).  Throws preview::DRMError "PDF file is
// encrypted." for an encrypted file.  Reentrant.
// Opening the file stops with "Interrupted." soon after interrupted(data) returns not 0
// (a job passes RendererJob::interruptedCallback and its interruptedData()).
int getPdfPageBox(vekt_istream* is, double box[4], int* angle,
                  int (*interrupted)(void*) = nullptr, void* data = nullptr);

// ---- Dates ---------------------------------------------------------------------------

// "%Y%m%d%H%M%SZ" of `seconds` since 1970 in UTC, the fraction truncated toward zero
// (0.9 gives "19700101000000Z"), the year always in four digits.  "" for a value that is
// not finite or whose year a PDF date cannot hold (before 0 or after 9999).  Reentrant.
std::string formatPdfDateUtc(double seconds);
// The current local time as "%Y%m%d%H%M%S" followed by the offset from UTC as sign,
// hours and minutes: '+' east of UTC, '-' west of it and for UTC itself ("-0000").
// Reads the process's time-zone settings (TZ).
std::string formatPdfDateLocal();

// ---- Images --------------------------------------------------------------------------

// A new image (owned by the caller; vekt_image_destroy) holding the pixels of the 8-bit
// grey (depth 8) or RGB (depth 24) PNG file `path`.  Throws what PngReader::open throws,
// and Quorvel::Exception (facility quorvelfft, priority 3) "Unsupported bit depth %d.",
// "Unsupported color type %d." (palette, grey+alpha, RGBA) or "Unexpeted error creating
// vekt image: %s.".  Reentrant.
vekt_image* loadPngImage(const std::string& path);

}  // namespace Quorvel

#endif  // QUORVELD_JOBS_JOBUTILS_H
