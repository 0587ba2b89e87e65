// The memory reserve: given up once when memory runs out, with a stop request each time.
#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <string>

#include "base_test_util.h"
#include "zeltoexception.h"
#include "zeltosignal.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool kSanitized = true;
#else
const bool kSanitized = false;
#endif

class Reserve : public basetest::SignalClean {};

TEST_F(Reserve, InstallTwiceThrowsUntilGivenUp) {
  Zelto::installNewHandler(1 << 20);
  try {
    Zelto::installNewHandler(1 << 20);
    ADD_FAILURE() << "second install did not throw";
  } catch (const Zelto::Exception& e) {
    EXPECT_STREQ("installNewHandler() called twice.", e.what());
    EXPECT_EQ(2, e.getFacility());
  }

  // Exhaustion: the handler gives the reserve up, asks for a stop and fails the request.
  std::new_handler handler = std::get_new_handler();
  ASSERT_NE(nullptr, handler);
  std::string out = basetest::captureLog([&] { EXPECT_THROW(handler(), std::bad_alloc); });
  EXPECT_NE(std::string::npos, out.find("INFO: Sending signal 2.\n")) << out;
  EXPECT_EQ(2, Zelto::getHupSignalCatched());
  EXPECT_TRUE(Zelto::getSignalWinEventHandle()->isSet());
  basetest::clearSignals();

  // A second exhaustion only asks again.
  out = basetest::captureLog([&] { EXPECT_THROW(handler(), std::bad_alloc); });
  EXPECT_NE(std::string::npos, out.find("INFO: Sending signal 2.\n")) << out;
  EXPECT_EQ(2, Zelto::getHupSignalCatched());
  basetest::clearSignals();

  // Given up, it may be set up again.
  EXPECT_NO_THROW(Zelto::installNewHandler(4096));
}

TEST_F(Reserve, RealAllocationFailureGoesThroughTheHandler) {
  if (kSanitized) GTEST_SKIP() << "sanitizer allocators do not call the new-handler";
  volatile size_t huge = static_cast<size_t>(1) << 62;
  std::string out = basetest::captureLog([&] {
    EXPECT_THROW(
        {
          void* volatile p = ::operator new(huge);
          ::operator delete(p);
        },
        std::bad_alloc);
  });
  EXPECT_NE(std::string::npos, out.find("Sending signal 2.")) << out;
  EXPECT_EQ(2, Zelto::getHupSignalCatched());
}

TEST_F(Reserve, ReserveThatCannotBeHadThrows) {
  if (kSanitized) GTEST_SKIP() << "sanitizer allocators abort on impossible sizes";
  std::set_new_handler(nullptr);
  // Whatever the previous test left, free the reserve first.
  Zelto::mallocFailHandler();
  basetest::clearSignals();
  try {
    Zelto::installNewHandler(1ULL << 62);
    ADD_FAILURE() << "no exception";
  } catch (const Zelto::CException& e) {
    EXPECT_EQ(0, std::string(e.what()).rfind(
                     "Cannot malloc 4611686018427387904 bytes of extra memory for new_handler: ", 0))
        << e.what();
  }
}

}  // namespace
