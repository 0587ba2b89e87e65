// The table of settings of a program: key/value texts from "--key=value" arguments and
// from configuration files of "key = value" lines, read back through typed getters.
#ifndef ZELTOBASE_ZELTOCONFIG_H
#define ZELTOBASE_ZELTOCONFIG_H

#include <memory>
#include <string>

#include "zeltobaseexport.h"
#include "zeltoexception.h"

namespace Zelto {

struct ConfigOptionsPrivate;

// What loadFile throws when the file cannot be opened or read, as opposed to a complaint
// about its content: the message is the reader's, getError() the system's error number
// (EISDIR for a directory; 0 when the system gave none).
class ZELTOBASE_EXPORT ConfigFileError : public Exception {
 public:
  ConfigFileError(int error, const char* format, ...) __attribute__((format(printf, 3, 4)));
  int getError() const { return error_; }

 private:
  int error_;
};

// One value per key; a later setting of a key replaces the earlier one, wherever either
// came from.  Filled on one thread during start-up, then read-only: the getters may run
// from several threads at once, the fillers not alongside anything.  Every error throws
// Zelto::Exception with facility 1 and priority 3.
class ZELTOBASE_EXPORT ConfigOptions {
 public:
  // An empty table; `name` opens the messages of the getters.
  explicit ConfigOptions(const std::string& name);
  ~ConfigOptions();
  ConfigOptions(const ConfigOptions&) = delete;
  ConfigOptions& operator=(const ConfigOptions&) = delete;

  // Takes every "--key=value" argument (or "--key=" and the next argument as its value;
  // as the last argument, an empty value) after the program name into the table and
  // removes it from argc/argv; the terminating null moves down with the rest.
  void parseCmdLine(int& argc, char** argv);

  // How many of the arguments from argv[i] on parseCmdLine takes as one setting: 0 when
  // argv[i] is no setting, 2 for "--key=" followed by its value, else 1.
  static int settingWords(int argc, char* const* argv, int i);

  // Reads a configuration file into the table, logging each entry at priority 7.  Throws
  // ConfigFileError when the file cannot be opened or read, Exception on a line without
  // "=" (the entries before it stay).
  void loadFile(const std::string& path);

  // The value of `key`, converted; throws when the key is absent or its value does not
  // convert.
  std::string getValue(const std::string& key) const;
  int getInt(const std::string& key) const;
  unsigned int getUInt(const std::string& key) const;
  double getDouble(const std::string& key) const;
  bool getBool(const std::string& key) const;

  // The same, but `def` for an absent key.  A present value that does not convert still
  // throws.
  std::string getValue(const std::string& key, const std::string& def) const;
  int getInt(const std::string& key, int def) const;
  unsigned int getUInt(const std::string& key, unsigned int def) const;
  double getDouble(const std::string& key, double def) const;
  bool getBool(const std::string& key, bool def) const;

 private:
  // The value of `key`, or null when absent.
  const std::string* find(const std::string& key) const;

  std::unique_ptr<ConfigOptionsPrivate> p_;
};

}  // namespace Zelto

#endif  // ZELTOBASE_ZELTOCONFIG_H
