// The PNG job's unique tag with annotations: their key (asked of the client's streams)
// followed by how each one is painted.
#include <gtest/gtest.h>

#include "memorymimeinputstream.h"
#include "orbtestenv.h"
#include "vektpngrendererjob.h"

namespace Quorvel {
namespace {

TEST(PngJobTagWithAnnotations, NamesEachAnnotationAndHowItIsPainted) {
  QuorTest::MemoryStreamContent content;
  content.uniqueName = "notes/ink";
  content.prettyName = "ink.fdf";
  content.timestamp = 1234567890.25;
  // Both annotations share this one stream, so their keys have the same names and timestamp and
  // differ in paramB alone.
  QuorTest::ActiveMemoryStream stream(QuorTest::rootPoa(), content);
  preview::AnnotationSeq annotations;
  annotations.length(2);
  const preview::AnnotationKind kinds[] = {preview::ANNOTATION_DRAWN, preview::ANNOTATION_MODE_3};
  const char* colors[] = {"#00ff00", ""};
  for (CORBA::ULong i = 0; i < 2; ++i) {
    // The sequence member releases its reference when it goes, so it gets a duplicate of its own.
    annotations[i].stream = preview::IMimeInputStream::_duplicate(stream.ref());
    // This text is missing from both expected tags: paramA does not take part in the key.
    annotations[i].paramA = CORBA::string_dup("author");
    annotations[i].paramB = CORBA::string_dup(i == 0 ? "first" : "second");
    annotations[i].color = CORBA::string_dup(colors[i]);
    annotations[i].kind = kinds[i];
  }
  Quorvel::PngJobOptions byResolution;
  byResolution.resolution = 72.0;
  // The keys come first, one after each semicolon, then one group per annotation of a number and a
  // colour after a bar. The empty colour of the second leaves its group ending in a bare colon.
  EXPECT_EQ(VEKTPngRendererJob::makeUniqueTag(byResolution, annotations),
            "72dpi,0deg;first:notes/ink:ink.fdf:1234567890.25;second:notes/ink:ink.fdf:"
            "1234567890.25|2:#00ff00|1:");
  // Another colour is another result.
  annotations[0].color = CORBA::string_dup("#ff0000");
  EXPECT_EQ(VEKTPngRendererJob::makeUniqueTag(byResolution, annotations),
            "72dpi,0deg;first:notes/ink:ink.fdf:1234567890.25;second:notes/ink:ink.fdf:"
            "1234567890.25|2:#ff0000|1:");
}

}  // namespace
}  // namespace Quorvel
