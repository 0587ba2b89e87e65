// The pipe directory setting and its preparation (creation, ownership check).
#include "zeltopipedir.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "zeltomutex.h"
#include "zeltosockexception.h"
#include "zeltosocklog.h"

namespace Zelto {
namespace Sock {

// The header's extern declaration gives this const array external linkage; without that include it
// would be private to this file. The literal's length must stay equal to pipe_prefix_len: 2 + 1 +
// 1 + 4 + 1 = 9 characters.
const char pipe_prefix[] = "\\\\.\\pipe\\";

namespace {

// A function-local static is built on first use, so the setting can be used even from another
// unit's static initialisers.
Zelto::PlainMutex& settingMutex() {
  static Zelto::PlainMutex m;
  return m;
}

std::string& setting() {
  static std::string dir;
  return dir;
}

// "/var/run//" becomes "/var/run"; the size test leaves "/" whole and ends the loop before back()
// could meet an empty string.
std::string withoutTrailingSlash(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace

void setPipeDirectory(const std::string& dir) {
  Zelto::PlainMutexLocker lock(&settingMutex());
  setting() = dir.empty() ? std::string() : withoutTrailingSlash(dir);
}

// Copies the setting under the lock, so callers go on with their own string and hold no lock
// during file system calls.
static bool pipeDirectoryIsSet(std::string* dir) {
  Zelto::PlainMutexLocker lock(&settingMutex());
  *dir = setting();
  return !dir->empty();
}

std::string getPipeDirectory() {
  std::string dir;
  if (pipeDirectoryIsSet(&dir)) return dir;
  const char* env = getenv("ZELTO_PIPE_DIR");
  if (env != nullptr && *env != '\0') return withoutTrailingSlash(env);
  return "/tmp/zelto-" + std::to_string(static_cast<unsigned long>(getuid()));
}

void preparePipeDirectory() {
  std::string dir;
  // Only an explicit setting takes this branch; $ZELTO_PIPE_DIR gets the stricter checks below.
  // stat follows links, so a set directory may be a symbolic link, and its owner is not looked at.
  if (pipeDirectoryIsSet(&dir)) {
    // Shared by the daemon and by later "-s"/"-k" calls of any user.
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
      throw CException(facSock, 3, "Cannot use pipe directory %s", dir.c_str());
    struct stat st;
    if (stat(dir.c_str(), &st) != 0)
      throw CException(facSock, 3, "Cannot use pipe directory %s", dir.c_str());
    if (!S_ISDIR(st.st_mode))
      throw CException(facSock, 3, ENOTDIR, "Cannot use pipe directory %s", dir.c_str());
    return;
  }
  dir = getPipeDirectory();
  // A private default in a shared place: another user must not be able to plant it.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw CException(facSock, 3, "Cannot use pipe directory %s", dir.c_str());
  struct stat st;
  // EEXIST says nothing about what is there. lstat reports a symbolic link as itself, so the
  // directory test below refuses it.
  if (lstat(dir.c_str(), &st) != 0)
    throw CException(facSock, 3, "Cannot use pipe directory %s", dir.c_str());
  if (!S_ISDIR(st.st_mode))
    throw CException(facSock, 3, ENOTDIR, "Cannot use pipe directory %s", dir.c_str());
  if (st.st_uid != getuid())
    throw CException(facSock, 3, EPERM, "Cannot use pipe directory %s", dir.c_str());
}

// Takes the bare NAME, with pipe_prefix already removed by the caller. The root directory is
// handled apart to avoid "//NAME".
std::string pipeNameToPath(const std::string& name) {
  std::string dir = getPipeDirectory();
  if (dir == "/") return "/" + name;
  return dir + "/" + name;
}

}  // namespace Sock
}  // namespace Zelto
