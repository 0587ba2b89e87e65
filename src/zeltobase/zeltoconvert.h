// Conversion between text and the numeric types of the configuration getters, under a
// fixed locale, refusing any text that is not entirely a number of the requested kind.
#ifndef ZELTOBASE_ZELTOCONVERT_H
#define ZELTOBASE_ZELTOCONVERT_H

#include <locale>
#include <string>

#include "zeltobaseexport.h"

namespace Zelto {

// Formats and parses by one locale.  Copyable.  The conversions are const and may run
// from several threads at once; imbue may not run concurrently with them.
class ZELTOBASE_EXPORT NumericConverter {
 public:
  // A copy of the process's global locale at construction.
  NumericConverter();
  explicit NumericConverter(const std::locale& locale);
  ~NumericConverter();

  // Replaces the locale of later conversions.
  void imbue(const std::locale& locale);

  // "true" or "false".
  std::string toString(bool value) const;
  // The value as a string stream with the locale writes it in its default format
  // (doubles: general notation, 6 significant digits).
  std::string toString(int value) const;
  std::string toString(unsigned int value) const;
  std::string toString(double value) const;

  // "0", "false", "no" give false; "1", "true", "yes" give true (exact case).  Anything
  // else throws Zelto::Exception (facility 1, priority 3).
  bool toBool(const std::string& text) const;
  // The whole text (leading white space allowed) as one number of the type; anything
  // else, overflow included, throws Zelto::Exception (facility 1, priority 3).  toUInt
  // also refuses a minus sign.
  int toInt(const std::string& text) const;
  unsigned int toUInt(const std::string& text) const;
  double toDouble(const std::string& text) const;

 private:
  std::locale locale_;
};

}  // namespace Zelto

#endif  // ZELTOBASE_ZELTOCONVERT_H
