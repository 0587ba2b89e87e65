// Reading the signer's password file: a short secret, never logged, wiped from every
// buffer this code used.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "vektpdf.h"

namespace {

// Wipes a buffer in a way the compiler keeps.
void wipe(void* p, size_t n) {
  if (n) explicit_bzero(p, n);
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

extern "C" int vekt_pdf_read_passfile(char* buffer, size_t size, const char* path) {
  if (!buffer || size == 0) return vekt_set_error("No buffer for the password.");
  wipe(buffer, size);
  if (!path || !*path) return vekt_set_error("No password file given.");
  Fd f{open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY)};
  if (f.fd < 0) return vekt_set_error("Cannot open password file %s: %s", path, strerror(errno));
  struct stat st;
  if (fstat(f.fd, &st) != 0)
    return vekt_set_error("Cannot read password file %s: %s", path, strerror(errno));
  if (!S_ISREG(st.st_mode)) return vekt_set_error("Password file %s is not a regular file.", path);
  if (st.st_mode & S_IROTH) vekt_log("Warning: password file %s is readable by others", path);

  // Enough for the longest accepted content, a CR LF, and one byte to notice more.
  const size_t max = size - 1;
  std::vector<char> tmp(max + 3);
  size_t n = 0;
  while (n < tmp.size()) {
    ssize_t r = read(f.fd, tmp.data() + n, tmp.size() - n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      int err = errno;
      wipe(tmp.data(), tmp.size());
      return vekt_set_error("Cannot read password file %s: %s", path, strerror(err));
    }
    if (r == 0) break;
    n += static_cast<size_t>(r);
  }
  // When the buffer filled up, find out whether the file goes on.
  char extra = 0;
  bool more = false;
  if (n == tmp.size()) {
    ssize_t r;
    do r = read(f.fd, &extra, 1);
    while (r < 0 && errno == EINTR);
    more = r > 0;
    wipe(&extra, 1);
  }
  if (!more) {
    if (n >= 2 && tmp[n - 2] == '\r' && tmp[n - 1] == '\n') n -= 2;
    else if (n >= 1 && (tmp[n - 1] == '\n' || tmp[n - 1] == '\r')) n -= 1;
  }
  int rc = 0;
  if (more || n > max) {
    rc = vekt_set_error("Password file %s holds more than %zu bytes.", path, max);
  } else if (memchr(tmp.data(), 0, n)) {
    rc = vekt_set_error("Password file %s holds a zero byte.", path);
  } else {
    memcpy(buffer, tmp.data(), n);
    buffer[n] = 0;
  }
  wipe(tmp.data(), tmp.size());
  return rc;
}
