// What a failed job tells its client: a full disk or an exhausted quota is said so by its
// error number, and the server's paths stay in the log.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "jobfailure.h"
#include "quorexception.h"
#include "quorlog.h"
#include "rendererjob.h"
#include "stderrcapture.h"
#include "vektrenderercache.h"

namespace {

using Quorvel::JobFailure;
using Quorvel::RendererJob;

// One identity serves each case here, since the tests vary only the exception and the ladder that
// reads it.
const Quorvel::JobIdentity kJob{"order-4711", "plan.plt", "72dpi,0deg", "", 12.5, "png"};
// This path has to turn up in the log and must be missing from the client's message.
const std::string kJobFile = "/srv/quor/var/cache/jobs/job_0003";

// currentJobFailure is given no exception, so it has to be called inside the handler, while the
// thrown one is still current. The thrower is a plain function pointer, so the lambdas passed in
// may not capture; they reach kJobFile because it has namespace scope.
JobFailure failureOf(void (*thrower)(), Quorvel::ExceptionLadder ladder) {
  try {
    thrower();
  } catch (...) {
    return Quorvel::currentJobFailure(kJob, ladder);
  }
  // Reached only when the thrower returns normally; the default failure then goes to the caller's
  // checks.
  return {};
}

// Three throwers run through three ladders, nine passes in all, and the answer may not depend on
// the ladder. Messages are compared whole, so a path anywhere in them fails the test.
TEST(JobFailure, AFullDiskIsToldByItsErrorNumberWithoutTheServersPath) {
  struct Case {
    const char* what;
    void (*thrower)();
    const char* message;
  } cases[] = {
      {"the cache's own full-disk error",
       [] { Quorvel::VEKTRendererCache::throwDiskFull(kJobFile); },
       "Disk full writing the result: No space left on device."},
      {"a write that failed with ENOSPC",
       [] {
         throw Quorvel::CException(Quorvel::quorveld, ZELTOLOG_ERROR, ENOSPC, "Cannot write %s",
                                   kJobFile.c_str());
       },
       "Disk full writing the result: No space left on device."},
      {"an exhausted quota",
       [] {
         // Same text as the case above; only the error number differs, and with it the reason at
         // the end of the message.
         throw Quorvel::CException(Quorvel::quorveld, ZELTOLOG_ERROR, EDQUOT, "Cannot write %s",
                                   kJobFile.c_str());
       },
       "Disk full writing the result: Disk quota exceeded."},
  };
  for (const Case& c : cases) {
    for (auto ladder : {Quorvel::ExceptionLadder::kRender, Quorvel::ExceptionLadder::kTransfer,
                        Quorvel::ExceptionLadder::kStandard}) {
      SCOPED_TRACE(c.what);
      // Made anew in each pass and before the throw, so a path logged by an earlier pass cannot
      // satisfy the log check.
      QuorTest::StderrCapture capture;
      const JobFailure f = failureOf(c.thrower, ladder);
      const std::string log = capture.text();
      EXPECT_EQ(f.status, RendererJob::statusIoError);
      EXPECT_EQ(f.message, c.message);
      EXPECT_FALSE(f.clientLost);
      // the operator still learns which file
      EXPECT_NE(log.find(kJobFile), std::string::npos) << log;
    }
  }
  // The same answer without an exception: diskFullFailure is handed the path, logs it in full and
  // leaves it out of the message.
  QuorTest::StderrCapture capture;
  const JobFailure f = Quorvel::diskFullFailure(kJob, kJobFile);
  EXPECT_EQ(f.status, RendererJob::statusIoError);
  EXPECT_EQ(f.message, "Disk full writing the result: No space left on device.");
  EXPECT_NE(capture.text().find("Disk full writing file " + kJobFile + ": No space left on device."),
            std::string::npos)
      << capture.text();
}

// The counterpart to the disk-full cases: with EIO the exception's own formatted text reaches the
// client, followed by the system's wording for the number. The status is statusIoError in both.
TEST(JobFailure, OtherSystemErrorsKeepTheirOwnText) {
  const JobFailure f = failureOf(
      [] {
        throw Quorvel::CException(Quorvel::quorveld, ZELTOLOG_ERROR, EIO, "Cannot read %s",
                                  "input");
      },
      Quorvel::ExceptionLadder::kRender);
  EXPECT_EQ(f.status, RendererJob::statusIoError);
  EXPECT_EQ(f.message, "Cannot read input: Input/output error.");
}

}  // namespace
