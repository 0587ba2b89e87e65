// Detached PKCS#7 signing of a written PDF: holds the signer's key and certificates and
// fills the byte ranges and the signature into the placeholders of the written file.
#ifndef VEKTPDF_PDF_SIGNER_H
#define VEKTPDF_PDF_SIGNER_H

#include <memory>
#include <string>

namespace vektpdf {

// Size in bytes reserved for the signature in the written file.
constexpr size_t kSignatureBytes = 16384;

// Placeholder value of every byte-range number until the real ranges are known.
constexpr long long kByteRangePlaceholder = 9999999999LL;

class PdfSigner {
 public:
  ~PdfSigner();
  PdfSigner(const PdfSigner&) = delete;
  PdfSigner& operator=(const PdfSigner&) = delete;

  // Loads key and certificates from a PKCS#12 file. Returns NULL with the error text set
  // (which never holds the password). Thread-safe.
  static std::unique_ptr<PdfSigner> load(const char* p12Path, const char* password);

  // Signs pdf in place: the signature dictionary's text starts at sigOffset and holds a
  // /ByteRange array of placeholders and a /Contents hex string of zeros. 0 or -1.
  int sign(std::string* pdf, size_t sigOffset) const;

  // The signer's common name ("" when the certificate has none).
  std::string commonName() const;

 private:
  PdfSigner();
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

}  // namespace vektpdf

#endif  // VEKTPDF_PDF_SIGNER_H
