// Tests of the character-set converter: round trips longer than one conversion pass,
// invalid input, unknown sets, shared handles and stateful encodings.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testerrors.h"
#include "zeltocharset.h"
#include "zeltoexception.h"

namespace {

using QuorTest::errorOf;
using Zelto::CharSetConverter;

// 10,000 Latin-1 characters, a third of them umlauts (two bytes each in UTF-8).
std::string latin1Text() {
  std::string s;
  const char pattern[] = {'a', '\xe4', 'o', '\xf6', 'u', '\xfc', ' ', '\xdf', 'x'};
  for (int i = 0; i < 10000; ++i) s += pattern[i % sizeof pattern];
  return s;
}

TEST(CharSet, EmptyStringStaysEmpty) {
  CharSetConverter c("UTF-8", "ISO-8859-1");
  EXPECT_EQ(c.convert(""), "");
}

TEST(CharSet, Latin1Utf8RoundTripOverSeveralPasses) {
  CharSetConverter toUtf8("UTF-8", "ISO-8859-1");
  CharSetConverter toLatin1("ISO-8859-1", "UTF-8");
  std::string latin1 = latin1Text();
  std::string utf8 = toUtf8.convert(latin1);
  EXPECT_GT(utf8.size(), 3 * 4096u - 4096u + 1);  // needs three passes of 4096 bytes
  EXPECT_GE(utf8.size(), 12000u);
  EXPECT_EQ(utf8.substr(0, 4), "a\xc3\xa4o");
  EXPECT_EQ(toLatin1.convert(utf8), latin1);
  EXPECT_EQ(toUtf8.convert("\xe4"), "\xc3\xa4");  // the converter is reusable
}

TEST(CharSet, InvalidInputFailsAndLeavesTheConverterUsable) {
  CharSetConverter c("ISO-8859-1", "UTF-8");
  struct Case { const char* name; std::string input; } cases[] = {
      {"invalid sequence", std::string("ab\xff\xfe", 4)},
      {"incomplete at end", std::string("ab\xc3", 3)},
      {"not representable", "\xe2\x82\xac"},  // the euro sign has no Latin-1 byte
  };
  for (const Case& k : cases) {
    std::string message = errorOf([&] { c.convert(k.input); });
    EXPECT_EQ(message.rfind("Cannot convert charset", 0), 0u) << k.name << ": " << message;
  }
  EXPECT_EQ(c.convert("ok \xc3\xa4"), "ok \xe4");
}

TEST(CharSet, UnknownCharsetNamesSourceFirst) {
  std::string message = errorOf([] { CharSetConverter c("NO-SUCH-SET", "ISO-8859-1"); });
  EXPECT_EQ(message.rfind("Cannot open charset convertor from ISO-8859-1 to NO-SUCH-SET", 0), 0u)
      << message;
  message = errorOf([] { CharSetConverter c("UTF-8", "BOGUS-1"); });
  EXPECT_EQ(message.rfind("Cannot open charset convertor from BOGUS-1 to UTF-8", 0), 0u) << message;
}

TEST(CharSet, CopiesShareTheHandle) {
  std::string expected = "\xc3\xa4";
  CharSetConverter* first = new CharSetConverter("UTF-8", "ISO-8859-1");
  CharSetConverter second(*first);
  CharSetConverter third("UTF-16LE", "UTF-8");
  third = second;
  delete first;
  EXPECT_EQ(second.convert("\xe4"), expected);
  EXPECT_EQ(third.convert("\xe4"), expected);
  // Self-assignment, through a reference so that the compiler takes it as meant.
  const CharSetConverter& same = third;
  third = same;
  EXPECT_EQ(third.convert("\xe4"), expected);
}

TEST(CharSet, CopiesInManyThreads) {
  CharSetConverter original("UTF-8", "ISO-8859-1");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&original] {
      for (int i = 0; i < 200; ++i) {
        CharSetConverter own("ISO-8859-1", "UTF-8");
        CharSetConverter copy(own);
        EXPECT_EQ(copy.convert("\xc3\xa4"), "\xe4");
        CharSetConverter shared(original);  // counted under the common mutex
        (void)shared;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(original.convert("\xe4"), "\xc3\xa4");
}

// A stateful encoding: every call starts in the initial state and ends with the shift
// back, so each result stands on its own, even after a failed call.
TEST(CharSet, StatefulOutputIsCompletePerCall) {
  CharSetConverter c("ISO-2022-JP", "UTF-8");
  std::string kana = "\xe3\x81\x82";  // HIRAGANA LETTER A
  std::string once = c.convert(kana);
  EXPECT_EQ(once, "\x1b$B$\"\x1b(B");
  EXPECT_EQ(c.convert(kana), once);
  EXPECT_NE(errorOf([&] { c.convert(kana + "\xff"); }), "<no error>");
  EXPECT_EQ(c.convert("a"), "a");
}

}  // namespace
