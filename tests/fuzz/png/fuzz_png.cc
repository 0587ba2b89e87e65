// Feeds arbitrary bytes to Quorvel::PngReader, with and without palette expansion: any
// input must end in rows or a product exception, never a crash or a hang.
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "pngreader.h"
#include "quorexception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("fuzz_png", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  for (bool expand : {false, true}) {
    Quorvel::PngReader reader;
    try {
      reader.open(path, expand);
      png_colorp palette = nullptr;
      int count = 0;
      reader.readPalette(&palette, &count);
      // Enough rows to cover every filter and pass; huge claimed sizes end early.
      for (png_uint_32 y = 0; y < reader.height && y < 2048; ++y) reader.readRow();
    } catch (const Quorvel::Exception&) {
    } catch (const Zelto::Exception&) {
    }
    reader.close();
  }
  close(fd);
  return 0;
}
