// The product exceptions and the product log service "quor".
#include <errno.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorexception.h"
#include "quorlog.h"
#include "stderrcapture.h"
#include "tempdir.h"

namespace {

// Restores the global service record after each test.
class QuorLogTest : public ::testing::Test {
 protected:
  // Copies the record by value. Tests change it through the log_service pointer, which refers to
  // this same static object.
  void SetUp() override { saved_ = Quorvel::log_service_static; }
  void TearDown() override {
    Quorvel::log_service_static = saved_;
    // Undoes the setenv of the registry test, so that later tests do not read its file.
    unsetenv("QUOR_REGISTRY");
  }
  zeltolog_service_st saved_;
};

TEST_F(QuorLogTest, ServiceRecordAndFacilityTable) {
  EXPECT_EQ(Quorvel::log_service, &Quorvel::log_service_static);
  EXPECT_STREQ(Quorvel::log_service->name, "quor");
  EXPECT_EQ(Quorvel::log_service->facility_mask, 0u);
  EXPECT_EQ(Quorvel::log_service->level, 6);
  EXPECT_EQ(Quorvel::log_service->facilities, Quorvel::log_facilities);

  struct Entry {
    const char* name;
    uint32_t bit;
  };
  const std::vector<Entry> expected = {
      {"quorvelcorba", 0x1}, {"quorvelstream", 0x2}, {"quorvelvekt", 0x4},
      {"quorvelpng", 0x8},   {"quorveld", 0x10},     {"quorvelc", 0x20},
      {"quorvelfft", 0x40},  {"quorvelgs", 0x80},    {"quorvelsvg", 0x100}};
  size_t i = 0;
  // The table has no stored length; an entry with a null name ends it.
  for (; Quorvel::log_facilities[i].name; ++i) {
    // Must be an ASSERT: a table longer than expected would otherwise index past the end of the
    // vector.
    ASSERT_LT(i, expected.size());
    EXPECT_STREQ(Quorvel::log_facilities[i].name, expected[i].name);
    EXPECT_EQ(Quorvel::log_facilities[i].bit, expected[i].bit);
  }
  // Catches a table that is too short, which the loop alone would accept.
  EXPECT_EQ(i, expected.size());
  EXPECT_EQ(Quorvel::log_facilities[i].bit, 0u);
  // The code's constants name the same bits as the table.
  EXPECT_EQ(Quorvel::quorvelcorba, 0x1);
  EXPECT_EQ(Quorvel::quorveld, 0x10);
  EXPECT_EQ(Quorvel::quorvelgs, 0x80);
}

TEST_F(QuorLogTest, DebugPassesOnlyWhenItsFacilityIsOn) {
  QuorTest::StderrCapture capture;
  // With the initial mask of 0 and level 6, the debug line is held back while the info line below
  // passes.
  Quorvel::zeltolog(Quorvel::quorvelpng, ZELTOLOG_DEBUG, "hidden %d", 1);
  Quorvel::zeltolog(Quorvel::quorvelpng, ZELTOLOG_INFO, "shown %d", 2);
  // Opens debug output for this one facility; the quorvelgs line below still has to stay hidden.
  Quorvel::log_service->facility_mask = Quorvel::quorvelpng;
  Quorvel::zeltolog(Quorvel::quorvelpng, ZELTOLOG_DEBUG, "switched on %d", 3);
  Quorvel::zeltolog(Quorvel::quorvelgs, ZELTOLOG_DEBUG, "other facility %d", 4);
  std::string text = capture.text();
  EXPECT_EQ(text.find("hidden 1"), std::string::npos) << text;
  EXPECT_NE(text.find("INFO: shown 2"), std::string::npos) << text;
  EXPECT_NE(text.find("DEBUG: switched on 3"), std::string::npos) << text;
  EXPECT_EQ(text.find("other facility 4"), std::string::npos) << text;
}

// "-v quor" raises the level from 6 to 7, and "-f" with its list sets the mask to 0x80 | 0x40 =
// 0xc0. These four arguments are removed, so argc falls from 6 to 2 and the unknown "-x" moves up
// to index 1.
TEST_F(QuorLogTest, ParseArgTakesCommandLineSwitchesOfTheService) {
  char a0[] = "prog", a1[] = "-v", a2[] = "quor", a3[] = "-f", a4[] = "quorvelgs,quorvelfft",
       a5[] = "-x";
  char* argv[] = {a0, a1, a2, a3, a4, a5, nullptr};
  int argc = 6;
  Quorvel::zeltolog_parse_arg(&argc, argv);
  EXPECT_EQ(Quorvel::log_service->level, 7);
  EXPECT_EQ(Quorvel::log_service->facility_mask,
            static_cast<uint32_t>(Quorvel::quorvelgs | Quorvel::quorvelfft));
  ASSERT_EQ(argc, 2);
  EXPECT_STREQ(argv[1], "-x");
  // The shortened array must still end in a null pointer, as argv does by convention.
  EXPECT_EQ(argv[2], nullptr);
}

TEST_F(QuorLogTest, ParseArgTakesRegistrySwitchesBelowSoftwareQuor) {
  QuorTest::TempDir dir;
  std::string reg = dir.writeFile("registry.reg",
                                  "Windows Registry Editor Version 5.00\n\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\quor]\n"
                                  "\"quorvelpng\"=dword:00000001\n"
                                  "\"quorvelcorba\"=dword:00000000\n");
  // Must be set before the parse call, which finds the registry file through this variable.
  setenv("QUOR_REGISTRY", reg.c_str(), 1);
  char a0[] = "prog";
  char* argv[] = {a0, nullptr};
  int argc = 1;
  Quorvel::zeltolog_parse_arg(&argc, argv);
  // A value of 1 switches the facility's bit on; the entry with 0 leaves its bit clear. Nothing in
  // the file concerns the level, so it stays 6.
  EXPECT_EQ(Quorvel::log_service->facility_mask, static_cast<uint32_t>(Quorvel::quorvelpng));
  EXPECT_EQ(Quorvel::log_service->level, 6);
}

TEST(QuorException, CarriesProductServiceFacilityPriorityAndMessage) {
  try {
    // Thrown as the product type but caught below as the base, which shows that handlers for
    // Zelto::Exception also receive product exceptions. The dynamic_cast confirms that the full
    // type is kept.
    throw Quorvel::Exception(Quorvel::quorvelcorba, ZELTOLOG_ERROR, "Failed %s %d.", "to bind", 7);
  } catch (const Zelto::Exception& e) {
    EXPECT_EQ(e.getService(), Quorvel::log_service);
    EXPECT_EQ(e.getFacility(), Quorvel::quorvelcorba);
    EXPECT_EQ(e.getPriority(), ZELTOLOG_ERROR);
    EXPECT_STREQ(e.what(), "Failed to bind 7.");
    EXPECT_NE(dynamic_cast<const Quorvel::Exception*>(&e), nullptr);
  }
}

TEST(QuorException, ServiceConstructorHasNoMessage) {
  Quorvel::Exception e(Zelto::log_service, 4, 2);
  EXPECT_EQ(e.getService(), Zelto::log_service);
  EXPECT_EQ(e.getFacility(), 4);
  EXPECT_EQ(e.getPriority(), 2);
  // Without a message, what() still returns readable text instead of null.
  EXPECT_STREQ(e.what(), "(null message; out of memory)");
}

TEST(QuorException, LongMessagesAreKeptWhole) {
  // The finished message has 5005 characters. The "] 42" after the long part would be missing if
  // formatting cut the text at a smaller fixed size.
  std::string long_text(5000, 'x');
  Quorvel::Exception e(Quorvel::quorveld, ZELTOLOG_WARN, "[%s] %d", long_text.c_str(), 42);
  EXPECT_EQ(std::string(e.what()), "[" + long_text + "] 42");
}

TEST(QuorException, CopiesOwnTheirMessage) {
  Quorvel::Exception original(Quorvel::quorveld, ZELTOLOG_ERROR, "first");
  Quorvel::Exception copy(original);
  // Changing the original after the copy was made would show in the copy if both shared one
  // message.
  original.appendMessage(" and more");
  EXPECT_STREQ(copy.what(), "first");
  EXPECT_STREQ(original.what(), "first and more");
}

TEST(QuorCException, AppendsTheSystemTextOfTheGivenError) {
  Quorvel::CException e(Quorvel::quorvelgs, ZELTOLOG_ERROR, ENOENT, "Cannot open %s", "gs");
  EXPECT_EQ(e.getService(), Quorvel::log_service);
  EXPECT_EQ(e.getFacility(), Quorvel::quorvelgs);
  EXPECT_EQ(e.getErrno(), static_cast<unsigned>(ENOENT));
  // The expected text is built with strerror because its wording depends on the platform. The
  // format is the message, a colon and blank, the system text and a full stop.
  EXPECT_EQ(std::string(e.what()), std::string("Cannot open gs: ") + strerror(ENOENT) + ".");
  EXPECT_FALSE(e.isInterrupt());
}

TEST(QuorCException, TakesTheLastSystemErrorAtConstruction) {
  const struct {
    int error;
  } cases[] = {{EACCES}, {EPIPE}, {0}};
  for (const auto& c : cases) {
    // Set directly before the construction, since any library call in between could change errno.
    // The checks compare with c.error for the same reason.
    errno = c.error;
    Quorvel::CException e(Quorvel::quorveld, ZELTOLOG_ERROR, "Call failed");
    EXPECT_EQ(e.getErrno(), static_cast<unsigned>(c.error));
    ASSERT_NE(e.getStrError(), nullptr);
    EXPECT_EQ(std::string(e.what()), std::string("Call failed: ") + strerror(c.error) + ".");
  }
}

TEST(QuorCException, InterruptNumberIsRecognised) {
  // The three numbers have the same low 16 bits, 10004, under different high parts: 0, 1 and
  // 0x7ffe. Each must be recognised as an interrupt and be reported by getErrno as plain 10004.
  const int numbers[] = {10004, 10004 + 0x10000, 0x7ffe0000 + 10004};
  for (int n : numbers) {
    Quorvel::CException e(Quorvel::quorveld, ZELTOLOG_ERROR, n, "wait");
    EXPECT_TRUE(e.isInterrupt()) << n;
    EXPECT_EQ(e.getErrno(), 10004u) << n;
    // Asked through the base type as well, because the wait loops catch Zelto::CException and
    // decide there by isInterrupt().
    const Zelto::CException& base = e;
    EXPECT_TRUE(base.isInterrupt());
  }
}

TEST(QuorException, LogWritesThroughTheProductService) {
  // This test does not use the QuorLogTest fixture, so it saves the service record itself and puts
  // it back before the checks.
  zeltolog_service_st saved = Quorvel::log_service_static;
  QuorTest::StderrCapture capture;
  Quorvel::Exception(Quorvel::quorvelgs, ZELTOLOG_ERROR, "error line %d", 1).log();
  Quorvel::Exception(Quorvel::quorvelgs, ZELTOLOG_DEBUG, "debug line %d", 2).log();
  // The same kind of debug exception that was held back above must now pass, here as a CException
  // with its system text.
  Quorvel::log_service->facility_mask = Quorvel::quorvelgs;
  Quorvel::CException(Quorvel::quorvelgs, ZELTOLOG_DEBUG, EPIPE, "debug line %d", 3).log();
  Quorvel::log_service_static = saved;
  std::string text = capture.text();
  EXPECT_NE(text.find("ERROR: error line 1"), std::string::npos) << text;
  EXPECT_EQ(text.find("debug line 2"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("DEBUG: debug line 3: ") + strerror(EPIPE) + "."),
            std::string::npos)
      << text;
}

}  // namespace
