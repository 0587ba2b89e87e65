// Where a daemon is installed: the registry reader of the product frame and the rule
// that turns the registry value, the environment or a fixed default into the
// installation directory.
#ifndef COMMON_QUORINSTDIR_H
#define COMMON_QUORINSTDIR_H

#include <string>

namespace Quorvel {

// The text of value `value` of key `subKey` below HKEY_LOCAL_MACHINE, up to its first
// NUL, whatever the value's type.  Empty when the key or value is missing or cannot be
// read; never throws, logs nothing.  Safe from several threads.
std::string readRegistryString(const char* subKey, const char* value);

// The installation directory: registry value "instdir" of SOFTWARE\quor when not
// empty, else $PROGRAMFILES followed by "/quor", else "/opt/quor".  Whether it exists
// is not checked.  Reads the environment: call before other threads change it.
std::string installationDirectory();

// Paths below an installation directory: the log directory "<instdir>/var/log", the
// product's configuration file "<instdir>/etc/quor.conf" and the application's own
// "<instdir>/etc/<application>/quor.conf".
std::string logDirectory(const std::string& instdir);
std::string productConfigFile(const std::string& instdir);
std::string applicationConfigFile(const std::string& instdir, const std::string& application);

}  // namespace Quorvel

#endif  // COMMON_QUORINSTDIR_H
