// Registry reader and installation-directory rule of the product frame.
#include "quorinstdir.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "quorregistry.h"

namespace Quorvel {

namespace {

// Bytes up to the first NUL, as a text read from a raw buffer would end there.
std::string untilNul(const char* data, size_t size) {
  const void* nul = std::memchr(data, '\0', size);
  return std::string(data, nul ? static_cast<const char*>(nul) - data : size);
}

}  // namespace

std::string readRegistryString(const char* subKey, const char* value) {
  try {
    std::optional<QuorPlatform::RegistryValue> v =
        QuorPlatform::readRegistryValue(subKey, value);
    if (!v) return std::string();
    switch (v->type) {
      case QuorPlatform::RegistryType::String:
        return untilNul(v->text.data(), v->text.size());
      case QuorPlatform::RegistryType::Dword: {
        // The value's bytes as stored, little-endian, read as text.
        char bytes[4];
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((v->dword >> (8 * i)) & 0xff);
        return untilNul(bytes, sizeof bytes);
      }
      case QuorPlatform::RegistryType::Other:
        return untilNul(reinterpret_cast<const char*>(v->bytes.data()), v->bytes.size());
    }
  } catch (...) {
    // Running out of memory while reading is a failed read, like any other.
  }
  return std::string();
}

std::string installationDirectory() {
  std::string dir = readRegistryString("SOFTWARE\\quor", "instdir");
  if (!dir.empty()) return dir;
  if (const char* programFiles = std::getenv("PROGRAMFILES")) {
    return std::string(programFiles) + "/quor";
  }
  return "/opt/quor";
}

std::string logDirectory(const std::string& instdir) { return instdir + "/var/log"; }

std::string productConfigFile(const std::string& instdir) { return instdir + "/etc/quor.conf"; }

std::string applicationConfigFile(const std::string& instdir, const std::string& application) {
  return instdir + "/etc/" + application + "/quor.conf";
}

}  // namespace Quorvel
