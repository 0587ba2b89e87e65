// Argument and environment vectors for posix_spawn, built from strings: the test
// programs start their children (the daemon, load clients) with settings of their own.
#ifndef QUOR_TESTS_SUPPORT_SPAWNWORDS_H
#define QUOR_TESTS_SUPPORT_SPAWNWORDS_H

#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace QuorTest {

// Owns the words and the null-terminated pointer array over them that posix_spawn
// takes as argv or envp.
class SpawnWords {
 public:
  explicit SpawnWords(std::vector<std::string> words) : words_(std::move(words)) {
    for (std::string& w : words_) ptrs_.push_back(&w[0]);
    ptrs_.push_back(nullptr);
  }
  SpawnWords(const SpawnWords&) = delete;
  SpawnWords& operator=(const SpawnWords&) = delete;

  // Valid while this object lives.
  char** data() { return ptrs_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> ptrs_;
};

// This process's environment with `settings` ("NAME=value", in their order, at the end)
// in place of every setting of those names.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& settings) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const std::string& s : settings)
      replaced = replaced || std::strncmp(*e, s.c_str(), s.find('=') + 1) == 0;
    if (!replaced) env.push_back(*e);
  }
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}

}  // namespace QuorTest

#endif  // QUOR_TESTS_SUPPORT_SPAWNWORDS_H
