// Feeds arbitrary bytes to the configuration-file reader and the typed getters: any input
// must end in a table or a Zelto::Exception, never a crash.
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "zeltoconfig.h"
#include "zeltoexception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("fuzz_config", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  Zelto::ConfigOptions options("fuzz");
  try {
    options.loadFile("/proc/self/fd/" + std::to_string(fd));
  } catch (const Zelto::Exception&) {
  }
  for (const char* key : {"", "a", "key", "n"}) {
    try {
      options.getValue(key, "");
      options.getInt(key, 0);
      options.getUInt(key, 0u);
      options.getDouble(key, 0.0);
      options.getBool(key, false);
    } catch (const Zelto::Exception&) {
    }
  }
  close(fd);
  return 0;
}
