// Binding an object in a real naming service: contexts, binding, rebinding, unbinding
// and the failures bindObject reports.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "hostinfo.h"
#include "memorymimeinputstream.h"
#include "namingbind.h"
#include "namingservice.h"
#include "orbtestenv.h"
#include "quorexception.h"
#include "quorlog.h"
#include "stderrcapture.h"

namespace {

using QuorTest::oneName;
using QuorTest::threeLevelName;

const char kModule[] = "example.quor.corba.preview.VEKTRenderer";

// The suite shares one naming service and the ORB set up for it, so names bound by one test are
// still there for the next. Each test therefore works under application names of its own, such as
// "unbinder" or "made"; reusing one would change which contexts are found and which are newly
// bound.
class NamingTest : public ::testing::Test {
 protected:
  // The service has to run first, because its initRef() is handed to the ORB, and the root POA is
  // asked for only after that. A failed start returns from this function alone and leaves first_
  // and second_ null.
  static void SetUpTestSuite() {
    naming_ = new QuorTest::NamingService;
    ASSERT_TRUE(naming_->start()) << naming_->error();
    QuorTest::testOrb(naming_->initRef());
    QuorTest::MemoryStreamContent content;
    // Both objects get the same content, so only their references tell them apart when a test
    // checks which one is bound.
    first_ = new QuorTest::ActiveMemoryStream(QuorTest::rootPoa(), content);
    second_ = new QuorTest::ActiveMemoryStream(QuorTest::rootPoa(), content);
  }
  // Also copes with a start that failed, since deleting a null pointer does nothing.
  static void TearDownTestSuite() {
    delete first_;
    delete second_;
    delete naming_;
  }

  // The message of the Quorvel::Exception that bindObject throws, or "" when none.
  static std::string bindFailure(CORBA::Object_ptr object, const char* application,
                                 const char* module, const char* host) {
    try {
      bindObject(QuorTest::testOrb(), object, application, module, host);
    } catch (const Quorvel::Exception& e) {
      // These are EXPECT checks because an ASSERT needs a function returning void. An exception of
      // another type is not caught here and fails the calling test.
      EXPECT_EQ(e.getFacility(), Quorvel::quorvelcorba);
      EXPECT_EQ(e.getPriority(), ZELTOLOG_ERROR);
      return e.what();
    }
    return std::string();
  }

  // _narrow returns a reference that the caller owns, so callers keep the result in a
  // NamingContext_var, which releases it.
  static CosNaming::NamingContext_ptr root() {
    CORBA::Object_var obj = QuorTest::testOrb()->resolve_initial_references("NameService");
    return CosNaming::NamingContext::_narrow(obj.in());
  }

  static QuorTest::NamingService* naming_;
  static QuorTest::ActiveMemoryStream* first_;
  static QuorTest::ActiveMemoryStream* second_;
};

QuorTest::NamingService* NamingTest::naming_;
QuorTest::ActiveMemoryStream* NamingTest::first_;
QuorTest::ActiveMemoryStream* NamingTest::second_;

TEST_F(NamingTest, BindCreatesContextsAndRebindReplacesTheObject) {
  CORBA::String_var host = hostName();
  std::string log;
  {
    // The text is read while the capture is still alive; the block ends the capture before the
    // checks print failures of their own.
    QuorTest::StderrCapture capture;
    bindObject(QuorTest::testOrb(), first_->ref(), "quor", kModule, host.in());
    log = capture.text();
  }
  // The three paths are prefixes of one another. The full stop closing each searched message keeps
  // them apart: "context /quor." does not match the line for "/quor/example...".
  const std::string app = "/quor", mod = app + "/" + kModule, full = mod + "/" + host.in();
  EXPECT_NE(log.find("INFO: Bound new CORBA context " + app + "."), std::string::npos) << log;
  EXPECT_NE(log.find("INFO: Bound new CORBA context " + mod + "."), std::string::npos) << log;
  EXPECT_NE(log.find("INFO: Bound new CORBA context " + full + "."), std::string::npos) << log;
  EXPECT_NE(log.find("INFO: Resolved root naming context to IOR:"), std::string::npos) << log;

  CosNaming::NamingContext_var ctx = root();
  CORBA::Object_var bound = ctx->resolve(threeLevelName("quor", kModule, host.in()));
  // resolve returns a reference of its own, so the objects are compared with _is_equivalent and
  // not by pointer.
  EXPECT_TRUE(bound->_is_equivalent(first_->ref()));

  // The naming tool finds the binding under the escaped path of the two contexts.
  std::string listing;
  // In a stringified name a dot separates id from kind and a slash separates components. The dots
  // inside the module id are therefore escaped, and only the last one, before "Module", is left
  // plain.
  ASSERT_EQ(naming_->nameclt({"list", "quor.Application/example\\.quor\\.corba\\.preview\\.VEKTRenderer.Module"},
                             &listing),
            0)
      << listing;
  EXPECT_NE(listing.find(std::string(host.in()) + ".Host"), std::string::npos) << listing;

  // A second binding, as after a restart, resolves both contexts and rebinds.
  {
    QuorTest::StderrCapture capture;
    bindObject(QuorTest::testOrb(), second_->ref(), "quor", kModule, host.in());
    log = capture.text();
  }
  EXPECT_NE(log.find("INFO: Resolved CORBA context " + app + "."), std::string::npos) << log;
  EXPECT_NE(log.find("INFO: Resolved CORBA context " + mod + "."), std::string::npos) << log;
  EXPECT_NE(log.find("INFO: Rebound CORBA context " + full + "."), std::string::npos) << log;
  // log was overwritten by the second capture, so the messages of the first binding cannot be
  // found here.
  EXPECT_EQ(log.find("Bound new CORBA context"), std::string::npos) << log;
  bound = ctx->resolve(threeLevelName("quor", kModule, host.in()));
  EXPECT_TRUE(bound->_is_equivalent(second_->ref()));
  EXPECT_FALSE(bound->_is_equivalent(first_->ref()));
}

TEST_F(NamingTest, NilObjectUnbindsAndKeepsTheContexts) {
  bindObject(QuorTest::testOrb(), first_->ref(), "unbinder", kModule, "hostA");
  std::string log;
  {
    QuorTest::StderrCapture capture;
    bindObject(QuorTest::testOrb(), CORBA::Object::_nil(), "unbinder", kModule, "hostA");
    log = capture.text();
  }
  EXPECT_NE(log.find("INFO: Unbound CORBA context /unbinder/" + std::string(kModule) + "/hostA."),
            std::string::npos)
      << log;
  CosNaming::NamingContext_var ctx = root();
  EXPECT_THROW(ctx->resolve(threeLevelName("unbinder", kModule, "hostA")),
               CosNaming::NamingContext::NotFound);
  // Both contexts stay.
  CosNaming::Name two = threeLevelName("unbinder", kModule, "hostA");
  // Cutting the length from 3 to 2 drops the host component and leaves the name of the module
  // context.
  two.length(2);
  CORBA::Object_var moduleContext = ctx->resolve(two);
  EXPECT_FALSE(CORBA::is_nil(CosNaming::NamingContext::_narrow(moduleContext.in())));

  // Unbinding what is no longer bound reports the naming service's own exception.
  EXPECT_EQ(bindFailure(CORBA::Object::_nil(), "unbinder", kModule, "hostA"),
            "Caught NotFound while using the naming service.");
}

// No other test uses "fresh", so neither context exists yet. The unbind creates both levels on its
// way down and fails only at the host, so a failed call still leaves contexts behind.
TEST_F(NamingTest, UnbindOnAnEmptyServiceCreatesTheContexts) {
  std::string log;
  std::string failure;
  {
    QuorTest::StderrCapture capture;
    // bindFailure catches the exception inside the capture, so the messages logged before the
    // throw can still be read.
    failure = bindFailure(CORBA::Object::_nil(), "fresh", "fresh.module", "h");
    log = capture.text();
  }
  EXPECT_EQ(failure, "Caught NotFound while using the naming service.");
  EXPECT_NE(log.find("Bound new CORBA context /fresh."), std::string::npos) << log;
  EXPECT_NE(log.find("Bound new CORBA context /fresh/fresh.module."), std::string::npos) << log;
}

TEST_F(NamingTest, ExistingContextsAreReused) {
  CosNaming::NamingContext_var ctx = root();
  // The kinds "Application" and "Module" are part of the names. With other kinds bindObject would
  // not find these contexts and would bind new ones.
  CosNaming::NamingContext_var app = ctx->bind_new_context(oneName("made", "Application"));
  CosNaming::NamingContext_var mod = app->bind_new_context(oneName("made.module", "Module"));

  std::string log;
  {
    QuorTest::StderrCapture capture;
    bindObject(QuorTest::testOrb(), first_->ref(), "made", "made.module", "h");
    log = capture.text();
  }
  EXPECT_NE(log.find("INFO: Resolved CORBA context /made."), std::string::npos) << log;
  EXPECT_NE(log.find("INFO: Resolved CORBA context /made/made.module."), std::string::npos) << log;
  EXPECT_NE(log.find("INFO: Bound new CORBA context /made/made.module/h."), std::string::npos) << log;
  // Resolving through mod, the context made above, shows that the object went into that very
  // context and not into a replacement.
  CORBA::Object_var bound = mod->resolve(oneName("h", "Host"));
  EXPECT_TRUE(bound->_is_equivalent(first_->ref()));
}

// The name resolves at the blocked level, but the object found there is no naming context. The
// message gives the path down to that level, so it tells the two cases apart.
TEST_F(NamingTest, ALevelBoundToAPlainObjectFailsToNarrow) {
  CosNaming::NamingContext_var ctx = root();
  // Level 1 is an object, not a context.
  ctx->bind(oneName("plain1", "Application"), first_->ref());
  EXPECT_EQ(bindFailure(first_->ref(), "plain1", "m", "h"),
            "Failed to narrow the naming context /plain1.");
  // Level 2 is an object, not a context.
  CosNaming::NamingContext_var app = ctx->bind_new_context(oneName("plain2", "Application"));
  // Level 1 is a real context this time, which lets the call get as far as the module.
  app->bind(oneName("m", "Module"), first_->ref());
  EXPECT_EQ(bindFailure(first_->ref(), "plain2", "m", "h"),
            "Failed to narrow the naming context /plain2/m.");
}

TEST(HostInfo, HostNameIsTheSystemName) {
  // The zeroed buffer and the size of one less keep the last byte zero, so even a name cut at 255
  // bytes is terminated.
  char expected[256] = {};
  ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
  CORBA::String_var name = hostName();
  EXPECT_STREQ(name.in(), expected);
}

// With 4 processors online the expected capacity is 400.
TEST(HostInfo, ProcessorCapacityIsProcessorsTimesHundred) {
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 when it cannot tell the count, which would make the expected value
  // meaningless.
  ASSERT_GT(online, 0);
  EXPECT_EQ(processorCapacity(), online * 100);
  EXPECT_EQ(processorCapacity() % 100, 0);
}

}  // namespace
