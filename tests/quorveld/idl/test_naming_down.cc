// bindObject against a naming service that is not running, or that cannot be reached
// in the middle of the path.
#include <string>

#include <gtest/gtest.h>

#include "memorymimeinputstream.h"
#include "namingbind.h"
#include "namingservice.h"
#include "orbtestenv.h"
#include "quorexception.h"
#include "quorlog.h"

namespace {

using QuorTest::oneName;

const char kModule[] = "example.quor.corba.preview.VEKTRenderer";

// The naming service of the ORB's initial reference: it is stopped before the ORB
// ever talks to it.
class NamingDownTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    naming_ = new QuorTest::NamingService;
    ASSERT_TRUE(naming_->start()) << naming_->error();
    QuorTest::testOrb(naming_->initRef());
    naming_->stop();
    QuorTest::MemoryStreamContent content;
    stream_ = new QuorTest::ActiveMemoryStream(QuorTest::rootPoa(), content);
  }
  static void TearDownTestSuite() {
    delete stream_;
    delete naming_;
  }

  static std::string bindFailure(CORBA::Object_ptr object, const char* application) {
    try {
      bindObject(QuorTest::testOrb(), object, application, kModule, "h");
    } catch (const Quorvel::Exception& e) {
      EXPECT_EQ(e.getFacility(), Quorvel::quorvelcorba);
      EXPECT_EQ(e.getPriority(), ZELTOLOG_ERROR);
      return e.what();
    }
    return std::string();
  }

  static QuorTest::NamingService* naming_;
  static QuorTest::ActiveMemoryStream* stream_;
};

QuorTest::NamingService* NamingDownTest::naming_;
QuorTest::ActiveMemoryStream* NamingDownTest::stream_;

TEST_F(NamingDownTest, ServiceThatIsNotRunningFailsAtTheRootContext) {
  ASSERT_FALSE(naming_->running());
  EXPECT_EQ(bindFailure(stream_->ref(), "quor"),
            "Caught TRANSIENT while resolving the root naming context.");
  EXPECT_EQ(bindFailure(CORBA::Object::_nil(), "quor"),
            "Caught TRANSIENT while resolving the root naming context.");

  // Once it runs (again on its port) the same call binds.
  ASSERT_TRUE(naming_->restart()) << naming_->error();
  EXPECT_EQ(bindFailure(stream_->ref(), "quor"), "");

  // Stopped after it was used, the root context is again what fails; the ORB may notice
  // on the connection it had (COMM_FAILURE) or on a new one (TRANSIENT).
  naming_->stop();
  std::string failure = bindFailure(stream_->ref(), "quor");
  EXPECT_TRUE(failure == "Caught TRANSIENT while resolving the root naming context." ||
              failure == "Caught COMM_FAILURE while resolving the root naming context.")
      << failure;
}

TEST_F(NamingDownTest, ServiceUnreachableBelowTheRootIsReportedAsSuch) {
  ASSERT_TRUE(naming_->restart()) << naming_->error();
  // Level 1 in the running service names the root context of a second service, which
  // then stops: the root resolves, the path below it cannot be reached.
  QuorTest::NamingService other;
  ASSERT_TRUE(other.start()) << other.error();
  CORBA::Object_var otherObj = QuorTest::testOrb()->string_to_object(other.corbaname().c_str());
  CosNaming::NamingContext_var otherRoot = CosNaming::NamingContext::_narrow(otherObj.in());
  ASSERT_FALSE(CORBA::is_nil(otherRoot.in()));
  CORBA::Object_var rootObj = QuorTest::testOrb()->resolve_initial_references("NameService");
  CosNaming::NamingContext_var root = CosNaming::NamingContext::_narrow(rootObj.in());
  root->bind_context(oneName("elsewhere", "Application"), otherRoot.in());
  other.stop();

  EXPECT_EQ(bindFailure(stream_->ref(), "elsewhere"), "Unable to contact the naming service.");
  EXPECT_EQ(bindFailure(CORBA::Object::_nil(), "elsewhere"), "Unable to contact the naming service.");
}

}  // namespace
