// Tests of the numeric converter: whole-text parsing, the boolean words, the locale it
// formats and parses by, and the error texts.
#include <gtest/gtest.h>

#include <cmath>
#include <locale>
#include <string>

#include "base_test_util.h"
#include "zeltoconvert.h"
#include "zeltoexception.h"

namespace {

using Zelto::NumericConverter;

// The message of the Zelto::Exception that `fn` throws: an error (priority 3) of the
// zeltostdc++ facility of the base library's own service.
template <typename Fn>
std::string errorOf(Fn fn) {
  return basetest::stdCxxErrorOf(fn, Zelto::log_service);
}

// Groups digits by three with a comma, so the tests can see which locale is used.
struct Grouping : std::numpunct<char> {
  char do_thousands_sep() const override { return ','; }
  char do_decimal_point() const override { return '.'; }
  // Each character of the grouping string is a number and not a digit, and the last one repeats.
  // "\3" therefore turns 1234567 into 1,234,567, while "3" would ask for groups of 51.
  std::string do_grouping() const override { return "\3"; }
};

// The locale takes ownership of the facet and deletes it with the last locale that uses it, so
// nothing here may delete it.
std::locale groupingLocale() { return std::locale(std::locale::classic(), new Grouping); }

TEST(NumericConverter, IntegersAcceptWholeNumbersOnly) {
  NumericConverter c(std::locale::classic());
  // Leading blanks are skipped but trailing ones are refused. The smallest int is written as
  // -2147483647 - 1 because the literal 2147483648 does not fit an int.
  struct Case {
    const char* text;
    bool ok;
    int value;
  } cases[] = {
      {"42", true, 42},       {"  42", true, 42},     {"\t-17", true, -17},  {"+8", true, 8},
      {"2147483647", true, 2147483647},               {"-2147483648", true, -2147483647 - 1},
      {"42 ", false, 0},      {"42x", false, 0},      {"", false, 0},        {"  ", false, 0},
      {"1e3", false, 0},      {"4.5", false, 0},      {"2147483648", false, 0},
      {"abc", false, 0},      {"0x10", false, 0},
  };
  for (const Case& k : cases) {
    if (k.ok) {
      EXPECT_EQ(c.toInt(k.text), k.value) << k.text;
    } else {
      EXPECT_EQ(errorOf([&] { c.toInt(k.text); }),
                std::string("value <") + k.text + "> is not an integer.");
    }
  }
}

TEST(NumericConverter, UnsignedRefusesAMinusSign) {
  NumericConverter c(std::locale::classic());
  // This is the largest 32-bit value; 4294967296, one more, is among the refused texts below.
  EXPECT_EQ(c.toUInt("4294967295"), 4294967295u);
  EXPECT_EQ(c.toUInt(" 7"), 7u);
  EXPECT_EQ(c.toUInt("0"), 0u);
  // Standard streams accept a minus sign for unsigned types and wrap the value, so "-5" would
  // become 4294967291. The sign itself is refused, which is why "-0" fails too.
  for (const char* bad : {"-5", " -5", "-0", "4294967296", "1e2", "5 ", "", "x"}) {
    EXPECT_EQ(errorOf([&] { c.toUInt(bad); }),
              std::string("value <") + bad + "> is not an unsigend integer.");
  }
}

TEST(NumericConverter, DoublesTakeExponents) {
  NumericConverter c(std::locale::classic());
  EXPECT_DOUBLE_EQ(c.toDouble("1e3"), 1000.0);
  EXPECT_DOUBLE_EQ(c.toDouble(" -2.5"), -2.5);
  EXPECT_DOUBLE_EQ(c.toDouble("0.125E-1"), 0.0125);
  EXPECT_DOUBLE_EQ(c.toDouble("3"), 3.0);
  // "1e" has an exponent without digits, and "2,5" stops at the comma because the classic locale
  // uses a point.
  for (const char* bad : {"2.5 ", "2,5", "", "1e", "pi", "1e3x"}) {
    EXPECT_EQ(errorOf([&] { c.toDouble(bad); }),
              std::string("value <") + bad + "> is not a floating point number.");
  }
}

TEST(NumericConverter, BooleanWordsAreExact) {
  NumericConverter c;
  for (const char* t : {"1", "true", "yes"}) EXPECT_TRUE(c.toBool(t)) << t;
  for (const char* f : {"0", "false", "no"}) EXPECT_FALSE(c.toBool(f)) << f;
  // Boolean words are compared as they are: " 1" is refused here although the numeric conversions
  // skip leading blanks.
  for (const char* bad : {"True", "YES", "No", "on", "", " 1", "1 "}) {
    EXPECT_EQ(errorOf([&] { c.toBool(bad); }),
              std::string("value <") + bad + "> is not a boolean value.");
  }
}

TEST(NumericConverter, FormatsInTheDefaultStreamFormat) {
  NumericConverter c(std::locale::classic());
  EXPECT_EQ(c.toString(true), "true");
  EXPECT_EQ(c.toString(false), "false");
  EXPECT_EQ(c.toString(-12), "-12");
  EXPECT_EQ(c.toString(4294967295u), "4294967295");
  EXPECT_EQ(c.toString(3.14159265), "3.14159");
  // The default precision is six significant digits. The exponent of 1234567 is 6, which is no
  // longer below that precision, so the scientific form is used.
  EXPECT_EQ(c.toString(1234567.0), "1.23457e+06");
  EXPECT_EQ(c.toString(0.5), "0.5");
  EXPECT_EQ(c.toString(100.0), "100");
}

TEST(NumericConverter, UsesItsLocale) {
  NumericConverter c(groupingLocale());
  EXPECT_EQ(c.toString(1234567), "1,234,567");
  EXPECT_EQ(c.toInt("1,234,567"), 1234567);
  // The new locale has to count for both directions: the comma disappears from the output and is
  // refused in the input.
  c.imbue(std::locale::classic());
  EXPECT_EQ(c.toString(1234567), "1234567");
  EXPECT_EQ(errorOf([&] { c.toInt("1,234,567"); }), "value <1,234,567> is not an integer.");

  // the default constructor copies the global locale of the moment
  std::locale old = std::locale::global(groupingLocale());
  NumericConverter g;
  // The global locale is restored before g formats anything, so the comma below can come only from
  // the copy g took when it was constructed.
  std::locale::global(old);
  EXPECT_EQ(g.toString(10000u), "10,000");
  // The copy must take over the locale of g; picking up the global one again would give "10000".
  NumericConverter copy(g);
  EXPECT_EQ(copy.toString(10000u), "10,000");
}

}  // namespace
