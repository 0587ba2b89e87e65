// The registry reader of the product frame and the installation-directory rule.
#include <stdlib.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "quorinstdir.h"
#include "tempdir.h"

namespace {

// Points QUOR_REGISTRY at a file of the test's own and controls PROGRAMFILES.
class InstDirTest : public ::testing::Test {
 protected:
  // Both variables belong to the whole process, so without this a value set by one test would
  // still steer the next one.
  void TearDown() override {
    unsetenv("QUOR_REGISTRY");
    unsetenv("PROGRAMFILES");
  }
  // Writes a registry file whose SOFTWARE\quor key holds `values` (lines of the export
  // syntax) and makes it the registry.
  void useRegistry(const std::string& values) {
    // The key is written under its root, HKEY_LOCAL_MACHINE, while the tests ask the reader for
    // SOFTWARE\quor without naming a root.
    std::string path = dir_.writeFile("registry.reg",
                                      "Windows Registry Editor Version 5.00\n\n"
                                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\quor]\n" +
                                          values);
    setenv("QUOR_REGISTRY", path.c_str(), 1);
  }
  // The variable stays set but names a file that this fixture does not write, which is a different
  // state from an unset QUOR_REGISTRY.
  void noRegistry() { setenv("QUOR_REGISTRY", dir_.file("absent.reg").c_str(), 1); }

  QuorTest::TempDir dir_;
};

TEST_F(InstDirTest, RuleTakesRegistryThenProgramFilesThenDefault) {
  // The two sources treat an empty string differently: an empty registry value counts as missing,
  // but an empty PROGRAMFILES counts as set, so "" followed by "/quor" gives "/quor" and not the
  // default "/opt/quor".
  const struct {
    const char* name;
    std::optional<std::string> registryLine;  // none: no registry file at all
    std::optional<std::string> programFiles;  // none: unset
    std::string expected;
  } cases[] = {
      {"registry value wins", "\"instdir\"=\"/srv/quor-a\"\n", std::string("/pf"), "/srv/quor-a"},
      {"registry value alone", "\"instdir\"=\"/srv/quor-b\"\n", std::nullopt, "/srv/quor-b"},
      {"empty value falls through", "\"instdir\"=\"\"\n", std::string("/pf"), "/pf/quor"},
      {"missing value falls through", "\"other\"=\"/x\"\n", std::string("/pf2"), "/pf2/quor"},
      {"no registry file", std::nullopt, std::string("/programs"), "/programs/quor"},
      {"empty PROGRAMFILES still counts", std::nullopt, std::string(""), "/quor"},
      {"nothing at all", std::nullopt, std::nullopt, "/opt/quor"},
      {"empty value and nothing else", "\"instdir\"=\"\"\n", std::nullopt, "/opt/quor"},
  };
  // Each pass sets or clears both variables, so no case inherits a value from the case before it
  // and the order of the table does not matter.
  for (const auto& c : cases) {
    if (c.registryLine) {
      useRegistry(*c.registryLine);
    } else {
      noRegistry();
    }
    if (c.programFiles) {
      setenv("PROGRAMFILES", c.programFiles->c_str(), 1);
    } else {
      unsetenv("PROGRAMFILES");
    }
    EXPECT_EQ(Quorvel::installationDirectory(), c.expected) << c.name;
  }
}

TEST_F(InstDirTest, ReaderReadsLongValuesWhole) {
  // The value is 10001 characters long, so a reader that cut it at a smaller fixed buffer would
  // fail both expectations.
  std::string longPath = "/" + std::string(10000, 'd');
  useRegistry("\"instdir\"=\"" + longPath + "\"\n");
  EXPECT_EQ(Quorvel::readRegistryString("SOFTWARE\\quor", "instdir"), longPath);
  EXPECT_EQ(Quorvel::installationDirectory(), longPath);
}

TEST_F(InstDirTest, ReaderStopsAtAnEmbeddedNul) {
  // "/ab" NUL "cd" as raw bytes
  useRegistry("\"instdir\"=hex(1):2f,61,62,00,63,64\n");
  EXPECT_EQ(Quorvel::readRegistryString("SOFTWARE\\quor", "instdir"), "/ab");
}

TEST_F(InstDirTest, ReaderGivesEmptyForWhatIsMissing) {
  useRegistry("\"instdir\"=\"/srv/q\"\n");
  EXPECT_EQ(Quorvel::readRegistryString("SOFTWARE\\quor", "missing"), "");
  EXPECT_EQ(Quorvel::readRegistryString("SOFTWARE\\nothere", "instdir"), "");
  // The first two lookups miss the value and then the key; from here the file itself is absent.
  // The result is the same empty string for all three, so a caller cannot tell them apart.
  noRegistry();
  EXPECT_EQ(Quorvel::readRegistryString("SOFTWARE\\quor", "instdir"), "");
}

TEST_F(InstDirTest, ReaderIgnoresTheValueType) {
  // 0x00006f2f: the bytes "/o" then NULs.
  useRegistry("\"instdir\"=dword:00006f2f\n");
  // The number is laid out with its low byte first, 2f 6f 00 00, and reading ends at the first
  // NUL, which leaves two characters.
  EXPECT_EQ(Quorvel::readRegistryString("SOFTWARE\\quor", "instdir"), "/o");
}

TEST(InstDirPaths, FilesBelowTheInstallationDirectory) {
  EXPECT_EQ(Quorvel::logDirectory("/opt/quor"), "/opt/quor/var/log");
  EXPECT_EQ(Quorvel::productConfigFile("/srv/q"), "/srv/q/etc/quor.conf");
  EXPECT_EQ(Quorvel::applicationConfigFile("/srv/q", "quorveld"), "/srv/q/etc/quorveld/quor.conf");
}

}  // namespace
