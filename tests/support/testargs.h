// A mutable argument vector for tests of command-line parsing: the words as main
// receives them, with the terminating null, and what is left after a parser took some.
#ifndef QUOR_TESTS_SUPPORT_TESTARGS_H
#define QUOR_TESTS_SUPPORT_TESTARGS_H

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace QuorTest {

class Args {
 public:
  // argv[0] is the first word.
  Args(std::initializer_list<const char*> words) {
    for (const char* w : words) store_.emplace_back(w, w + std::strlen(w) + 1);
    for (auto& s : store_) ptrs_.push_back(s.data());
    ptrs_.push_back(nullptr);
    argc = static_cast<int>(store_.size());
  }
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;

  char** argv() { return ptrs_.data(); }
  // The first argc words, as a parser left them.
  std::vector<std::string> words() const {
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) out.emplace_back(ptrs_[i]);
    return out;
  }
  // True when argv[argc] is still the null pointer.
  bool terminated() const { return ptrs_[argc] == nullptr; }

  // The word count; parsers change it through a reference or a pointer.
  int argc;

 private:
  std::vector<std::vector<char>> store_;
  std::vector<char*> ptrs_;
};

}  // namespace QuorTest

#endif  // QUOR_TESTS_SUPPORT_TESTARGS_H
