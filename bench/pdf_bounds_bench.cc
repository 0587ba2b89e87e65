// Time and memory of opening PDF files that claim far more than their bytes hold (and of
// honest files just within the bounds), each in a child process of its own: the wall time
// of vekt_new_pdf_file and the growth of the child's peak resident memory over what it held
// before the open. Goal: every file of up to 16 MB answered within 10 s and +300 MB.
// Usage: bench_pdf_bounds [case name substring]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "pdf_bombs.h"
#include "testpdf.h"
#include "vekt.h"
#include "vektpdf.h"

namespace {

// A line of /proc/self/status in kB.
long statusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n + 1);
  return -1;
}

struct Case {
  const char* name;
  std::string (*make)();
  bool write = false;  // written again after the open, as the PDF file job does
};

std::string freeRows() { return vpt::xrefRowBomb(20000000, false); }
std::string namingRows() { return vpt::xrefRowBomb(5000000, true); }
std::string millionStreamedPages() { return vpt::objectStreamPages(1000000); }
std::string millionObjects() { return QuorTest::buildPdf(vpt::manyObjects(1000000)); }
std::string directTree() { return QuorTest::buildPdf(vpt::directNodesOverSharedKids(40)); }
// One object of no use to any page: an array of `count` numbers.
std::string numbers(size_t count) {
  std::vector<std::string> objects = vpt::manyObjects(3);
  std::string array = "[";
  array.reserve(2 * count + 2);
  for (size_t i = 0; i < count; ++i) array += "1 ";
  objects.push_back(array + "]");
  return QuorTest::buildPdf(objects);
}
std::string bigArray() { return numbers(3000000); }
std::string arrayAtBound() { return numbers(999000); }
std::string streamedPagesAtBound() { return vpt::objectStreamPages(99999); }
std::string objectsAtBound() { return QuorTest::buildPdf(vpt::manyObjects(199999)); }

const Case kCases[] = {
    {"20M free cross-reference rows", freeRows},
    {"5M rows naming one object", namingRows},
    {"1M pages in object streams", millionStreamedPages},
    {"1M plain objects", millionObjects},
    {"direct nodes over shared /Kids, 40 levels", directTree},
    {"99,999 pages in object streams", streamedPagesAtBound},
    {"an array of 3M numbers", bigArray},
    {"an array of 999,000 numbers, written", arrayAtBound, true},
    {"99,999 pages in object streams, written", streamedPagesAtBound, true},
    {"199,999 plain objects", objectsAtBound},
};

}  // namespace

int main(int argc, char** argv) {
  const char* only = argc > 1 ? argv[1] : "";
  vekt_init(nullptr);
  vekt_pdf_init();
  char dir[] = "/tmp/bench-pdf-bounds-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::printf("%-45s %10s %10s %10s  %s\n", "case", "bytes", "seconds", "+MB peak", "answer");
  for (const Case& c : kCases) {
    if (!std::strstr(c.name, only)) continue;
    const std::string path = std::string(dir) + "/case.pdf";
    size_t size;
    {
      const std::string pdf = c.make();
      size = pdf.size();
      std::ofstream(path, std::ios::binary).write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
    }
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      // The peak starts again from what the child holds now.
      std::ofstream("/proc/self/clear_refs") << "5";
      const long before = statusKb("VmRSS:");
      const auto start = std::chrono::steady_clock::now();
      vekt_pdf_file* pdf = vekt_new_pdf_file(vekt_new_file_istream(path.c_str()));
      if (pdf && c.write) {
        const std::string out = std::string(dir) + "/out.pdf";
        if (vekt_pdf_file_write(pdf, vekt_new_file_ostream(out.c_str())) != 0)
          std::printf("write failed: %s\n", vekt_get_error());
        unlink(out.c_str());
      }
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const long peak = statusKb("VmHWM:");
      std::string answer = pdf ? "opened, " + std::to_string(vekt_pdf_file_get_npages(pdf)) +
                                     " pages"
                               : vekt_get_error();
      std::printf("%-45s %10zu %10.2f %10.1f  %s\n", c.name, size, seconds,
                  (peak - before) / 1024.0, answer.c_str());
      std::fflush(stdout);
      _exit(0);
    }
    int status;
    waitpid(pid, &status, 0);
    unlink(path.c_str());
  }
  rmdir(dir);
  return 0;
}
