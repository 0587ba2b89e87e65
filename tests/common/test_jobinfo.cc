// The job-information ring: recording, wrapping, printing and its log line.
#include <stdarg.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quorjobinfo.h"
#include "quorlog.h"
#include "stderrcapture.h"

namespace {

// The heading is printed even when there is no ring, so the line counts expected below are one
// more than the number of records.
const char kHeading[] = "***** Latest job information";

// Splits the printed text at newlines. Element 0 is the heading, so the oldest record is element
// 1; a message that contained a newline would take up more than one element.
std::vector<std::string> printedLines() {
  std::ostringstream out;
  Quorvel::printJobInfo(out);
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The text behind "<time> <WORD> " of a printed record.
std::string recordText(const std::string& line) {
  // The time holds no space, so the first space ends the time and the second ends the word; later
  // spaces stay in the text. "<time> INFO job 1 started" gives "job 1 started", and a line with
  // fewer than two spaces gives an empty string.
  size_t first = line.find(' ');
  size_t second = line.find(' ', first + 1);
  return second == std::string::npos ? std::string() : line.substr(second + 1);
}

// Takes what lies between the first two spaces, so it expects a record line that has both; the
// heading would give a meaningless piece.
std::string recordWord(const std::string& line) {
  size_t first = line.find(' ');
  size_t second = line.find(' ', first + 1);
  return line.substr(first + 1, second - first - 1);
}

class JobInfoTest : public ::testing::Test {
 protected:
  // The ring is not part of the fixture object and would outlive it; size 0 drops the records so
  // that the next test does not see them.
  void TearDown() override { Quorvel::setJobInfoSize(0); }
};

TEST_F(JobInfoTest, WithoutRingOnlyTheHeadingIsPrinted) {
  Quorvel::setJobInfoSize(0);
  Quorvel::logJobInfo(ZELTOLOG_DEBUG, "not kept");
  EXPECT_EQ(printedLines(), std::vector<std::string>{kHeading});
}

TEST_F(JobInfoTest, RecordsAreShownOldestFirstWithTimeAndPriority) {
  Quorvel::setJobInfoSize(32);
  // Taken before the first record, this is the lower bound for its time stamp. Both bounds are
  // widened by two seconds.
  time_t before = time(nullptr);
  Quorvel::logJobInfo(ZELTOLOG_DEBUG, "job %d started", 1);
  Quorvel::logJobInfo(ZELTOLOG_DEBUG, "job %d cached", 1);
  Quorvel::logJobInfo(ZELTOLOG_DEBUG, "job %s", "done");
  std::vector<std::string> lines = printedLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], kHeading);
  EXPECT_EQ(recordText(lines[1]), "job 1 started");
  EXPECT_EQ(recordText(lines[2]), "job 1 cached");
  EXPECT_EQ(recordText(lines[3]), "job done");
  // The time is local time in the form %Y-%m-%dT%H:%M:%S and is the moment of recording.
  struct tm parsed;
  std::memset(&parsed, 0, sizeof parsed);
  // A space in a strptime format also matches no space or several. The length check below
  // therefore matters: 19 characters of time and exactly one space make 20.
  const char* end = strptime(lines[1].c_str(), "%Y-%m-%dT%H:%M:%S ", &parsed);
  ASSERT_NE(end, nullptr) << lines[1];
  EXPECT_EQ(end - lines[1].c_str(), 20);
  // A negative value makes mktime work out whether daylight saving time applies. The zero left by
  // memset would claim standard time and could put the result an hour off.
  parsed.tm_isdst = -1;
  time_t stamped = mktime(&parsed);
  EXPECT_GE(stamped, before - 2);
  EXPECT_LE(stamped, time(nullptr) + 2);
}

TEST_F(JobInfoTest, RingWrapsAfterItsCapacity) {
  Quorvel::setJobInfoSize(32);
  for (int i = 1; i <= 33; ++i) Quorvel::logJobInfo(ZELTOLOG_DEBUG, "message %d", i);
  std::vector<std::string> lines = printedLines();
  ASSERT_EQ(lines.size(), 33u);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(recordText(lines[i + 1]), "message " + std::to_string(i + 2));
  }
  // Wrapping several times keeps the latest 32, still oldest first.
  for (int i = 34; i <= 100; ++i) Quorvel::logJobInfo(ZELTOLOG_DEBUG, "message %d", i);
  lines = printedLines();
  ASSERT_EQ(lines.size(), 33u);
  // After 100 messages the 32 that remain are 69 to 100, as 100 - 32 + 1 = 69.
  EXPECT_EQ(recordText(lines[1]), "message 69");
  EXPECT_EQ(recordText(lines[32]), "message 100");
}

TEST_F(JobInfoTest, PriorityWords) {
  // Only 3 and 4 have words of their own; the lower numbers 0 and 2 print as INFO, just like 5 to
  // 7.
  const struct {
    int priority;
    const char* word;
  } cases[] = {{0, "INFO"}, {2, "INFO"}, {3, "ERROR"}, {4, "WARN"},
               {5, "INFO"}, {6, "INFO"}, {7, "INFO"}};
  Quorvel::setJobInfoSize(32);
  for (const auto& c : cases) Quorvel::logJobInfo(c.priority, "priority %d", c.priority);
  std::vector<std::string> lines = printedLines();
  ASSERT_EQ(lines.size(), 1 + sizeof cases / sizeof cases[0]);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_EQ(recordWord(lines[i + 1]), cases[i].word) << cases[i].priority;
    EXPECT_EQ(recordText(lines[i + 1]), "priority " + std::to_string(cases[i].priority));
  }
}

TEST_F(JobInfoTest, LongMessagesAreStoredWhole) {
  Quorvel::setJobInfoSize(4);
  // The long string comes first so that the number and the "end" behind it show both that nothing
  // was cut off and that the later arguments were still read correctly.
  std::string big(5000, 'q');
  Quorvel::logJobInfo(ZELTOLOG_DEBUG, "<%s|%d|%s>", big.c_str(), 77, "end");
  std::vector<std::string> lines = printedLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(recordText(lines[1]), "<" + big + "|77|end>");
}

TEST_F(JobInfoTest, ResizingDiscardsEveryRecord) {
  Quorvel::setJobInfoSize(32);
  Quorvel::logJobInfo(ZELTOLOG_DEBUG, "old");
  // The new size would have room for the single old record, yet the record goes: a resize does not
  // carry anything over, even when it would fit.
  Quorvel::setJobInfoSize(8);
  EXPECT_EQ(printedLines().size(), 1u);
  Quorvel::logJobInfo(ZELTOLOG_DEBUG, "new");
  std::vector<std::string> lines = printedLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(recordText(lines[1]), "new");
}

TEST_F(JobInfoTest, LogLineFollowsTheFilterWhileTheRingKeepsEverything) {
  Quorvel::setJobInfoSize(32);
  // The log settings are global and the mask is changed below, so a copy is taken here and put
  // back after the capture; otherwise later tests would run with the changed mask.
  zeltolog_service_st saved = Quorvel::log_service_static;
  std::string text;
  {
    QuorTest::StderrCapture capture;
    Quorvel::logJobInfo(ZELTOLOG_DEBUG, "quiet %d", 1);
    Quorvel::logJobInfo(ZELTOLOG_WARN, "loud %d", 2);
    // The first debug message was held back while the warning passed. With this facility in the
    // mask, a message of the same debug priority reaches the log.
    Quorvel::log_service->facility_mask = Quorvel::quorveld;
    Quorvel::logJobInfo(ZELTOLOG_DEBUG, "facility on %d", 3);
    // The text is read while the capture still exists and kept in a variable outside the block for
    // the expectations.
    text = capture.text();
  }
  Quorvel::log_service_static = saved;
  EXPECT_EQ(text.find("quiet 1"), std::string::npos) << text;
  EXPECT_NE(text.find("WARN: loud 2"), std::string::npos) << text;
  EXPECT_NE(text.find("DEBUG: facility on 3"), std::string::npos) << text;
  std::vector<std::string> lines = printedLines();
  // The heading and three records: the ring also holds "quiet 1", which the filter kept out of the
  // log.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(recordText(lines[1]), "quiet 1");
  EXPECT_EQ(recordText(lines[2]), "loud 2");
}

// The attribute lets the compiler check the arguments against the format. It needs this separate
// declaration because GCC does not accept it in this position on a definition.
char* formatVia(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Turns a variadic call into the va_list that formatMessage takes. The returned buffer belongs to
// the caller, who releases it with free; it is null when formatting fails.
char* formatVia(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = Quorvel::formatMessage(format, args);
  va_end(args);
  return text;
}

TEST(FormatMessage, RetriesWithTheSameArgumentsWhenTheTextGrows) {
  // Longer than the first buffer, so the arguments are formatted a second time.
  const size_t sizes[] = {0, 1, 1022, 1023, 1024, 4096, 100000};
  // The fixed parts add 15 characters, so the results run from 15 to 100015. The string and number
  // behind the body would come out wrong if a second pass went on with an argument list that the
  // first had already consumed.
  for (size_t size : sizes) {
    std::string body(size, 'a');
    char* text = formatVia("%d:%s:%s:%d", 123456, body.c_str(), "tail", -9);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "123456:" + body + ":tail:-9") << size;
    std::free(text);
  }
}

TEST(FormatMessage, TextThatCannotBeFormattedGivesNull) {
  // In the C locale a wide character beyond ASCII has no multibyte form: the formatter
  // fails outright, and more room would never help.
  const wchar_t wide[] = {0x263a, 0};
  // Relies on the program still being in the C locale, in which every C++ program starts until
  // setlocale is called.
  EXPECT_EQ(formatVia("%ls", wide), nullptr);
}

TEST_F(JobInfoTest, UnformattableMessageLeavesAnEmptySlot) {
  Quorvel::setJobInfoSize(32);
  const wchar_t wide[] = {0x263a, 0};
  Quorvel::logJobInfo(ZELTOLOG_DEBUG, "before");
  Quorvel::logJobInfo(ZELTOLOG_DEBUG, "%ls", wide);
  Quorvel::logJobInfo(ZELTOLOG_DEBUG, "after");
  std::vector<std::string> lines = printedLines();
  // The message that failed prints no line at all, not even a blank one, so only the heading and
  // its two neighbours appear.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(recordText(lines[1]), "before");
  EXPECT_EQ(recordText(lines[2]), "after");
}

TEST_F(JobInfoTest, ConcurrentWritersAndReaders) {
  Quorvel::setJobInfoSize(32);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop variable changes, and then ends,
    // while the threads are still running.
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) Quorvel::logJobInfo(ZELTOLOG_DEBUG, "thread %d item %d", t, i);
    });
  }
  threads.emplace_back([] {
    // The lines are thrown away: this thread only makes printing overlap with recording, and the
    // checks wait until all threads have ended.
    for (int i = 0; i < 20; ++i) printedLines();
  });
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> lines = printedLines();
  // The writers record 800 messages, far more than 32, so the ring must be full. How the threads
  // interleave is not fixed, which is why only the common start of each record is compared.
  ASSERT_EQ(lines.size(), 33u);
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(recordText(lines[i]).compare(0, 7, "thread "), 0) << lines[i];
  }
}

}  // namespace
