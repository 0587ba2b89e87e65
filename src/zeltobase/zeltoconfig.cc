// Configuration options: command-line settings, configuration files and typed getters.
// Numbers are read under the classic locale, so a file means the same on every machine.
#include "zeltoconfig.h"

#include <errno.h>
#include <stdarg.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <map>

#include "zeltoconvert.h"
#include "zeltoexception.h"

namespace Zelto {

// Holds a program's settings as texts in one map, filled from the command line and from files and
// read through typed getters. parseCmdLine and loadFile both assign into the map, so whichever
// runs later wins for the same key. The getters look a key up with find() and pass its text to the
// converter on each call, so a malformed number shows up when it is read, not when it is loaded.
struct ConfigOptionsPrivate {
  explicit ConfigOptionsPrivate(const std::string& n) : name(n), converter(std::locale::classic()) {}
  std::string name;
  std::map<std::string, std::string> options;
  NumericConverter converter;
};

namespace {

// The carriage return is here so that files with CRLF line ends leave none at the end of a value.
const char kBlanks[] = " \t\r";

// Trims both ends and keeps inner blanks, so " a b " gives "a b"; a text of blanks alone gives an
// empty string.
std::string strip(const std::string& s) {
  std::string::size_type b = s.find_first_not_of(kBlanks);
  if (b == std::string::npos) return std::string();
  std::string::size_type e = s.find_last_not_of(kBlanks);
  return s.substr(b, e - b + 1);
}

// Asked before opening because a file stream may open a directory on Linux and fail only at the
// first read. A failed stat gives false, which leaves the error to the open.
bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

ConfigOptions::ConfigOptions(const std::string& name)
    : p_(std::make_unique<ConfigOptionsPrivate>(name)) {}

ConfigOptions::~ConfigOptions() = default;

int ConfigOptions::settingWords(int argc, char* const* argv, int i) {
  const char* arg = argv[i];
  const char* eq = std::strchr(arg, '=');
  // The = may stand anywhere after the dashes; "--verbose" has none and stays in argv for the
  // program.
  if (std::strncmp(arg, "--", 2) != 0 || eq == nullptr) return 0;
  // "--key=" as the last argument: an empty value
  return eq[1] == '\0' && i + 1 < argc ? 2 : 1;
}

void ConfigOptions::parseCmdLine(int& argc, char** argv) {
  int i = 1;
  while (i < argc) {
    const int used = settingWords(argc, argv, i);
    if (used == 0) {
      // Only a kept argument advances i; after a removal the next argument already sits at i.
      ++i;
      continue;
    }
    const char* arg = argv[i];
    const char* eq = std::strchr(arg, '=');
    // The first = ends the key, so "--a=b=c" sets a to "b=c".
    std::string key(arg + 2, eq);
    p_->options[key] = used == 2 ? std::string(argv[i + 1]) : std::string(eq + 1);
    // Runs through argv[argc] to carry the null along. With argc 3 and {prog, --a=1, file}, used
    // is 1 and the result is {prog, file, null} with argc 2.
    for (int j = i; j + used <= argc; ++j) argv[j] = argv[j + used];
    argc -= used;
  }
}

ConfigFileError::ConfigFileError(int error, const char* format, ...)
    : Exception(log_service, facStdCxx, 3), error_(error) {
  // The base starts without text because variable arguments can't be forwarded to a constructor
  // taking "..."; the message is appended here instead.
  va_list args;
  va_start(args, format);
  appendMessageV(format, args);
  va_end(args);
}

void ConfigOptions::loadFile(const std::string& path) {
  std::ifstream in;
  // Cleared so that an older error is not reported if the open fails without setting errno.
  errno = 0;
  const bool directory = isDirectory(path);
  if (!directory) in.open(path);
  if (!in.is_open()) {
    throw ConfigFileError(directory ? EISDIR : errno, "Cannot open config file %s.", path.c_str());
  }
  std::string line;
  for (int lineNo = 1;; ++lineNo) {
    std::getline(in, line);
    if (in.bad()) {
      throw ConfigFileError(errno, "config file %s:%d: Read error.", path.c_str(), lineNo);
    }
    // End of file without a failure means a last line that lacks its line feed: it is still
    // processed, and the loop ends after it.
    bool last = in.eof();
    if (last && in.fail()) break;  // nothing was left to read
    // getline fails short of the end of file when a line reaches the string's maximum size.
    if (!last && in.fail()) {
      throw Exception(facStdCxx, 3, "config file %s:%d: Unexpected loss of data.", path.c_str(),
                      lineNo);
    }
    // a final line without a line feed counts like any other
    if (!line.empty() && line[0] != '#') {
      // The # test above looks at the unstripped line, so a # after leading blanks does not start
      // a comment.
      std::string stripped = strip(line);
      if (!stripped.empty()) {
        // Splits at the first =, so "url = a=b" gives key "url" and value "a=b".
        std::string::size_type eq = stripped.find('=');
        if (eq == std::string::npos) {
          throw Exception(facStdCxx, 3, "config file %s:%d: No = sign found.", path.c_str(),
                          lineNo);
        }
        std::string key = strip(stripped.substr(0, eq));
        std::string value = strip(stripped.substr(eq + 1));
        p_->options[key] = value;
        zeltolog(facStdCxx, 7, "config file %s:%d: key=%s, value=%s.", path.c_str(), lineNo,
                 key.c_str(), value.c_str());
      }
    }
    if (last) break;
  }
}

// The pointer goes into the map and stays valid while other keys are added, but setting the same
// key again changes the text behind it.
const std::string* ConfigOptions::find(const std::string& key) const {
  auto it = p_->options.find(key);
  return it == p_->options.end() ? nullptr : &it->second;
}

std::string ConfigOptions::getValue(const std::string& key) const {
  const std::string* v = find(key);
  if (v == nullptr) {
    throw Exception(facStdCxx, 3, "%s: String option %s not found.", p_->name.c_str(),
                    key.c_str());
  }
  return *v;
}

int ConfigOptions::getInt(const std::string& key) const {
  const std::string* v = find(key);
  if (v == nullptr) {
    throw Exception(facStdCxx, 3, "%s: Integer option %s not found.", p_->name.c_str(),
                    key.c_str());
  }
  // A conversion error quotes the value but not the key, unlike the error for an absent key above.
  return p_->converter.toInt(*v);
}

unsigned int ConfigOptions::getUInt(const std::string& key) const {
  const std::string* v = find(key);
  if (v == nullptr) {
    throw Exception(facStdCxx, 3, "%s: Unsigned integer option %s not found.", p_->name.c_str(),
                    key.c_str());
  }
  return p_->converter.toUInt(*v);
}

double ConfigOptions::getDouble(const std::string& key) const {
  const std::string* v = find(key);
  if (v == nullptr) {
    throw Exception(facStdCxx, 3, "%s: Floating point option %s not found.", p_->name.c_str(),
                    key.c_str());
  }
  // Under the classic locale "1.5" converts, while "1,5" leaves ",5" unread and throws.
  return p_->converter.toDouble(*v);
}

bool ConfigOptions::getBool(const std::string& key) const {
  const std::string* v = find(key);
  if (v == nullptr) {
    throw Exception(facStdCxx, 3, "%s: Boolean option %s not found.", p_->name.c_str(),
                    key.c_str());
  }
  return p_->converter.toBool(*v);
}

std::string ConfigOptions::getValue(const std::string& key, const std::string& def) const {
  const std::string* v = find(key);
  // An empty value counts as present: after a final "--key=" this returns the empty text, not def.
  return v == nullptr ? def : *v;
}

int ConfigOptions::getInt(const std::string& key, int def) const {
  const std::string* v = find(key);
  // The default covers absence only, so an empty text stored for the key still throws.
  return v == nullptr ? def : p_->converter.toInt(*v);
}

unsigned int ConfigOptions::getUInt(const std::string& key, unsigned int def) const {
  const std::string* v = find(key);
  return v == nullptr ? def : p_->converter.toUInt(*v);
}

double ConfigOptions::getDouble(const std::string& key, double def) const {
  const std::string* v = find(key);
  return v == nullptr ? def : p_->converter.toDouble(*v);
}

bool ConfigOptions::getBool(const std::string& key, bool def) const {
  const std::string* v = find(key);
  return v == nullptr ? def : p_->converter.toBool(*v);
}

}  // namespace Zelto
