// Where local pipes live: a pipe name "\\.\pipe\NAME" is the Unix-domain socket
// <pipe directory>/NAME.  The directory is a library setting (the daemons point it at
// their installation's var/run), else $ZELTO_PIPE_DIR, else /tmp/zelto-<uid>.
#ifndef ZELTOSOCK_ZELTOPIPEDIR_H
#define ZELTOSOCK_ZELTOPIPEDIR_H

#include <string>

#include "zeltosockexport.h"

namespace Zelto {
namespace Sock {

// The prefix of a pipe name, 9 characters: backslash, backslash, '.', backslash, "pipe",
// backslash.
extern ZELTOSOCK_EXPORT const char pipe_prefix[];
enum : unsigned { pipe_prefix_len = 9 };

// Sets the pipe directory (an empty text forgets the setting).  A set directory is made
// with mode 0755 when missing.  Call at start-up, before pipes are used; not
// thread-safe against concurrent readers.
ZELTOSOCK_EXPORT void setPipeDirectory(const std::string& dir);

// The pipe directory in force: the setting, else $ZELTO_PIPE_DIR, else /tmp/zelto-<uid>.
// Never ends in '/' (unless it is "/").
ZELTOSOCK_EXPORT std::string getPipeDirectory();

// Makes sure the pipe directory exists and may be used: a set directory is created with
// mode 0755; the others with 0700 and must be directories owned by the calling user
// (not symbolic links).  Throws Zelto::Sock::CException (facility 1, priority 3)
// "Cannot use pipe directory %s" otherwise.  Safe from any thread.
ZELTOSOCK_EXPORT void preparePipeDirectory();

// The file path for the pipe name NAME: <pipe directory>/NAME.
ZELTOSOCK_EXPORT std::string pipeNameToPath(const std::string& name);

}  // namespace Sock
}  // namespace Zelto

#endif  // ZELTOSOCK_ZELTOPIPEDIR_H
