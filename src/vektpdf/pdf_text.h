// Texts that go into PDF objects: client text in a named encoding, and the date texts of
// document information.
#ifndef VEKTPDF_PDF_TEXT_H
#define VEKTPDF_PDF_TEXT_H

#include <string>

namespace vektpdf {

// Converts value in encoding ("UTF-8" or "ISO-8859-1"/"latin1", any case; NULL means
// UTF-8) to UTF-8. Fails (false, error text set) for other encodings and for invalid
// UTF-8.
bool textToUtf8(const char* value, const char* encoding, std::string* utf8);

// Turns a date text "YYYY[MM[DD[HH[mm[SS]]]]]" followed by nothing, "Z", or a sign with
// "HHMM" (also "HH'mm'"), optionally prefixed by "D:", into a PDF date string
// "D:YYYYMMDDHHmmSS+HH'mm'" (or "Z"). False (error text set) when it is not such a
// text.
bool pdfDateFromText(const std::string& text, std::string* pdfDate);

// The current local time as a PDF date string.
std::string pdfDateNow();

}  // namespace vektpdf

#endif  // VEKTPDF_PDF_TEXT_H
