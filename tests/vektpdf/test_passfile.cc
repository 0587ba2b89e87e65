// The signer's password file: at most 31 bytes after one line end is stripped, refused
// otherwise; its content never shows in error texts or log lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "pdf_test_util.h"

namespace {

using vpt::TempDir;

// GoogleTest builds a new fixture for each TEST_F, so every test starts with its own directory and
// log capture, and a check on the log sees only what that test caused.
class PassFile : public ::testing::Test {
 protected:
  // Joins the captured lines afresh on each call, so a later call also covers what was logged in
  // between.
  std::string allLogs() const {
    std::string s;
    for (const auto& l : log_.lines) s += l + "\n";
    return s;
  }
  TempDir dir_;
  vpt::LogCapture log_;
};

TEST_F(PassFile, ContentsAndLineEnds) {
  const std::string p31(31, 'k');
  struct Case {
    std::string content;
    bool ok;
    std::string expected;
  } cases[] = {
      {"Secret-1\n", true, "Secret-1"},
      {"Secret-1\r\n", true, "Secret-1"},
      {"Secret-1", true, "Secret-1"},
      {"Secret-1\n\n", true, "Secret-1\n"},  // only one line end goes
      {"", true, ""},
      {"\n", true, ""},
      {p31, true, p31},
      {p31 + "\r\n", true, p31},
      {p31 + "x", false, ""},
      {p31 + "xy\n", false, ""},
      {std::string(5000, 'z'), false, ""},
      {std::string("ab\0cd", 5), false, ""},
  };
  // The limit applies after stripping: 31 bytes plus CR LF are 33 in the file and pass, while 31
  // plus "xy" and LF leave 33 and fail. A zero byte inside the content is refused as well.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.size());
    std::string path = dir_.file("pass.txt");
    vpt::writeFile(path, c.content);
    // Without read permission for others no warning is due, which the empty log expected after the
    // loop relies on.
    chmod(path.c_str(), 0600);
    char buf[32];
    // The filler shows that the terminator, and the zeros expected after a refusal, were written
    // by the call.
    memset(buf, 'Q', sizeof buf);
    int rc = vekt_pdf_read_passfile(buf, sizeof buf, path.c_str());
    if (c.ok) {
      ASSERT_EQ(rc, 0) << vekt_get_error();
      EXPECT_EQ(std::string(buf), c.expected);
    } else {
      EXPECT_NE(rc, 0);
      // A refusal must clear all 32 bytes, so no part of the password stays behind in the caller's
      // buffer.
      for (char ch : buf) EXPECT_EQ(ch, 0);
      std::string err = vekt_get_error();
      EXPECT_NE(err.find("pass.txt"), std::string::npos) << err;
      if (c.content.size() > 2) {
        EXPECT_EQ(err.find(c.content.substr(0, 8)), std::string::npos) << err;
      }
    }
  }
  EXPECT_EQ(allLogs(), "");
}

TEST_F(PassFile, LongContentIsRefusedWithTheLimitInTheText) {
  std::string path = dir_.file("long.txt");
  // Stripping the line end leaves 32 bytes, one over the limit.
  vpt::writeFile(path, std::string(32, 'L') + "\n");
  chmod(path.c_str(), 0600);
  char buf[32];
  ASSERT_NE(vekt_pdf_read_passfile(buf, sizeof buf, path.c_str()), 0);
  EXPECT_NE(std::string(vekt_get_error()).find("more than 31 bytes"), std::string::npos)
      << vekt_get_error();
  EXPECT_EQ(std::string(vekt_get_error()).find("LLLL"), std::string::npos);
}

TEST_F(PassFile, MissingFilesDirectoriesAndBadArgumentsFail) {
  char buf[32];
  EXPECT_NE(vekt_pdf_read_passfile(buf, sizeof buf, dir_.file("none.txt").c_str()), 0);
  EXPECT_NE(std::string(vekt_get_error()).find("none.txt"), std::string::npos);
  // On Linux a directory can be opened for reading and only the read fails, so opening alone
  // proves nothing.
  EXPECT_NE(vekt_pdf_read_passfile(buf, sizeof buf, dir_.path().c_str()), 0);
  EXPECT_NE(vekt_pdf_read_passfile(buf, 0, dir_.file("none.txt").c_str()), 0);
  EXPECT_NE(vekt_pdf_read_passfile(nullptr, 32, dir_.file("none.txt").c_str()), 0);
  EXPECT_NE(vekt_pdf_read_passfile(buf, sizeof buf, nullptr), 0);
}

TEST_F(PassFile, WorldReadableFileIsWarnedAboutWithoutItsContent) {
  const char secret[] = "Zebra-Quartz-93";
  std::string path = dir_.file("open.txt");
  vpt::writeFile(path, std::string(secret) + "\n");
  // Mode 0644 lets group and others read; this leads to a warning, and the password is still
  // delivered.
  chmod(path.c_str(), 0644);
  char buf[32];
  ASSERT_EQ(vekt_pdf_read_passfile(buf, sizeof buf, path.c_str()), 0);
  EXPECT_STREQ(buf, secret);
  std::string logs = allLogs();
  EXPECT_NE(logs.find("readable by others"), std::string::npos) << logs;
  EXPECT_EQ(logs.find(secret), std::string::npos) << logs;

  // The password then opens a signer without appearing anywhere either.
  vekt_pdf_file* pdf = vpt::openPdf(vpt::dataPath("pdf/asym.pdf"));
  ASSERT_TRUE(pdf);
  // The key file was never created, so the call must fail and leave an error text to search for
  // the password.
  EXPECT_NE(vekt_pdf_file_set_signer(pdf, dir_.file("missing.p12").c_str(), buf), 0);
  EXPECT_EQ(std::string(vekt_get_error()).find(secret), std::string::npos);
  vekt_destroy_pdf_file(pdf);
  EXPECT_EQ(allLogs().find(secret), std::string::npos);
}

}  // namespace
