// Parts of the office supervisor called directly: the command line, the accept
// argument, the status text, and how the office's output is cut into records.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "officesupervisor.h"
#include "quorjobinfo.h"
#include "quorooo.h"
#include "zeltoexception.h"
#include "zeltofile.h"

namespace {

// The texts of the job-information records, oldest first, without time and level.
std::vector<std::string> records() {
  // Goes through the printed report, one record per line. Splitting at line feeds only leaves a
  // carriage return inside a record visible to the tests.
  std::ostringstream out;
  Quorvel::printJobInfo(out);
  std::istringstream in(out.str());
  std::string line;
  std::getline(in, line);  // the heading
  std::vector<std::string> texts;
  while (std::getline(in, line)) {
    size_t first = line.find(' ');
    size_t second = line.find(' ', first + 1);
    // Drops the first two blank-separated fields. Should a line have fewer than two blanks, second
    // is npos, second + 1 wraps to 0 and the whole line is kept.
    texts.push_back(line.substr(second + 1));
  }
  return texts;
}

// The words are taken by value because argv needs writable characters. The program name goes in
// before any pointer is taken, since inserting later could move the strings; the closing null is
// not counted in argc.
Quorvel::ProgramOptions parse(std::vector<std::string> words) {
  words.insert(words.begin(), "quor_quorooo");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  return Quorvel::parseOptions(static_cast<int>(words.size()), argv.data());
}

// Also checks facility and priority of each exception caught. The fallback text matches no
// expected message, so a parse that succeeds fails the caller's comparison.
std::string parseError(const std::vector<std::string>& words) {
  try {
    parse(words);
  } catch (const Zelto::Exception& e) {
    EXPECT_EQ(e.getFacility(), 0x10);
    EXPECT_EQ(e.getPriority(), 3);
    return e.what();
  }
  return "<no error>";
}

TEST(QuoroooOptions, Table) {
  // The last row shows that -a takes the next word whatever it looks like: "-n" becomes the
  // application name, so daemonMode stays true.
  const struct {
    std::vector<std::string> words;
    std::string application;
    bool daemonMode, kill, status;
  } cases[] = {
      {{}, "quor", true, false, false},
      {{"-aXY"}, "XY", true, false, false},
      {{"-a", "XY"}, "XY", true, false, false},
      {{"-n"}, "quor", false, false, false},
      {{"-k"}, "quor", true, true, false},
      {{"-s", "-k", "-n", "-a", "B"}, "B", false, true, true},
      {{"-a", "-n"}, "-n", true, false, false},
  };
  for (const auto& c : cases) {
    Quorvel::ProgramOptions o = parse(c.words);
    EXPECT_EQ(o.application, c.application);
    EXPECT_EQ(o.daemonMode, c.daemonMode);
    EXPECT_EQ(o.kill, c.kill);
    EXPECT_EQ(o.status, c.status);
  }
  EXPECT_EQ(parseError({"-a"}), "No application name for option -a given.");
  EXPECT_EQ(parseError({"-n", "-x"}), "Unknown option -x specified.");
  // Options are matched as whole words here: -kill is not read as -k with something attached.
  EXPECT_EQ(parseError({"-kill"}), "Unknown option -kill specified.");
}

TEST(QuoroooAccept, DefaultsAndValues) {
  EXPECT_EQ(Quorvel::acceptArgument("127.0.0.1", "8100"),
            "-accept=socket,host=127.0.0.1,port=8100;urp;StarOffice.ServiceManager");
  EXPECT_EQ(Quorvel::acceptArgument("localhost", "2002"),
            "-accept=socket,host=localhost,port=2002;urp;StarOffice.ServiceManager");
}

TEST(QuoroooStatus, DaemonStatusThenJobInformation) {
  Quorvel::setJobInfoSize(32);
  Quorvel::logJobInfo(6, "Starting %s", "office");
  Quorvel::logJobInfo(4, "Sending signal 15 upon interrupt.");
  Quorvel::MyDaemon daemon("x_quorooo");
  std::ostringstream out;
  daemon.getStatus(out);
  const std::string text = out.str();
  // rfind from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(text.rfind("x_quorooo is down.\n***** Latest job information\n", 0), 0u) << text;
  // Level 6 prints as INFO and level 4 as WARN; the positions then show that the older record
  // comes first.
  size_t start = text.find(" INFO Starting office\n");
  size_t signal = text.find(" WARN Sending signal 15 upon interrupt.\n");
  EXPECT_NE(start, std::string::npos) << text;
  EXPECT_NE(signal, std::string::npos) << text;
  EXPECT_LT(start, signal);
  // The job information outlives the test, so its size is put back to 0 for those that follow.
  Quorvel::setJobInfoSize(0);
}

// Plays both ends of a child's output: feed() writes to the pipe, logChildOutput() reads it and
// adds records, and records() reads them back.
class ChildOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Quorvel::setJobInfoSize(32);
    Zelto::FileHandle::openPipe(&read_, &write_, Zelto::FileHandle::inheritNone);
  }
  void TearDown() override { Quorvel::setJobInfoSize(0); }

  // Writes `data` and lets the supervisor read once.
  void feed(const std::string& data) {
    // Nothing reads until the write returns, so the data must fit into the pipe's buffer or the
    // test would hang.
    ASSERT_EQ(write_.write(data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
    Quorvel::logChildOutput(&read_, "stdout");
  }

  Zelto::FileHandle read_;
  Zelto::FileHandle write_;
};

TEST_F(ChildOutputTest, LinesCarriageReturnsAndUnfinishedRest) {
  const struct {
    std::vector<std::string> reads;
    std::vector<std::string> expected;
  } cases[] = {
      {{"abc\r\ndef\n"}, {"stdout: abc\r", "stdout: def"}},
      {{"tail"}, {"stdout: tail<eol missing>."}},
      {{"\n"}, {"stdout: "}},
      {{"one\ntwo"}, {"stdout: one", "stdout: two<eol missing>."}},
      // Nothing is carried over: a line split over two reads gives two records.
      {{"par", "tial\n"}, {"stdout: par<eol missing>.", "stdout: tial"}},
  };
  for (const auto& c : cases) {
    // Setting the size again has to drop the previous case's records, because the comparison below
    // covers the whole list.
    Quorvel::setJobInfoSize(32);
    for (const std::string& r : c.reads) feed(r);
    EXPECT_EQ(records(), c.expected);
    EXPECT_TRUE(read_.isOpen());
  }
}

TEST_F(ChildOutputTest, ReadsAtMost2048BytesAtOnce) {
  // This makes 3001 bytes. The read inside feed() takes 2048 without a line end; the next call
  // gets the remaining 952 and the line feed.
  feed(std::string(3000, 'x') + "\n");
  Quorvel::logChildOutput(&read_, "stdout");
  std::vector<std::string> r = records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], "stdout: " + std::string(2048, 'x') + "<eol missing>.");
  EXPECT_EQ(r[1], "stdout: " + std::string(952, 'x'));
}

TEST_F(ChildOutputTest, EndOfInputClosesTheHandle) {
  feed("last\n");
  // Closing the only write end lets the next read meet the end of input. That call passes another
  // label, so its record begins with "stderr".
  write_.close();
  Quorvel::logChildOutput(&read_, "stderr");
  EXPECT_EQ(records(), (std::vector<std::string>{"stdout: last", "stderr: peer closed donnection."}));
  EXPECT_FALSE(read_.isOpen());
}

}  // namespace
