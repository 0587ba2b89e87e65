// The reader's consumption pattern seen through the annotation insert's copying filter:
// what a frame callback writes must land right before the frame advance (or where the
// drawing leaves HP-GL/2), and the copy must be complete.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "hpgltee.h"
#include "test_hpgl_recorder.h"
#include "vektmemorystreams.h"

namespace {

using QuorTest::newVektMemoryIStream;
using QuorTest::newVektStringOStream;

int writeMark(void* ctx, vekt_device*, const double*, const double*, const double*, int n) {
  *static_cast<std::string*>(ctx) += "<" + std::to_string(n) + ">";
  return 0;
}

TEST(HpglTee, FrameOutputLandsBeforeTheFrameAdvanceAndTheCopyIsComplete) {
  struct Row {
    std::string in, out;
  } rows[] = {
      {"IN;PA0,0;PD100,100;PG;PA0,0;PD50,50;", "IN;PA0,0;PD100,100;<0>PG;PA0,0;PD50,50;<1>"},
      {"IN;PD10,10;FR12 ;PU;X", "IN;PD10,10;<0>FR12 ;PU;X"},
      {"IN;PD10,10;PG\nIN;PD5,5;PG;", "IN;PD10,10;<0>PG\nIN;PD5,5;<1>PG;"},
      {"IN;PD10,10;PG1;IN;", "IN;PD10,10;<0>PG1;IN;"},
      {"in;pd10,10;pg;in;", "in;pd10,10;<0>pg;in;"},
      {"PD1,1;LBPG\"x\x03PG;", "PD1,1;LBPG\"x\x03<0>PG;"},
      {"IN;PD10,10;PG1", "IN;PD10,10;<0>PG1"},
      {"IN;PD10,10;FR" + std::string(31, ' ') + ";PU;", "IN;PD10,10;<0>FR" + std::string(31, ' ') + ";PU;"},
      {"IN;PD10,10;PG;PD5,5;\x1b%0A\x1b" "E", "IN;PD10,10;<0>PG;PD5,5;<1>\x1b%0A\x1b" "E"},
      {"PD1,1;LBPG;\x03PG;", "PD1,1;LBPG;\x03<0>PG;"},
      {"IN;PE\xbf\xbf\xd3\xbf;PG;SP0;", "IN;PE\xbf\xbf\xd3\xbf;<0>PG;SP0;"},
  };
  for (const Row& row : rows) {
    std::string out;
    std::vector<std::string> ops;
    // the frame callback writes into the same string
    vekt_ostream* os = newVektStringOStream(&out);
    vekt_istream* tee =
        HpglTeeStream(newVektMemoryIStream(row.in.data(), row.in.size()), os);
    vekt_reader* r = vekt_new_reader(tee, hpgltest::newRecorder(&ops), 0, 1);
    ASSERT_NE(r, nullptr);
    vekt_reader_set_frame_asset_func(r, &out, writeMark);
    ASSERT_EQ(vekt_read(r, 1), 0) << row.in;
    vekt_destroy_reader(r);
    os->ops->close(os);
    EXPECT_EQ(out, row.out) << row.in;
  }
}

}  // namespace
