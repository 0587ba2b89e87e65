// The result cache against hostile clients, end to end: identity texts that could forge
// manifest lines, and overlong ones, are refused with IOError before the daemon reads
// the client's stream, and the daemon serves on.
#include <gtest/gtest.h>

#include <string>

#include "daemonsuite.h"
#include "e2eclient.h"
#include "orbtestenv.h"
#include "quorveldprocess.h"

namespace QuorTest {
namespace {

// Starts one daemon for the whole suite and sends it render requests whose name, stamp, annotation
// colour or MIME type is malformed. GoogleTest runs the static set-up once before the first test
// and the tear-down once after the last, so the tests share that daemon and whatever state earlier
// requests left in it. Each test makes its own client streams and calls through the shared
// renderer_.
class CacheE2ETest : public DaemonSuite<CacheE2ETest> {
 protected:
  static void SetUpTestSuite() {
    startDaemon({}, {{"quorveld_job_nWorkers", "2"}, {"quorveld_job_renderTimeout", "20"}});
  }
  static void TearDownTestSuite() { stopDaemon(); }
};

struct HostileCase {
  const char* what;
  std::string name;
  std::string stamp;
  std::string colour;  // of one drawn annotation; empty: none
  // Compared with the whole exception text, so a change of wording or of the limit in the daemon
  // must be repeated here.
  const char* message;
};

TEST_F(CacheE2ETest, IdentityTextsThatCouldForgeManifestLinesOrAreOverlongAreRefused) {
  // Each row spoils one text and leaves the others harmless, so the message shows which check
  // refused it. The long name has 120 * 1024 = 122880 bytes, the number its message quotes.
  const HostileCase cases[] = {
      {"line break in the name", "victim\r\ninput_unique_name=other", "", "",
       "Input unique name holds a control character."},
      {"120 KB name", std::string(120 * 1024, 'n'), "", "",
       "Input unique name is too long (122880 bytes, at most 4096)."},
      {"line break in the stamp", "stamped", "DRAFT\ninput_unique_tag=x", "",
       "Stamp holds a control character."},
      {"line break in an annotation colour", "coloured", "", "#ff0000\r\nstamp=",
       "Input unique tag holds a control character."},
  };
  const std::string fdf = "%FDF-1.2\n%%EOF\n";
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto stream = clientStream(c.name, rectangleHpgl());
    auto annotation = clientStream("note.fdf", fdf, 1000000000.0, "application/vnd.fdf");
    preview::AnnotationSeq annotations;
    // Just the colour row sends an annotation; the other rows pass an empty sequence.
    if (!c.colour.empty()) {
      annotations.length(1);
      // The sequence element releases its reference when it is destroyed, so it is given one of
      // its own.
      annotations[0].stream = preview::IMimeInputStream::_duplicate(annotation->ref());
      annotations[0].paramA = CORBA::string_dup("tester");
      annotations[0].paramB = CORBA::string_dup("note");
      annotations[0].color = CORBA::string_dup(c.colour.c_str());
      annotations[0].kind = preview::ANNOTATION_DRAWN;
    }
    try {
      preview::IMimeInputStream_var result = renderer_->renderPngByPixelSize(
          stream->ref(), 200, false, 0, c.stamp.c_str(), annotations);
      ADD_FAILURE() << "accepted";
    } catch (const preview::IOError& e) {
      // This handler must stand before the one for CORBA::Exception, the base class, which would
      // otherwise take the expected refusal and report it as a failure.
      EXPECT_EQ(std::string(e.message.in()), c.message);
    } catch (const CORBA::Exception& e) {
      ADD_FAILURE() << describeCorbaException(e);
    }
    // refused before any job: the client's drawing was never read
    EXPECT_EQ(stream->servant().calls("readBlock"), 0);
    EXPECT_EQ(annotation->servant().calls("readBlock"), 0);
  }
  // An ordinary request after the four refusals shows that the same daemon still renders.
  auto good = clientStream("after-hostile", rectangleHpgl());
  preview::IMimeInputStream_var result = described([&] {
    return renderer_->renderPngByPixelSize(good->ref(), 200, false, 0, "",
                                           preview::AnnotationSeq());
  });
  // The lambda writes the file before it returns the path, so decodePng finds the finished PNG;
  // its width must be the 200 pixels asked for.
  EXPECT_EQ(decodePng([&] {
              const std::string path = inst_->dir() + "/good.png";
              fetchResult(result.in(), path);
              return path;
            }()).width,
            200u);
}

TEST_F(CacheE2ETest, AMimeTypeThatCouldForgeManifestLinesIsNeverStored) {
  auto stream = clientStream("mime-forger", rectangleHpgl(), 1000000000.0,
                             "image/hpgl\r\ninput_unique_name=other");
  // Checks the exception's type alone, not its text.
  EXPECT_THROW(renderer_->renderPngByPixelSize(stream->ref(), 200, false, 0, "",
                                               preview::AnnotationSeq()),
               preview::IOError);
}

}  // namespace
}  // namespace QuorTest
