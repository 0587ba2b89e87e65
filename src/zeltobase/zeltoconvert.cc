// Numeric conversion by string streams under the converter's locale.  A text counts only
// when one extraction consumes all of it, so "12 " and "12abc" are refused.
#include "zeltoconvert.h"

#include <sstream>

#include "zeltoexception.h"

namespace Zelto {

namespace {

template <typename T>
std::string format(const std::locale& locale, T value) {
  std::ostringstream out;
  out.imbue(locale);
  out << value;
  return out.str();
}

// True when one extraction of a T from `text` succeeds and consumes the whole text.
template <typename T>
bool parse(const std::locale& locale, const std::string& text, T* value) {
  std::istringstream in(text);
  in.imbue(locale);
  in >> *value;
  return in.rdstate() == std::ios_base::eofbit;
}

}  // namespace

NumericConverter::NumericConverter() : locale_() {}

NumericConverter::NumericConverter(const std::locale& locale) : locale_(locale) {}

NumericConverter::~NumericConverter() = default;

void NumericConverter::imbue(const std::locale& locale) { locale_ = locale; }

std::string NumericConverter::toString(bool value) const { return value ? "true" : "false"; }

std::string NumericConverter::toString(int value) const { return format(locale_, value); }

std::string NumericConverter::toString(unsigned int value) const {
  return format(locale_, value);
}

std::string NumericConverter::toString(double value) const { return format(locale_, value); }

bool NumericConverter::toBool(const std::string& text) const {
  if (text == "0" || text == "false" || text == "no") return false;
  if (text == "1" || text == "true" || text == "yes") return true;
  throw Exception(facStdCxx, 3, "value <%s> is not a boolean value.", text.c_str());
}

int NumericConverter::toInt(const std::string& text) const {
  int value = 0;
  if (!parse(locale_, text, &value)) {
    throw Exception(facStdCxx, 3, "value <%s> is not an integer.", text.c_str());
  }
  return value;
}

unsigned int NumericConverter::toUInt(const std::string& text) const {
  // Stream extraction takes "-5" as the unsigned 4294967291; a negative text is no
  // unsigned number.
  const std::ctype<char>& ct = std::use_facet<std::ctype<char>>(locale_);
  std::string::size_type i = 0;
  while (i < text.size() && ct.is(std::ctype_base::space, text[i])) ++i;
  unsigned int value = 0;
  if ((i < text.size() && text[i] == '-') || !parse(locale_, text, &value)) {
    throw Exception(facStdCxx, 3, "value <%s> is not an unsigend integer.", text.c_str());
  }
  return value;
}

double NumericConverter::toDouble(const std::string& text) const {
  double value = 0;
  if (!parse(locale_, text, &value)) {
    throw Exception(facStdCxx, 3, "value <%s> is not a floating point number.", text.c_str());
  }
  return value;
}

}  // namespace Zelto
