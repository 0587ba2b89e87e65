// The entries the crash test's storing program writes: identity, size and content of
// each are functions of a small number, so that a check can tell a damaged entry.
#ifndef QUOR_TESTS_QUORVELD_CACHE_TEST_CACHE_CRASH_DATA_H
#define QUOR_TESTS_QUORVELD_CACHE_TEST_CACHE_CRASH_DATA_H

#include <cstddef>
#include <string>

namespace CacheCrash {

const int kKeys = 64;
const unsigned kLimitMBytes = 4;  // small, so that the program evicts as well

inline std::string uniqueName(int k) { return "crash" + std::to_string(k); }
inline std::string prettyName(int k) { return "drawing" + std::to_string(k) + ".plt"; }
inline std::string uniqueTag(int k) { return "res=" + std::to_string(k % 5) + ";0deg"; }
inline std::string stamp(int k) { return k % 2 == 0 ? "" : "COPY"; }

inline size_t sizeOf(int k) { return 1 + static_cast<size_t>(k) * 7919 % 300000; }

inline std::string contentOf(int k) {
  std::string s(sizeOf(k), '\0');
  for (size_t j = 0; j < s.size(); ++j) s[j] = static_cast<char>((k * 37 + j * 13) & 0xff);
  return s;
}

}  // namespace CacheCrash

#endif  // QUOR_TESTS_QUORVELD_CACHE_TEST_CACHE_CRASH_DATA_H
