// The relay of a child's output: which writer gets which text at which priority, and
// what a poll result of the three handles does.  The line splitting itself is shown
// through the office supervisor's tests.
#include "quorchildoutput.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Record = std::pair<int, std::string>;
// The relay's writers are plain functions without a context argument, so what they receive is
// collected at file scope.
std::vector<Record> outputs;
std::vector<Record> notes;

void toOutputs(int priority, const char* text) { outputs.emplace_back(priority, text); }
void toNotes(int priority, const char* text) { notes.emplace_back(priority, text); }

// The numbers are the priorities the tests expect: 7 for lines, 6 for the end of a stream, 5 for
// errors and hangups.
const Quorvel::ChildOutputLog kLog = {toOutputs, toNotes, 7, 6, 5};

class ChildOutputRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The vectors outlive each test, so records of an earlier one must be removed.
    outputs.clear();
    notes.clear();
    for (int i = 0; i < 3; ++i)
      Zelto::FileHandle::openPipe(&read_[i], &write_[i], Zelto::FileHandle::inheritNone);
  }
  void write(int i, const std::string& data) {
    ASSERT_EQ(write_[i].write(data.data(), static_cast<int>(data.size())),
              static_cast<int>(data.size()));
  }

  Zelto::FileHandle read_[3];
  Zelto::FileHandle write_[3];
};

TEST_F(ChildOutputRelayTest, LinesAndTheEndOfAStreamGoToTheOutputWriterAtTheirPriorities) {
  write(1, "one\ntwo");
  Quorvel::relayChildOutput(&read_[1], "stdout", kLog);
  // Closing the write end lets the second relay call meet the end of the stream.
  write_[1].close();
  Quorvel::relayChildOutput(&read_[1], "stdout", kLog);
  EXPECT_EQ(outputs, (std::vector<Record>{{7, "stdout: one"},
                                          {7, "stdout: two<eol missing>."},
                                          {6, "stdout: peer closed donnection."}}));
  EXPECT_TRUE(notes.empty());
  EXPECT_FALSE(read_[1].isOpen());
}

TEST_F(ChildOutputRelayTest, PollResultsNoteErrorsAndHangupsAndRelayInput) {
  // Written once, for the first case; the pipes are shared by all cases.
  write(2, "warning\n");
  const struct {
    short events[3];
    std::vector<Record> outputs;
    std::vector<Record> notes;
    bool open[3];
  } cases[] = {
      {{0, 0, 1}, {{7, "stderr: warning"}}, {}, {true, true, true}},
      {{16, 8, 0}, {}, {{5, "stdin reports hangup."}, {5, "stdout reports an error."}},
       {false, false, true}},
      // An error outweighs input: the handle is closed unread.
      {{0, 0, 9}, {}, {{5, "stderr reports an error."}}, {false, false, false}},
  };
  // The order of the cases matters: handles 0 and 1, closed by the second case, are still closed
  // in the third, although their events there are 0. In that case 9 is 8 (error) plus 1 (input).
  for (const auto& c : cases) {
    outputs.clear();
    notes.clear();
    Quorvel::relayChildPoll(read_, c.events, kLog);
    EXPECT_EQ(outputs, c.outputs);
    EXPECT_EQ(notes, c.notes);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read_[i].isOpen(), c.open[i]) << i;
  }
}

}  // namespace
