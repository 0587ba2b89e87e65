// Encoding conversion and PDF date texts.
#include "vektpdf/pdf_text.h"

#include <strings.h>
#include <time.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "vekt.h"
#include "vektpdf/text_outline.h"

namespace vektpdf {

// Converts client text to UTF-8 and produces PDF date strings, either from a client's date text or
// from the local clock. The two functions that take client input return false with the error text
// set when they reject it, and write their output only on success. A null value counts as empty
// text.
bool textToUtf8(const char* value, const char* encoding, std::string* utf8) {
  if (!value) value = "";
  std::string in(value);
  if (!encoding || !strcasecmp(encoding, "UTF-8") || !strcasecmp(encoding, "UTF8")) {
    // Text is accepted only if the sanitizer leaves it unchanged.
    if (sanitizeUtf8(in, in.size()) != in) {
      vekt_set_error("Text is not valid UTF-8.");
      return false;
    }
    *utf8 = in;
    return true;
  }
  if (!strcasecmp(encoding, "ISO-8859-1") || !strcasecmp(encoding, "latin1") ||
      !strcasecmp(encoding, "ISO8859-1")) {
    utf8->clear();
    // Latin-1 byte values equal their code points, so each one from 0x80 up becomes two bytes:
    // 0xE9 gives 0xC3 0xA9.
    for (unsigned char c : in) {
      if (c < 0x80) {
        *utf8 += static_cast<char>(c);
      } else {
        *utf8 += static_cast<char>(0xC0 | (c >> 6));
        *utf8 += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return true;
  }
  vekt_set_error("Unsupported text encoding %s.", encoding);
  return false;
}

bool pdfDateFromText(const std::string& text, std::string* pdfDate) {
  size_t i = 0;
  if (text.compare(0, 2, "D:") == 0) i = 2;
  size_t digitsStart = i;
  while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) ++i;
  size_t nDigits = i - digitsStart;
  // Four digits are a year alone, fourteen reach the seconds; an odd count would split a two-digit
  // field.
  if (nDigits < 4 || nDigits > 14 || nDigits % 2 != 0) {
    vekt_set_error("Invalid date text.");
    return false;
  }
  std::string out = "D:" + text.substr(digitsStart, nDigits);
  if (i == text.size()) {
    *pdfDate = out;
    return true;
  }
  char sign = text[i++];
  if (sign == 'Z' && i == text.size()) {
    *pdfDate = out + "Z";
    return true;
  }
  if (sign != '+' && sign != '-') {
    vekt_set_error("Invalid date text.");
    return false;
  }
  // The offset: two digits of hours, then two of minutes, each optionally followed by an
  // apostrophe as PDF writes them.
  std::string hh, mm;
  // Advances i past the digits and an apostrophe, so a second call continues at the minutes.
  auto twoDigits = [&](std::string* d) {
    if (i + 2 > text.size() || !isdigit(static_cast<unsigned char>(text[i])) ||
        !isdigit(static_cast<unsigned char>(text[i + 1])))
      return false;
    *d = text.substr(i, 2);
    i += 2;
    if (i < text.size() && text[i] == '\'') ++i;
    return true;
  };
  // Minutes are read only if text remains, and nothing may follow them. Both "+0530" and "+05'30'"
  // give "+05'30'"; "+2400" fails on its hours.
  if (!twoDigits(&hh) || (i < text.size() && !twoDigits(&mm)) || i != text.size() ||
      atoi(hh.c_str()) > 23 || (!mm.empty() && atoi(mm.c_str()) > 59)) {
    vekt_set_error("Invalid date text.");
    return false;
  }
  // An offset of hours alone, "+05", becomes "+05'00'".
  if (mm.empty()) mm = "00";
  *pdfDate = out + sign + hh + "'" + mm + "'";
  return true;
}

std::string pdfDateNow() {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char buf[64];
  // The offset is in seconds. For -12600 it becomes -210 minutes; the sign is taken off first, so
  // the division yields 03 and 30 and the text ends in "-03'30'".
  long off = tm.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  snprintf(buf, sizeof buf, "D:%04d%02d%02d%02d%02d%02d%c%02ld'%02ld'", tm.tm_year + 1900,
           tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 60,
           off % 60);
  return buf;
}

}  // namespace vektpdf
