// Splits an annotated drawing back into the client's drawing and the blocks that the
// annotation insertion put in: every block starts with "IW" and ends with the PCL block
// that returns to HP-GL/2, and the drawing's own bytes stand around them unchanged.
#ifndef QUOR_TESTS_QUORVELD_JOBS_INSERT_INSERTEDBLOCKS_H
#define QUOR_TESTS_QUORVELD_JOBS_INSERT_INSERTEDBLOCKS_H

#include <cstddef>
#include <string>
#include <vector>

namespace QuorTest {

struct InsertedBlock {
  size_t at;          // offset in the input before which the block stands
  std::string text;   // the block, "IW" up to and including ESC "%1B"
};

// Walks `output` along `input`: where they part, a block must begin.  Returns false
// (with `why` set) when the output is not the input plus whole blocks.
inline bool splitInsertedBlocks(const std::string& input, const std::string& output,
                                std::vector<InsertedBlock>* blocks, std::string* why) {
  static const std::string kEnd = "\x1b%1B";
  size_t in = 0;
  size_t out = 0;
  while (out < output.size()) {
    if (in < input.size() && output[out] == input[in]) {
      ++in;
      ++out;
      continue;
    }
    if (output.compare(out, 2, "IW") != 0) {
      *why = "output differs from input at input offset " + std::to_string(in);
      return false;
    }
    // Encoded numbers are bytes 63 and up: the first ESC of a block opens its PCL part.
    const size_t end = output.find(kEnd, out);
    if (end == std::string::npos) {
      *why = "block at input offset " + std::to_string(in) + " is not closed";
      return false;
    }
    blocks->push_back({in, output.substr(out, end + kEnd.size() - out)});
    out = end + kEnd.size();
  }
  if (in != input.size()) {
    *why = "output ends at input offset " + std::to_string(in) + " of " +
           std::to_string(input.size());
    return false;
  }
  return true;
}

}  // namespace QuorTest

#endif  // QUOR_TESTS_QUORVELD_JOBS_INSERT_INSERTEDBLOCKS_H
