// Replays a fuzz target over its seed corpus when the compiler has no libFuzzer, so every
// seed is exercised on every build.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Each argument is taken as a directory of seeds or, if it can't be opened as one, as a single
// file, and its bytes go to the linked target in one call. A target reports trouble by crashing
// the process, so its return value is ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static int replayFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return 0;
}

int main(int argc, char** argv) {
  int failures = 0, runs = 0;
  for (int i = 1; i < argc; ++i) {
    DIR* dir = opendir(argv[i]);
    if (!dir) {
      failures += replayFile(argv[i]);
      ++runs;
      continue;
    }
    while (struct dirent* e = readdir(dir)) {
      // Skips "." and ".." along with hidden files.
      if (e->d_name[0] == '.') continue;
      failures += replayFile(std::string(argv[i]) + "/" + e->d_name);
      ++runs;
    }
    closedir(dir);
  }
  printf("replayed %d inputs, %d unreadable\n", runs, failures);
  // A run without inputs fails too, so an empty corpus can't pass unnoticed.
  return failures == 0 && runs > 0 ? 0 : 1;
}
