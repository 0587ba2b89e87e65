// Text helpers for tests that compare log or status output line by line.
#ifndef QUOR_TESTS_SUPPORT_TESTTEXT_H
#define QUOR_TESTS_SUPPORT_TESTTEXT_H

#include <sstream>
#include <string>
#include <vector>

namespace QuorTest {

// The lines of a text, without their line feeds; a last line without one counts too.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

}  // namespace QuorTest

#endif  // QUOR_TESTS_SUPPORT_TESTTEXT_H
