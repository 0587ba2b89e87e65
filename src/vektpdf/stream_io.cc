// Whole-stream reading and writing.
#include "vektpdf/stream_io.h"

#include <algorithm>

namespace vektpdf {

// Moves a whole document between memory and a vekt stream. Both functions refuse a null stream,
// work through the stream's operation table and close the stream themselves, so a caller hands it
// over with the call. The first failure is the one reported: a close that fails after a failed
// transfer does not replace its text.
int readWholeStream(vekt_istream* is, std::string* bytes) {
  if (!is) return vekt_set_error("No input stream.");
  bytes->clear();
  char buf[65536];
  int rc = 0;
  for (;;) {
    size_t n = is->ops->read ? is->ops->read(is, buf, 1, sizeof buf) : 0;
    if (!is->ops->read) {
      // Streams without block reads are read byte by byte.
      int c;
      while (n < sizeof buf && (c = is->ops->getc(is)) >= 0) buf[n++] = static_cast<char>(c);
    }
    if (n == 0) break;
    // Tested before appending, so bytes never grows past the limit; a document of exactly
    // kMaxDocumentBytes still passes.
    if (bytes->size() + n > kMaxDocumentBytes) {
      rc = vekt_set_error("Document is larger than %zu bytes.", kMaxDocumentBytes);
      break;
    }
    bytes->append(buf, n);
  }
  // A failed read can end the loop just like the end of the data, so the error operation has to
  // tell them apart.
  if (rc == 0 && is->ops->error && is->ops->error(is))
    rc = vekt_set_error("Cannot read the input stream.");
  if (is->ops->close(is) != 0 && rc == 0) rc = vekt_set_error("Cannot close the input stream.");
  return rc;
}

int writeWholeStream(vekt_ostream* os, const std::string& data) {
  if (!os) return vekt_set_error("No output stream.");
  // the stream's error number (a full disk) stays behind this library's own text
  size_t done = 0;
  while (done < data.size()) {
    size_t chunk = std::min<size_t>(data.size() - done, 1 << 20);
    long n = os->ops->write(os, data.data() + done, chunk);
    if (n <= 0) {
      // Fetched before the close, which may set a number of its own.
      const int error = vekt_get_error_number();
      os->ops->close(os);
      return vekt_set_system_error(error, "Cannot write the PDF file.");
    }
    done += static_cast<size_t>(n);
  }
  if (os->ops->close(os) != 0)
    return vekt_set_system_error(vekt_get_error_number(), "Cannot close the PDF file.");
  return 0;
}

}  // namespace vektpdf
