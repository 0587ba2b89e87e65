// Exceptions of the base library: message building, system texts, copies, the
// interrupt test and logging through the base service.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "base_test_util.h"
#include "zeltoexception.h"

using Zelto::CException;
using Zelto::Exception;

namespace {

TEST(Exception, FormatsItsMessageAndKeepsItsFields) {
  Exception e(Zelto::facThread, 3, "value %d of %s", 42, "x");
  EXPECT_STREQ("value 42 of x", e.what());
  EXPECT_EQ(Zelto::log_service, e.getService());
  EXPECT_EQ(4, e.getFacility());
  EXPECT_EQ(3, e.getPriority());
}

TEST(Exception, WithoutMessageSaysSo) {
  // This constructor sets the service, facility and priority but no message, and what() must then
  // return a fixed text instead of null.
  Exception e(Zelto::log_service, 2, 5);
  EXPECT_STREQ("(null message; out of memory)", e.what());
  // The first append replaces the fixed text and does not extend it.
  e.appendMessage("now %s", "some");
  EXPECT_STREQ("now some", e.what());
}

TEST(Exception, AppendsKeepEarlierText) {
  // Lengths around the 512-character threshold and texts longer than the free room,
  // which force a retry with a larger block.
  struct Case {
    size_t first;
    size_t second;
  };
  // The appended part is six characters longer than the second number because of "|7|end". For 513
  // and 1100 the result has 513 + 1100 + 6 = 1619 characters.
  const Case cases[] = {{0, 10},    {10, 20},  {511, 600}, {512, 600},
                        {513, 1100}, {1000, 5000}, {4000, 1}, {512, 511}};
  for (const Case& c : cases) {
    std::string a(c.first, 'a');
    std::string b(c.second, 'b');
    Exception e(Zelto::log_service, 1, 3);
    // With a first length of 0 this append is left out, so the next one starts from an exception
    // that has no message at all.
    if (c.first) e.appendMessage("%s", a.c_str());
    e.appendMessage("%s|%d|%s", b.c_str(), 7, "end");
    EXPECT_EQ(a + b + "|7|end", std::string(e.what())) << c.first << "+" << c.second;
  }
}

TEST(Exception, RetriedFormattingUsesFreshArguments) {
  // The first attempt cannot hold the text, so the argument list is walked twice; both
  // walks must see the same values.
  std::string big(3000, 'q');
  // The arguments behind the long string differ in type and size, so a second walk that went on
  // from a used-up list would show in the text.
  Exception e(Zelto::facStdCxx, 3, "%s %d %s %ld %c", big.c_str(), -17, "mid", 123456789L, 'Z');
  EXPECT_EQ(big + " -17 mid 123456789 Z", std::string(e.what()));
}

TEST(Exception, UnformattableTextStopsWithoutGrowing) {
  // A code point outside Unicode cannot be converted: the formatter fails outright.
  const wchar_t bad[] = {static_cast<wchar_t>(0x7ffffff0), 0};
  Exception e(Zelto::facStdCxx, 3, "prefix");
  e.appendMessage("%ls", bad);
  // A failed append has to leave the earlier text and its end mark alone, so that the next append
  // continues directly behind "prefix".
  EXPECT_STREQ("prefix", e.what());
  e.appendMessage("-%d", 1);
  EXPECT_STREQ("prefix-1", e.what());

  Exception fresh(Zelto::facStdCxx, 3, "%ls", bad);
  // A failed format in the constructor leaves an empty message, which differs from having no
  // message: the fixed text does not appear.
  EXPECT_STREQ("", fresh.what());
}

TEST(Exception, CopiesOwnTheirMessage) {
  Exception a(1, 3, "first");
  Exception b(a);
  // The original is changed after the copy was made, so a shared buffer would show in b.
  a.appendMessage(" more");
  EXPECT_STREQ("first", b.what());
  EXPECT_STREQ("first more", a.what());

  // The target starts with another facility and priority and without a message, so the assignment
  // has to replace all of them.
  Exception c(Zelto::log_service, 8, 7);
  c = a;
  EXPECT_STREQ("first more", c.what());
  EXPECT_EQ(1, c.getFacility());
  EXPECT_EQ(3, c.getPriority());
  // Assigning through a reference makes source and target the same object. Releasing the old text
  // before copying it would lose the message here.
  Exception& self = c;
  c = self;
  EXPECT_STREQ("first more", c.what());

  Exception none(Zelto::log_service, 1, 3);
  // Assigning from an exception without a message must drop the old text and not keep "first
  // more".
  c = none;
  EXPECT_STREQ("(null message; out of memory)", c.what());
}

TEST(Exception, WrapsStdException) {
  // A wrapped standard exception becomes an error, priority 3, of facility 1, so it passes the
  // service's level of 6 when it is logged.
  Exception e(std::runtime_error("boom"));
  EXPECT_STREQ("Caught std::exception: boom.", e.what());
  EXPECT_EQ(1, e.getFacility());
  EXPECT_EQ(3, e.getPriority());
  std::string out = basetest::captureLog([&] { e.log(); });
  EXPECT_NE(std::string::npos, out.find("ERROR: Caught std::exception: boom.\n")) << out;

  out = basetest::captureLog([] { Exception::log(std::logic_error("bad logic")); });
  EXPECT_NE(std::string::npos, out.find("ERROR: Caught std::exception: bad logic.\n")) << out;
}

TEST(Exception, LogGoesThroughTheServiceFilter) {
  Exception debug(Zelto::facThread, 7, "quiet %d", 1);
  // Priority 7 lies above the level of 6 and the mask is 0, so nothing is written.
  EXPECT_EQ("", basetest::captureLog([&] { debug.log(); }));

  Zelto::log_service_static.facility_mask = Zelto::facThread;
  std::string out = basetest::captureLog([&] { debug.log(); });
  // The mask belongs to the shared service and is cleared before the checks, so that later tests
  // start from the default filter.
  Zelto::log_service_static.facility_mask = 0;
  EXPECT_NE(std::string::npos, out.find("DEBUG: quiet 1\n")) << out;

  Exception warn(Zelto::facThread, 4, "loud");
  // Priority 4 is within the level of 6, so this one needs no facility bit.
  out = basetest::captureLog([&] { warn.log(); });
  EXPECT_NE(std::string::npos, out.find("WARN: loud\n")) << out;

  Exception none(Zelto::log_service, 1, 3);
  out = basetest::captureLog([&] { none.log(); });
  EXPECT_NE(std::string::npos, out.find("ERROR: (null message; out of memory)\n")) << out;
}

TEST(CException, AppendsTheSystemText) {
  CException e(Zelto::facLibc, 3, ENOENT, "Cannot open file %s", "/nowhere");
  EXPECT_STREQ(strerror(ENOENT), e.getStrError());
  EXPECT_EQ(std::string("Cannot open file /nowhere: ") + strerror(ENOENT) + ".", e.what());
  EXPECT_EQ(static_cast<unsigned>(ENOENT), e.getErrno());
  EXPECT_FALSE(e.isInterrupt());

  // The new text goes behind the full stop of the old message, and the system text is then added a
  // second time.
  e.appendCMessage(" again");
  EXPECT_EQ(std::string("Cannot open file /nowhere: ") + strerror(ENOENT) + ". again: " +
                strerror(ENOENT) + ".",
            e.what());
}

TEST(CException, TakesErrnoWhenNoNumberIsGiven) {
  // The constructor reads errno itself, so nothing that could change it may stand between this
  // line and the next.
  errno = EACCES;
  CException e(Zelto::facLibc, 3, "step %d", 2);
  EXPECT_EQ(static_cast<unsigned>(EACCES), e.getErrno());
  EXPECT_EQ(std::string("step 2: ") + strerror(EACCES) + ".", e.what());

  errno = EPIPE;
  // Without a message the number is still taken from errno, but no system text is looked up and
  // none shows in what().
  CException bare(Zelto::log_service, 2, 3);
  EXPECT_EQ(static_cast<unsigned>(EPIPE), bare.getErrno());
  EXPECT_EQ(nullptr, bare.getStrError());
  EXPECT_STREQ("(null message; out of memory)", bare.what());
}

TEST(CException, NumberWithoutSystemTextKeepsNullText) {
  // The system has no text for 10004: the getter returns null, while the message falls back to
  // naming the number.
  CException e(Zelto::facThread, 3, Zelto::errInterrupt, "Thread::msleep has been interrupted");
  EXPECT_EQ(nullptr, e.getStrError());
  EXPECT_STREQ("Thread::msleep has been interrupted: Unknown error 10004.", e.what());
}

TEST(CException, InterruptIsTheLow16BitsOf10004) {
  struct Case {
    int error;
    bool interrupt;
    unsigned errnoValue;
  };
  // 10004 + 65536 is 75540, whose low 16 bits are 10004 again, and getErrno() returns just those
  // bits. EINTR is a plain system error and does not count as an interrupt.
  const Case cases[] = {{10004, true, 10004},
                        {10004 + 65536, true, 10004},
                        {10004 + 5 * 65536, true, 10004},
                        {10003, false, 10003},
                        {0, false, 0},
                        {EINTR, false, static_cast<unsigned>(EINTR)}};
  for (const Case& c : cases) {
    CException e(Zelto::log_service, 4, 3, c.error);
    EXPECT_EQ(c.interrupt, e.isInterrupt()) << c.error;
    EXPECT_EQ(c.errnoValue, e.getErrno()) << c.error;
  }
}

TEST(CException, CopiesOwnMessageAndText) {
  // The source lives on the heap so that it can be deleted before the checks; a copy that still
  // pointed into it would then read freed memory.
  CException* a = new CException(Zelto::facLibc, 3, ENOENT, "gone");
  CException b(*a);
  CException c(Zelto::log_service, 1, 1, 0);
  c = *a;
  std::string expected = std::string("gone: ") + strerror(ENOENT) + ".";
  delete a;
  EXPECT_EQ(expected, b.what());
  EXPECT_STREQ(strerror(ENOENT), b.getStrError());
  EXPECT_EQ(expected, c.what());
  EXPECT_STREQ(strerror(ENOENT), c.getStrError());
  EXPECT_EQ(static_cast<unsigned>(ENOENT), c.getErrno());
  EXPECT_EQ(2, c.getFacility());
}

TEST(CException, CaughtAsExceptionStillLogsItsText) {
  try {
    // The handler knows only the base type. The log line is still complete because the system text
    // is already part of the message.
    throw CException(Zelto::facLibc, 3, EPIPE, "Write to file handle failed");
  } catch (const Exception& e) {
    std::string out = basetest::captureLog([&] { e.log(); });
    EXPECT_NE(std::string::npos,
              out.find(std::string("ERROR: Write to file handle failed: ") + strerror(EPIPE) + ".\n"))
        << out;
  }
}

TEST(BaseLog, ServiceRecordAndFacilities) {
  EXPECT_STREQ("zeltobase", Zelto::log_service->name);
  EXPECT_EQ(&Zelto::log_service_static, Zelto::log_service);
  // Level 6 and an empty mask are the starting point that the filter tests rely on, so a test that
  // changes either has to restore it.
  EXPECT_EQ(6, Zelto::log_service->level);
  EXPECT_EQ(0u, Zelto::log_service->facility_mask);
  // Each facility has a bit of its own, so several can be combined in one mask.
  const std::vector<std::pair<std::string, uint32_t>> expected = {
      {"zeltostdc++", 1}, {"zeltolibc", 2}, {"zeltothread", 4}, {"zeltocache", 8}, {"zeltoapp", 16}};
  size_t i = 0;
  // The table ends with a record whose name is null. The check inside the loop stops a longer
  // table from indexing past the expected list, and the count after it catches a shorter one.
  for (const zeltolog_facility_st* f = Zelto::log_facilities; f->name; ++f, ++i) {
    ASSERT_LT(i, expected.size());
    EXPECT_EQ(expected[i].first, f->name);
    EXPECT_EQ(expected[i].second, f->bit);
  }
  EXPECT_EQ(expected.size(), i);
}

TEST(BaseLog, FunctionsFilterByLevelAndMask) {
  std::string out = basetest::captureLog([] {
    Zelto::zeltolog(Zelto::facLibc, 6, "info %d", 1);
    Zelto::zeltolog(Zelto::facLibc, 7, "debug %d", 2);
  });
  EXPECT_NE(std::string::npos, out.find("INFO: info 1\n")) << out;
  EXPECT_EQ(std::string::npos, out.find("debug 2")) << out;
}

TEST(BaseLog, ParseArgHookRaisesTheBaseLevel) {
  // The arguments are writable arrays because argv holds pointers to non-const characters.
  char prog[] = "prog", v[] = "-v", list[] = "zeltobase,zeltosock";
  char* argv[] = {prog, v, list, nullptr};
  int argc = 3;
  Zelto::zeltolog_parse_arg(&argc, argv);
  EXPECT_EQ(7, Zelto::log_service->level);
  // The hook takes its own name out of the list and leaves "zeltosock" for another library, so the
  // option and its argument stay and the count is still 3.
  EXPECT_EQ(3, argc);
  EXPECT_STREQ("zeltosock", argv[2]);
  // The raised level would let debug lines through in later tests, so the default is put back.
  Zelto::log_service_static.level = 6;
}

}  // namespace
