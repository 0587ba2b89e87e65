// Registry lookups on Linux: values are read from a text file in the registry export
// syntax ($QUOR_REGISTRY, else /etc/quor/registry.reg), holding HKEY_LOCAL_MACHINE keys.
// A missing file, key or value reads as absent; the 32- and 64-bit views are one.
#ifndef PLATFORM_QUORREGISTRY_H
#define PLATFORM_QUORREGISTRY_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace QuorPlatform {

// The kind of a stored value.  Everything except "name"="text" and "name"=dword:hex
// (or its hex(4) form with four bytes) is Other.
enum class RegistryType { String, Dword, Other };

struct RegistryValue {
  RegistryType type = RegistryType::Other;
  std::string text;                  // String: the unescaped text
  uint32_t dword = 0;                // Dword: the number
  std::vector<unsigned char> bytes;  // Other: the raw bytes of a hex value, when given
};

// The file that is read: $QUOR_REGISTRY when set and not empty, else the default path.
std::string registryFilePath();

// One opened key with a snapshot of its values, taken when it was opened.
// Key paths and value names compare without regard to ASCII case, as the registry does.
class RegistryKey {
 public:
  // Opens `key`, a path below HKEY_LOCAL_MACHINE such as "SOFTWARE\\quor" (a leading
  // "HKEY_LOCAL_MACHINE\\" or "HKLM\\" is accepted too).  Returns nothing when the file or
  // the key does not exist.  Reads the file on every call; safe from several threads.
  static std::optional<RegistryKey> open(const std::string& key);

  RegistryKey(RegistryKey&&) noexcept;
  RegistryKey& operator=(RegistryKey&&) noexcept;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey();

  // The value called `name` ("" is the key's default value), or nothing when absent.
  std::optional<RegistryValue> value(const std::string& name) const;

 private:
  struct Private;
  explicit RegistryKey(std::unique_ptr<Private> p);
  std::unique_ptr<Private> p_;
};

// One value of one key, or nothing when the file, key or value is missing.
std::optional<RegistryValue> readRegistryValue(const std::string& key, const std::string& name);

// The text of a string value; nothing when it is absent or of another type.
std::optional<std::string> readRegistryString(const std::string& key, const std::string& name);

// The number of a dword value; nothing when it is absent or of another type.
std::optional<uint32_t> readRegistryDword(const std::string& key, const std::string& name);

}  // namespace QuorPlatform

#endif  // PLATFORM_QUORREGISTRY_H
