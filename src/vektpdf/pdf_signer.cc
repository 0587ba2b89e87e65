// PKCS#12 loading and CMS detached signing over the byte ranges of a written PDF.
#include "vektpdf/pdf_signer.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "vekt.h"

namespace vektpdf {

namespace {

// The latest OpenSSL error as text, the queue emptied.
std::string sslError() {
  // ERR_get_error removes the oldest entry first, so running it until it returns 0 leaves the
  // newest code in last.
  unsigned long e = ERR_get_error();
  unsigned long last = e;
  while ((e = ERR_get_error()) != 0) last = e;
  if (!last) return "unknown error";
  char buf[256];
  ERR_error_string_n(last, buf, sizeof buf);
  return buf;
}

}  // namespace

// Owns the three OpenSSL objects. Their free functions accept null, so a Rep that load filled only
// in part is released correctly too.
struct PdfSigner::Rep {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* chain = nullptr;
  ~Rep() {
    EVP_PKEY_free(key);
    X509_free(cert);
    sk_X509_pop_free(chain, X509_free);
  }
};

PdfSigner::PdfSigner() : rep_(new Rep) {}
// Defined here, where Rep is complete, because unique_ptr needs the full type to delete it.
PdfSigner::~PdfSigner() = default;

std::unique_ptr<PdfSigner> PdfSigner::load(const char* p12Path, const char* password) {
  if (!p12Path || !*p12Path) {
    vekt_set_error("No PKCS#12 file given.");
    return nullptr;
  }
  struct stat st;
  // This only logs; a failing stat is passed over, and a file that cannot be opened is reported
  // below.
  if (stat(p12Path, &st) == 0 && (st.st_mode & S_IROTH))
    vekt_log("Warning: PKCS#12 file %s is readable by others", p12Path);
  // Drops errors left by earlier calls on this thread, so that sslError reports on this load.
  ERR_clear_error();
  BIO* bio = BIO_new_file(p12Path, "rb");
  if (!bio) {
    vekt_set_error("Cannot open PKCS#12 file %s: %s", p12Path, strerror(errno));
    ERR_clear_error();
    return nullptr;
  }
  PKCS12* p12 = d2i_PKCS12_bio(bio, nullptr);
  BIO_free(bio);
  if (!p12) {
    vekt_set_error("Cannot read PKCS#12 file %s: %s", p12Path, sslError().c_str());
    return nullptr;
  }
  std::unique_ptr<PdfSigner> signer(new PdfSigner);
  // The results go straight into the signer's Rep, so each early return below frees them with the
  // signer. A null password is passed as an empty one.
  int ok = PKCS12_parse(p12, password ? password : "", &signer->rep_->key,
                        &signer->rep_->cert, &signer->rep_->chain);
  PKCS12_free(p12);
  // Parsing can succeed on a file that lacks a key or a certificate, and signing needs both.
  if (!ok || !signer->rep_->key || !signer->rep_->cert) {
    vekt_set_error("Cannot open PKCS#12 file %s (wrong password or damaged file): %s",
                   p12Path, sslError().c_str());
    return nullptr;
  }
  if (!X509_check_private_key(signer->rep_->cert, signer->rep_->key)) {
    vekt_set_error("PKCS#12 file %s: the key does not match the certificate.", p12Path);
    ERR_clear_error();
    return nullptr;
  }
  return signer;
}

std::string PdfSigner::commonName() const {
  char buf[256] = "";
  // The name still belongs to the certificate and must not be freed here. A common name longer
  // than 255 bytes is cut to fit buf.
  X509_NAME* name = X509_get_subject_name(rep_->cert);
  if (!name || X509_NAME_get_text_by_NID(name, NID_commonName, buf, sizeof buf) < 0) return "";
  return buf;
}

// Overwrites the placeholders without changing the file's length, so offsets recorded elsewhere in
// the PDF stay valid. The ranges must be written before the signed bytes are collected, since they
// are part of them; the signature goes in last, into the gap they leave. A failure after the
// ranges are written leaves them in *pdf.
int PdfSigner::sign(std::string* pdf, size_t sigOffset) const {
  std::string& s = *pdf;
  // The search stops at this object's end, so placeholders of a later object are not taken.
  size_t end = s.find("endobj", sigOffset);
  if (sigOffset >= s.size() || end == std::string::npos)
    return vekt_set_error("Signature dictionary not found in the written file.");
  size_t br = s.find("/ByteRange", sigOffset);
  size_t ct = s.find("/Contents", sigOffset);
  if (br == std::string::npos || ct == std::string::npos || br > end || ct > end)
    return vekt_set_error("Signature placeholders not found in the written file.");
  size_t brOpen = s.find('[', br), brClose = s.find(']', br);
  size_t lt = s.find('<', ct), gt = lt == std::string::npos ? lt : s.find('>', lt);
  // The hex string must hold exactly 32768 digits, two for each of the 16384 reserved bytes.
  if (brOpen == std::string::npos || brClose == std::string::npos || brClose > end ||
      lt == std::string::npos || gt == std::string::npos || gt > end ||
      gt - lt - 1 != 2 * kSignatureBytes)
    return vekt_set_error("Signature placeholders are malformed in the written file.");

  size_t afterContents = gt + 1;
  char ranges[128];
  // The gap includes both angle brackets. With lt at 1000, afterContents is 1000 + 32768 + 2 =
  // 33770, and a file of 40000 bytes gives "0 1000 33770 6230".
  int len = snprintf(ranges, sizeof ranges, "0 %zu %zu %zu", lt, afterContents,
                     s.size() - afterContents);
  size_t room = brClose - brOpen - 1;
  if (len < 0 || static_cast<size_t>(len) > room)
    return vekt_set_error("Byte ranges do not fit their placeholder.");
  std::string field(ranges);
  // Spaces fill the rest of the array, which PDF allows: 17 characters in a room of 30 get 13
  // spaces.
  field.append(room - field.size(), ' ');
  s.replace(brOpen + 1, room, field);

  // The signed bytes: everything but the hex string that will hold the signature.
  std::string signedBytes = s.substr(0, lt);
  signedBytes.append(s, afterContents, std::string::npos);
  // BIO_new_mem_buf takes its length as an int. It also reads the string in place, so signedBytes
  // must live until CMS_sign is done.
  if (signedBytes.size() > static_cast<size_t>(INT_MAX))
    return vekt_set_error("PDF file is too large to sign.");
  ERR_clear_error();
  BIO* in = BIO_new_mem_buf(signedBytes.data(), static_cast<int>(signedBytes.size()));
  if (!in) return vekt_set_error("Cannot sign: %s", sslError().c_str());
  // CMS_DETACHED keeps the PDF bytes out of the result; CMS_BINARY prevents line-end conversion,
  // which would change the digest.
  CMS_ContentInfo* cms =
      CMS_sign(rep_->cert, rep_->key, rep_->chain, in, CMS_DETACHED | CMS_BINARY);
  BIO_free(in);
  if (!cms) return vekt_set_error("Cannot sign: %s", sslError().c_str());
  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the buffer, which has to be released with OPENSSL_free on
  // every path after success.
  int derLen = i2d_CMS_ContentInfo(cms, &der);
  CMS_ContentInfo_free(cms);
  if (derLen <= 0) return vekt_set_error("Cannot encode the signature: %s", sslError().c_str());
  if (static_cast<size_t>(derLen) > kSignatureBytes) {
    OPENSSL_free(der);
    return vekt_set_error("Signature of %d bytes does not fit its %zu-byte placeholder.",
                          derLen, kSignatureBytes);
  }
  static const char hex[] = "0123456789ABCDEF";
  // Byte i fills the digits at lt + 1 + 2i and lt + 2 + 2i, so 0x30 is written as "30". Digits
  // past derLen keep their placeholder value.
  for (int i = 0; i < derLen; ++i) {
    s[lt + 1 + 2 * static_cast<size_t>(i)] = hex[der[i] >> 4];
    s[lt + 2 + 2 * static_cast<size_t>(i)] = hex[der[i] & 15];
  }
  OPENSSL_free(der);
  return 0;
}

}  // namespace vektpdf
