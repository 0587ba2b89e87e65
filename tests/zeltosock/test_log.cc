// The socket library's log service and exceptions: which service's level decides, the
// facility table, and the interrupt number.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>

#include "zeltoexception.h"
#include "zeltosockexception.h"
#include "zeltosocklog.h"
#include "sock_test_util.h"

namespace {

using sock_test::stderrOf;

// Checks the socket library's log service and exceptions against two process-wide service records,
// the base one and the socket one. The tests change levels and masks in those records directly,
// then capture stderr to see whether a message passes. Because the records outlive each test, the
// fixture saves their values before the body and puts them back afterwards, so a test may rely on
// the starting values.
class SockLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    baseLevel_ = Zelto::log_service->level;
    sockLevel_ = Zelto::Sock::log_service->level;
    sockMask_ = Zelto::Sock::log_service->facility_mask;
  }
  // Runs even when an ASSERT ends the test body early, so changed levels do not leak into the next
  // test.
  void TearDown() override {
    Zelto::log_service->level = baseLevel_;
    Zelto::Sock::log_service->level = sockLevel_;
    Zelto::Sock::log_service->facility_mask = sockMask_;
  }
  int baseLevel_, sockLevel_;
  uint32_t sockMask_;
};

TEST_F(SockLogTest, ServiceRecord) {
  EXPECT_STREQ(Zelto::Sock::log_service->name, "zeltosock");
  EXPECT_EQ(Zelto::Sock::log_service->level, 6);
  EXPECT_EQ(Zelto::Sock::log_service->facility_mask, 0u);
  const char* names[] = {"zeltosock", "zeltotrans", "zeltoloop", "zeltoserver"};
  uint32_t bits[] = {1, 2, 4, 8};
  const zeltolog_facility_st* f = Zelto::Sock::log_service->facilities;
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(f[i].name, names[i]);
    EXPECT_EQ(f[i].bit, bits[i]);
  }
  // The entry after the four facilities has a null name, which lets a reader of the table stop
  // without knowing its length.
  EXPECT_EQ(f[4].name, nullptr);
}

TEST_F(SockLogTest, ExceptionsLogThroughTheBaseService) {
  Zelto::Sock::Exception e(1, 3, "device %d failed", 7);
  EXPECT_STREQ(e.what(), "device 7 failed");
  EXPECT_EQ(e.getService(), Zelto::log_service);
  // The exception has level 3: base level 2 silences it even though the socket level is 7, and
  // base level 3 lets it through.
  Zelto::log_service->level = 2;
  Zelto::Sock::log_service->level = 7;
  EXPECT_EQ(stderrOf([&] { e.log(); }), "");
  Zelto::log_service->level = 3;
  EXPECT_NE(stderrOf([&] { e.log(); }).find("ERROR: device 7 failed\n"), std::string::npos);
}

TEST_F(SockLogTest, CExceptionInterruptAndText) {
  Zelto::Sock::CException interrupted(1, 3, 10004, "Wait interrupted");
  EXPECT_TRUE(interrupted.isInterrupt());
  EXPECT_EQ(interrupted.getErrno(), 10004u);
  Zelto::Sock::CException refused(1, 3, ECONNREFUSED, "connect: connect(2) failed");
  EXPECT_FALSE(refused.isInterrupt());
  EXPECT_EQ(std::string(refused.what()), std::string("connect: connect(2) failed: ") + strerror(ECONNREFUSED) + ".");
  // The constructor without an error number picks up errno, so errno is set directly before it.
  errno = ENOENT;
  Zelto::Sock::CException fromErrno(1, 3, "open %s", "x");
  EXPECT_EQ(fromErrno.getErrno(), static_cast<unsigned>(ENOENT));
  // Here the caller supplies the system text, which is appended after a colon in place of a
  // strerror text.
  Zelto::Sock::CException resolver(1, 3, -2, Zelto::Sock::CException::SystemText{"Name or service not known"},
                                   "Cannot resolve address %s", "nohost");
  EXPECT_STREQ(resolver.what(), "Cannot resolve address nohost: Name or service not known.");
}

TEST_F(SockLogTest, FilterBySockLevelAndMask) {
  auto write = [] { Zelto::Sock::zeltolog(2, 7, "transport detail %d", 1); };
  EXPECT_EQ(stderrOf(write), "");
  // A matching facility bit passes the level 7 message although the service level is still 6; mask
  // 1 shares no bit with facility 2, so the message is dropped again.
  Zelto::Sock::log_service->facility_mask = 2;
  EXPECT_NE(stderrOf(write).find("DEBUG: transport detail 1\n"), std::string::npos);
  Zelto::Sock::log_service->facility_mask = 1;
  EXPECT_EQ(stderrOf(write), "");
  Zelto::Sock::log_service->facility_mask = 0;
  Zelto::Sock::log_service->level = 7;
  EXPECT_NE(stderrOf(write).find("DEBUG: transport detail 1\n"), std::string::npos);
}

TEST_F(SockLogTest, ParseArgTakesItsOwnItems) {
  char a0[] = "prog", a1[] = "-v", a2[] = "zeltosock", a3[] = "-f", a4[] = "zeltotrans,other";
  char* argv[] = {a0, a1, a2, a3, a4, nullptr};
  int argc = 5;
  Zelto::Sock::zeltolog_parse_arg(&argc, argv);
  EXPECT_EQ(Zelto::Sock::log_service->level, 7);
  EXPECT_EQ(Zelto::Sock::log_service->facility_mask & 2u, 2u);
  // Five arguments become three: "-v zeltosock" is consumed whole, while "-f" stays because its
  // list still holds "other" after "zeltotrans" is taken out.
  ASSERT_EQ(argc, 3);
  EXPECT_STREQ(argv[1], "-f");
  EXPECT_STREQ(argv[2], "other");
}

}  // namespace
