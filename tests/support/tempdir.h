// A private temporary directory for one test, removed with everything in it when the
// owner goes away.
#ifndef QUOR_TESTS_SUPPORT_TEMPDIR_H
#define QUOR_TESTS_SUPPORT_TEMPDIR_H

#include <string>

namespace QuorTest {

class TempDir {
 public:
  // Creates a new directory below $TMPDIR (else /tmp); aborts the test run when it
  // cannot.
  TempDir();
  // Removes the directory and its contents.
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The absolute path of the directory.
  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string file(const std::string& name) const;
  // Writes `data` to file(name), replacing it; returns the file's path.
  std::string writeFile(const std::string& name, const std::string& data) const;

 private:
  std::string path_;
};

// The contents of a file; empty when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace QuorTest

#endif  // QUOR_TESTS_SUPPORT_TEMPDIR_H
