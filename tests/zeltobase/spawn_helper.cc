// Starts a long-running child through the library, prints the child's id and then waits
// to be killed; the process tests kill this program and look at what became of the child.
// Usage: spawn_helper PROGRAM [ARGS...]
#include <unistd.h>

#include <cstdio>
#include <string>

#include "zeltofile.h"
#include "zeltoprocess.h"

int main(int argc, char** argv) {
  if (argc < 2) return 99;
  Zelto::Process child;
  Zelto::FileHandle in, out, err;
  // argv[1] is the program and argv[1..] its argument vector (the first word unused).
  child.start(argv[1], const_cast<const char**>(argv + 1), &in, &out, &err);
  std::string line = std::to_string(child.getId()) + "\n";
  if (write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 98;
  for (;;) pause();
}
