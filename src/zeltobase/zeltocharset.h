// Whole-string conversion between character sets through the C library's iconv.  Copies
// of a converter share one conversion handle, closed when the last copy goes.
#ifndef ZELTOBASE_ZELTOCHARSET_H
#define ZELTOBASE_ZELTOCHARSET_H

#include <string>

#include "zeltobaseexport.h"
#include "zeltomutex.h"

namespace Zelto {

class CharSetConverterPrivate;

// Guards the user counts of every converter's shared handle.
extern ZELTOBASE_EXPORT Mutex ref_mutex;

// A converter from one character set to another.  Copies may live in different threads,
// but copies sharing one handle must not convert at the same time.
class ZELTOBASE_EXPORT CharSetConverter {
 public:
  // Opens a conversion from `from` to `to`.  Throws CException (facility 1, priority 3)
  // "Cannot open charset convertor from %s to %s" (source set first) when iconv knows
  // either set not.
  CharSetConverter(const char* to, const char* from);
  // Shares the other's handle.
  CharSetConverter(const CharSetConverter& other);
  CharSetConverter& operator=(const CharSetConverter& other);
  // Closes the handle when this was its last user.
  ~CharSetConverter();

  // The whole of `input` converted.  Every call starts from the initial shift state and
  // ends with the output's closing shift sequence.  Throws CException (facility 1,
  // priority 3) "Cannot convert charset" for an invalid or incomplete input sequence (the
  // converter stays usable), "Trying to convert charset on uninitialized converter."
  // for a converter without a handle.
  std::string convert(const std::string& input) const;

 private:
  void release();

  CharSetConverterPrivate* d_;
};

}  // namespace Zelto

#endif  // ZELTOBASE_ZELTOCHARSET_H
