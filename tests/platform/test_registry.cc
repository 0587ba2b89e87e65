// Tests of the registry file reader: export syntax, value kinds, absent files, keys and
// values, case folding and the one view for 32- and 64-bit programs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "quorregistry.h"

using QuorPlatform::readRegistryDword;
using QuorPlatform::readRegistryString;
using QuorPlatform::readRegistryValue;
using QuorPlatform::RegistryKey;
using QuorPlatform::RegistryType;

namespace {

// Each test gets its own temporary directory, and QUOR_REGISTRY names a registry file in it that
// does not exist until write() creates it. The variable belongs to the whole process, so tests of
// this fixture cannot share a process in parallel.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quorreg-XXXXXX";
    // mkdtemp replaces the X's in place, which is why the template is a writable array and not a
    // pointer to a literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/registry.reg";
    setenv("QUOR_REGISTRY", path_.c_str(), 1);
  }
  void TearDown() override {
    // rmdir takes only an empty directory, so the file goes first. A test that never wrote the
    // file, or already removed it, makes this unlink fail, and that result is ignored.
    unlink(path_.c_str());
    rmdir(dir_.c_str());
    unsetenv("QUOR_REGISTRY");
  }
  // Binary mode keeps the byte order mark and the CRLF ends as given, and truncation lets a second
  // call replace the first text. The stream closes on return, so the text is in the file before a
  // reader opens it.
  void write(const std::string& text) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::string dir_, path_;
};

// Order matters here: "later" is set twice, and "gone" and the key "removed" are set before the
// lines that delete them. The "binary" value runs over two lines through its trailing backslash.
const char kSample[] =
    "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; installation\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\quor]\r\n"
    "\"instdir\"=\"/opt/quor\"\r\n"
    "\"quoted\"=\"say \\\"hi\\\" C:\\\\dir\\\\\"\r\n"
    "\"count\"=dword:0000001f\r\n"
    "\"zero\"=dword:00000000\r\n"
    "\"Mixed\"=\"case\"\r\n"
    "@=\"default\"\r\n"
    "\"asdword\"=hex(4):78,56,34,12\r\n"
    "\"binary\"=hex:01,02,\\\r\n"
    "  03,04\r\n"
    "\"qword\"=hex(b):01,00,00,00,00,00,00,00\r\n"
    "\"broken\"=dword:xyz\r\n"
    "\"later\"=\"first\"\r\n"
    "\"later\"=\"second\"\r\n"
    "\"gone\"=\"here\"\r\n"
    "\"gone\"=-\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\SOFTWARE\\quor]\r\n"
    "\"user\"=\"not the machine\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\gs]\r\n"
    "\"path\"=\"/usr/bin/gs\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\deep\\below]\r\n"
    "\"x\"=\"y\"\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\removed]\r\n"
    "\"x\"=\"y\"\r\n"
    "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\removed]\r\n";

TEST_F(RegistryTest, ReadsStringsWithEscapes) {
  write(kSample);
  EXPECT_EQ(readRegistryString("SOFTWARE\\quor", "instdir"), "/opt/quor");
  // The C++ literal adds a second layer of escapes: the file itself holds \" and \\, which the
  // reader turns into a plain quote and a single backslash.
  EXPECT_EQ(readRegistryString("SOFTWARE\\quor", "quoted"), "say \"hi\" C:\\dir\\");
  // An empty value name asks for the key's default value, written as @ in the file.
  EXPECT_EQ(readRegistryString("SOFTWARE\\quor", ""), "default");
  EXPECT_EQ(readRegistryString("SOFTWARE\\quor", "later"), "second");
}

TEST_F(RegistryTest, ReadsDwordsInBothForms) {
  write(kSample);
  EXPECT_EQ(readRegistryDword("SOFTWARE\\quor", "count"), 0x1fu);
  // A stored zero has to stay distinct from an absent value: an empty result would not compare
  // equal to 0u.
  EXPECT_EQ(readRegistryDword("SOFTWARE\\quor", "zero"), 0u);
  // The hex(4) bytes come lowest first, so 78,56,34,12 gives 0x12345678.
  EXPECT_EQ(readRegistryDword("SOFTWARE\\quor", "asdword"), 0x12345678u);
}

TEST_F(RegistryTest, TellsTheTypeOfAValue) {
  write(kSample);
  struct Case {
    const char* name;
    RegistryType type;
  } cases[] = {{"instdir", RegistryType::String}, {"count", RegistryType::Dword},
               {"binary", RegistryType::Other},   {"qword", RegistryType::Other}};
  for (const Case& c : cases) {
    auto v = readRegistryValue("SOFTWARE\\quor", c.name);
    ASSERT_TRUE(v.has_value()) << c.name;
    EXPECT_EQ(v->type, c.type) << c.name;
  }
  auto bin = readRegistryValue("SOFTWARE\\quor", "binary");
  EXPECT_EQ(bin->bytes, (std::vector<unsigned char>{1, 2, 3, 4}));
  // a value of the wrong type is absent for the typed readers
  EXPECT_FALSE(readRegistryDword("SOFTWARE\\quor", "instdir").has_value());
  EXPECT_FALSE(readRegistryString("SOFTWARE\\quor", "count").has_value());
  EXPECT_FALSE(readRegistryDword("SOFTWARE\\quor", "qword").has_value());
}

TEST_F(RegistryTest, MissingFileKeyOrValueIsAbsent) {
  write(kSample);
  EXPECT_FALSE(readRegistryString("SOFTWARE\\quor", "nothing").has_value());
  EXPECT_FALSE(readRegistryString("SOFTWARE\\other", "instdir").has_value());
  EXPECT_FALSE(RegistryKey::open("SOFTWARE\\other").has_value());
  // Text that is no hexadecimal number makes the value absent instead of reading as 0.
  EXPECT_FALSE(readRegistryDword("SOFTWARE\\quor", "broken").has_value());
  EXPECT_FALSE(readRegistryString("SOFTWARE\\quor", "gone").has_value());
  EXPECT_FALSE(RegistryKey::open("SOFTWARE\\removed").has_value());
  // With the file gone, even a key that was there before reads as absent, not as an error.
  unlink(path_.c_str());
  EXPECT_FALSE(RegistryKey::open("SOFTWARE\\quor").has_value());
  EXPECT_FALSE(readRegistryString("SOFTWARE\\quor", "instdir").has_value());
}

TEST_F(RegistryTest, OnlyTheMachineRootCounts) {
  write(kSample);
  // This value sits under the same subkey path but below HKEY_CURRENT_USER, so a reader that
  // ignored the root would find it.
  EXPECT_FALSE(readRegistryString("SOFTWARE\\quor", "user").has_value());
  EXPECT_FALSE(readRegistryString("HKEY_CURRENT_USER\\SOFTWARE\\quor", "user").has_value());
  // The machine root may be left out, spelled in full or shortened to HKLM; all three reach the
  // same key.
  EXPECT_EQ(readRegistryString("HKEY_LOCAL_MACHINE\\SOFTWARE\\quor", "instdir"), "/opt/quor");
  EXPECT_EQ(readRegistryString("HKLM\\SOFTWARE\\quor", "instdir"), "/opt/quor");
}

TEST_F(RegistryTest, CaseAndViewsFold) {
  write(kSample);
  EXPECT_EQ(readRegistryString("software\\QUOR", "INSTDIR"), "/opt/quor");
  EXPECT_EQ(readRegistryString("SOFTWARE\\quor", "mixed"), "case");
  // The sample holds this key only below WOW6432Node, yet it is found with and without that part
  // of the path.
  EXPECT_EQ(readRegistryString("SOFTWARE\\gs", "path"), "/usr/bin/gs");
  EXPECT_EQ(readRegistryString("SOFTWARE\\WOW6432Node\\gs", "path"), "/usr/bin/gs");
}

TEST_F(RegistryTest, KeyWithOnlySubkeysOpens) {
  write(kSample);
  // No section names this key itself; it exists only as the parent of deep\below, and it does not
  // take over that key's values.
  auto k = RegistryKey::open("SOFTWARE\\deep");
  ASSERT_TRUE(k.has_value());
  EXPECT_FALSE(k->value("x").has_value());
  EXPECT_EQ(readRegistryString("SOFTWARE\\deep\\below", "x"), "y");
}

TEST_F(RegistryTest, FileIsReadAnewOnEveryOpen) {
  write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\quor]\n\"v\"=dword:1\n");
  EXPECT_EQ(readRegistryDword("SOFTWARE\\quor", "v"), 1u);
  write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\quor]\n\"v\"=dword:2\n");
  EXPECT_EQ(readRegistryDword("SOFTWARE\\quor", "v"), 2u);
}

TEST_F(RegistryTest, PathComesFromTheEnvironment) {
  EXPECT_EQ(QuorPlatform::registryFilePath(), path_);
  unsetenv("QUOR_REGISTRY");
  EXPECT_EQ(QuorPlatform::registryFilePath(), "/etc/quor/registry.reg");
  // An empty variable counts as an unset one, so the default path applies in both cases.
  setenv("QUOR_REGISTRY", "", 1);
  EXPECT_EQ(QuorPlatform::registryFilePath(), "/etc/quor/registry.reg");
}

}  // namespace
