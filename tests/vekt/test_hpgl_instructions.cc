// Table tests of the HPGL reader: a snippet of HPGL in, the exact device operations out
// (points in plotter units, as the recording device writes them down).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "test_hpgl_recorder.h"
#include "vekt_test_env.h"

namespace {

using hpgltest::join;
using hpgltest::record;

// Runs the reader on one small drawing per test and compares what reached the device. record()
// turns the device calls into lines of text, join() keeps the kinds a row asks for and puts a bar
// between them, and the result must equal the row's expected text exactly, so order, repeats and
// rounding all count. Each test collects into a list of its own, so rows don't depend on one
// another. The pointer exists for its initializer, which registers the library environment with
// the test framework before the tests run.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new vekttest::VektEnv);

// One row of the table. The name becomes part of the test's name, so it must still differ from the
// other rows' names once punctuation and spaces have turned into underscores.
struct Case {
  const char* name;
  std::string hpgl;
  std::vector<std::string> keep;  // operation kinds compared
  // The kept operations stay in the order the device received them, whatever the order of keep.
  // The row "LT adaptive" needs this, because its dash changes must appear between the strokes
  // they apply to.
  std::string expected;
};

// The kinds that describe geometry: new path, move, line, curve, close, stroke and fill. Rows
// using this list need not spell out the colour, width or dash settings made along the way; rows
// about such settings name their own kinds.
const std::vector<std::string> kPath = {"N", "M", "L", "C", "Z", "S", "F"};

// The escape byte is a literal of its own because a hex escape in C++ takes in as many hex digits
// as follow: "\x1bE" would be one oversized character, not ESC and E. The row "PCL rop escapes"
// splits its first literal for the same reason.
std::string esc(const std::string& s) { return "\x1b" + s; }

// Coordinates can be checked by hand. "SC isotropic centred" maps 10 by 10 user units onto 2000 by
// 1000, so the smaller scale, 100 per unit, holds for both axes; the 1000 units left over in x are
// halved, and 0,0 lands on 500,0. "SC point factor" gives a scale directly: 1,1 becomes 100 + 1 *
// 2 and 100 + 1 * 3. Under RO90 a point x,y lands on 11880 - y, x, so 100,50 becomes 11830,100.
std::vector<Case> cases() {
  // Lengths in millimetres count 40 units each, so PW0.5 gives 20 and LT2,10,1 a pattern of 400,
  // split 200 and 200. Relative lengths are percentages of the P1-P2 diagonal: 3000 by 4000 has a
  // diagonal of 5000, so WU1;PW1 gives 50. An adaptive line type fits whole patterns into each
  // segment: 300 units take one of 300 (150 150), 100 take one of 100 (50 50), and 800 take two of
  // 400 (200 200). The 5.523 in the arcs is the control distance of a quarter circle of radius 10.
  return {
      // Pen movement.
      {"absolute", "IN;SP1;PU100,100;PD200,100,200,200;PU;", kPath,
       "N|M 100 100|L 200 100|L 200 200|S"},
      {"relative", "IN;PU100,100;PR;PD100,0,0,100;PU;", kPath,
       "N|M 100 100|L 200 100|L 200 200|S"},
      {"pa after pr", "IN;PR10,10;PA;PD20,20;", kPath, "N|M 10 10|L 20 20|S"},
      {"pen up splits sub-paths", "IN;PA0,0;PD10,0;PU20,0;PD30,0;", kPath,
       "N|M 0 0|L 10 0|M 20 0|L 30 0|S"},
      {"no separators", "IN;PA0,0PD10,0-10,5PU", kPath, "N|M 0 0|L 10 0|L -10 5|S"},
      {"lower case and spaces", "in; pa 0 0; pd 10 0 ; pu;", kPath, "N|M 0 0|L 10 0|S"},
      {"dot from PD alone", "IN;PA5,5;PD;PU;", kPath, "N|M 5 5|L 5 5|S"},
      // Scaling.
      {"SC anisotropic", "IN;IP0,0,1000,2000;SC0,10,0,10;PA1,1;PD2,2;", kPath,
       "N|M 100 200|L 200 400|S"},
      {"SC isotropic centred", "IN;IP0,0,2000,1000;SC0,10,0,10,1;PA0,0;PD10,10;", kPath,
       "N|M 500 0|L 1500 1000|S"},
      {"SC isotropic left bottom", "IN;IP0,0,2000,1000;SC0,10,0,10,1,0,0;PA0,0;PD10,10;",
       kPath, "N|M 0 0|L 1000 1000|S"},
      {"SC point factor", "IN;IP100,100;SC0,2,0,3,2;PA1,1;PD2,2;", kPath,
       "N|M 102 103|L 104 106|S"},
      {"SC off", "IN;SC0,10,0,10;SC;PA1,1;PD2,2;", kPath, "N|M 1 1|L 2 2|S"},
      {"IP one point keeps size", "IN;IP0,0,100,100;IP50,50;SC0,1,0,1;PA1,1;PD0,0;", kPath,
       "N|M 150 150|L 50 50|S"},
      {"IR percent", "IN;IR0,0,10,10;SC0,1,0,1;PA1,1;PD0,0;", kPath,
       "N|M 1188 840|L 0 0|S"},
      // Rotation.
      // The rotated system's origin is the page corner (A4 landscape, 11880 x 8400) that
      // keeps the page in the positive quadrant.
      {"RO 90", "IN;RO90;PA100,0;PD100,50;", kPath, "N|M 11880 100|L 11830 100|S"},
      {"RO 180", "IN;RO180;PA100,20;PD0,0;", kPath, "N|M 11780 8380|L 11880 8400|S"},
      {"RO 270", "IN;RO270;PA100,0;PD0,0;", kPath, "N|M 0 8300|L 0 8400|S"},
      // Colours.
      {"default pens", "IN;SP2;PD;SP3;SP5;SP0;", {"color"},
       "color 0 0 0|color 1 0 0|color 0 1 0|color 0 0 1|color 1 1 1"},
      {"PC", "IN;PC1,255,128,0;SP2;PC2,0,0,255;PC2;", {"color"},
       "color 0 0 0|color 1 0.502 0|color 1 0 0|color 0 0 1|color 1 0 0"},
      {"CR range", "IN;CR0,100,0,100,0,100;PC1,50,100,0;", {"color"},
       "color 0 0 0|color 0.5 1 0"},
      {"same colour not repeated", "IN;SP1;SP1;PC1,0,0,0;", {"color"}, "color 0 0 0"},
      // Widths and attributes.
      {"PW mm", "IN;PW0.5;PA0,0;PD1,0;", {"width"}, "width 20"},
      {"PW per pen", "IN;PW1,2;PA0,0;PD1,0;SP2;PD2,0;", {"width"}, "width 14|width 40"},
      {"WU relative", "IN;IP0,0,3000,4000;WU1;PW1;PA0,0;PD1,0;", {"width"}, "width 50"},
      {"thin pens round", "IN;PA0,0;PD1,0;", {"cap", "join"}, "cap 1|join 1"},
      {"LA wide pens", "IN;PW1;LA1,2,2,5,3,7;PA0,0;PD1,0;", {"cap", "join", "miter"},
       "cap 2|join 2|miter 7"},
      // Line types.
      {"LT solid", "IN;PA0,0;PD1,0;", {"dash"}, "dash @0"},
      {"LT2 relative", "IN;IP0,0,3000,4000;LT2;PA0,0;PD1,0;", {"dash"}, "dash 100 100 @0"},
      {"LT3 in mm", "IN;LT3,10,1;PA0,0;PD1,0;", {"dash"}, "dash 280 120 @0"},
      {"LT back to solid", "IN;LT2,10,1;PA0,0;PD1,0;LT;PD2,0;", {"dash"},
       "dash 200 200 @0|dash @0"},
      {"LT99 restores", "IN;LT2,10,1;LT;LT99;PA0,0;PD1,0;", {"dash"}, "dash 200 200 @0"},
      {"LT adaptive", "IN;LT-2,10,1;PA0,0;PD300,0,300,100,300,900;", {"dash", "N", "M", "L", "S"},
       "dash 150 150 @0|N|M 0 0|L 300 0|S|dash 50 50 @0|N|M 300 0|L 300 100|S|"
       "dash 200 200 @0|N|M 300 100|L 300 900|S"},
      {"UL user pattern", "IN;UL2,1,3;LT2,4,1;PA0,0;PD1,0;", {"dash"}, "dash 40 120 @0"},
      {"LT0 dots", "IN;LT0;PA0,0;PD10,0,10,10;PU;", kPath,
       "N|M 0 0|L 0 0|M 10 0|L 10 0|M 10 10|L 10 10|S"},
      // Polygons and fills.
      {"PM FP", "IN;PA0,0;PM0;PD100,0,100,100;PM2;FP;", kPath,
       "N|M 0 0|L 100 0|L 100 100|Z|F 0"},
      {"PM FP nonzero and EP", "IN;PA0,0;PM0;PD10,0,0,10;PM1;PU20,20;PD30,20,20,30;PM2;FP1;EP;",
       kPath,
       "N|M 0 0|L 10 0|L 0 10|Z|M 20 20|L 30 20|L 20 30|Z|F 1|N|M 0 0|L 10 0|L 0 10|Z|M 20 "
       "20|L 30 20|L 20 30|Z|S"},
      {"RA", "IN;PA10,10;RA20,30;", kPath, "N|M 10 10|L 20 10|L 20 30|L 10 30|Z|F 1"},
      {"RR", "IN;PA10,10;RR5,5;", kPath, "N|M 10 10|L 15 10|L 15 15|L 10 15|Z|F 1"},
      {"EA", "IN;PA10,10;EA20,30;", kPath, "N|M 10 10|L 20 10|L 20 30|L 10 30|Z|S"},
      {"ER keeps position", "IN;PA10,10;ER5,5;PD0,0;", kPath,
       "N|M 10 10|L 15 10|L 15 15|L 10 15|Z|S|N|M 10 10|L 0 0|S"},
      {"FT10 shading", "IN;SP2;FT10,25;RA10,10;", {"color", "F"},
       "color 0 0 0|color 1 0 0|color 1 0.75 0.75|F 1|color 1 0 0"},
      {"FT3 hatching clips", "IN;FT3,50,0;PA0,0;RA100,100;", {"gsave", "clip", "S", "grestore"},
       "gsave|clip 1|S|grestore"},
      {"FT3 hatch lines", "IN;FT3,50,0;PA0,0;RA100,100;", {"M", "L"},
       "M 0 0|L 100 0|L 100 100|L 0 100|M 0 0|L 100 0|M 0 50|L 100 50|M 0 100|L 100 100"},
      // Arcs, circles, curves.
      {"CI", "IN;PA0,0;CI10;", {"M", "C", "Z", "S"},
       "M 10 0|C 10 5.523 5.523 10 0 10|C -5.523 10 -10 5.523 -10 0|C -10 -5.523 -5.523 -10 "
       "0 -10|C 5.523 -10 10 -5.523 10 0|Z|S"},
      {"AA quarter", "IN;PA10,0;PD;AA0,0,90;PU;", kPath,
       "N|M 10 0|C 10 5.523 5.523 10 0 10|S"},
      {"AR then line", "IN;PA10,0;PD;AR-10,0,-90;PD0,-20;", kPath,
       "N|M 10 0|C 10 -5.523 5.523 -10 0 -10|L 0 -20|S"},
      {"AA pen up moves", "IN;PA10,0;AA0,0,180;PD0,0;", kPath, "N|M -10 0|L 0 0|S"},
      {"AT three points", "IN;PA10,0;PD;AT0,10,-10,0;", {"C"},
       "C 10 5.523 5.523 10 0 10|C -5.523 10 -10 5.523 -10 0"},
      {"AT clockwise", "IN;PA-10,0;PD;AT0,10,10,0;", {"C"},
       "C -10 5.523 -5.523 10 0 10|C 5.523 10 10 5.523 10 0"},
      {"BZ", "IN;PA0,0;PD;BZ0,10,10,10,10,0;", kPath, "N|M 0 0|C 0 10 10 10 10 0|S"},
      {"BR", "IN;PA5,5;PD;BR0,10,10,10,10,0;", kPath, "N|M 5 5|C 5 15 15 15 15 5|S"},
      {"WG", "IN;PA0,0;WG10,0,90;", kPath, "N|M 0 0|L 10 0|C 10 5.523 5.523 10 0 10|Z|F 1"},
      {"EW", "IN;PA0,0;EW10,0,90;", {"S"}, "S"},
      // Polyline encoded (8-bit): zero move, then +10 (byte 20+191) and 0, then -10,0.
      {"PE relative", "IN;PA100,100;PE\xbf\xbf\xd3\xbf\xd4\xbf;", kPath,
       "N|M 100 100|L 100 100|L 110 100|L 100 100|S"},
      {"PE absolute and pen up", "IN;PE=\xd3\xd3<\xd3\xbf\xd3\xbf;", kPath,
       "N|M 0 0|L 10 10|M 20 10|L 30 10|S"},
      {"PE fraction bits", "IN;PA0,0;PE>\xc3\xbf\xbf\xd3\xbf;", kPath, "N|M 0 0|L 0 0|L 2.5 0|S"},
      {"PE pen select", "IN;PE:\xc3;", {"color"}, "color 0 0 0|color 1 0 0"},
      {"PE seven bit", "IN;PA0,0;PE7_\x5f\x69\x5f;", kPath, "N|M 0 0|L 0 0|L 5 0|S"},
      // Window.
      {"IW", "IN;IW0,0,100,100;PA0,0;PD200,200;IW;", {"gsave", "clip", "S", "grestore"},
       "gsave|clip 1|S|grestore"},
      // Raster operations.
      {"MC and TR", "IN;MC1,136;TR0;", {"rop"}, "rop 252 1 1|rop 136 1 1|rop 136 0 1"},
      {"MC1 without opcode", "IN;MC1,136;MC1;", {"rop"},
       "rop 252 1 1|rop 136 1 1|rop 252 1 1"},
      {"MC opcode out of range", "IN;MC1,136;MC1,300;MC1,-1;", {"rop"},
       "rop 252 1 1|rop 136 1 1"},
      {"IN resets MC and TR", "IN;MC1,136;TR0;IN;", {"rop"},
       "rop 252 1 1|rop 136 1 1|rop 136 0 1|rop 252 1 1"},
      {"PCL rop escapes", "\x1b" "E\x1b*l88O\x1b*v1n0O\x1b%1BIN;PA0,0;", {"rop"},
       "rop 252 1 1|rop 88 1 1|rop 88 0 1"},
      // Wrappers and noise.
      {"PCL wrapper", esc("%-12345X@PJL JOB\r\n@PJL ENTER LANGUAGE=PCL\r\n") + esc("E") +
                          esc("&l1O") + "text is not drawn" + esc("%0B") +
                          "IN;PA0,0;PD10,0;" + esc("%0A") + esc("E") + esc("%-12345X"),
       kPath, "N|M 0 0|L 10 0|S"},
      {"PJL into HP-GL/2", esc("%-12345X@PJL ENTER LANGUAGE=HPGL2\n") + "IN;PA0,0;PD10,0;",
       kPath, "N|M 0 0|L 10 0|S"},
      {"binary payload skipped",
       esc("E") + esc("*b6W") + "PD9,9;" + esc("%1B") + "IN;PA0,0;PD10,0;", kPath,
       "N|M 0 0|L 10 0|S"},
      {"device control", esc(".I81;;17:") + esc(".N;19:") + "IN;PA0,0;PD10,0;", kPath,
       "N|M 0 0|L 10 0|S"},
      {"unknown and old instructions", "IN;ZZ1,2;VS10;OI;PA0,0;XX;PD10,0;", kPath,
       "N|M 0 0|L 10 0|S"},
      {"label ends at an escape", "IN;SI0.2,0.3;PA0,0;LB \x1b%0A\x1b%0BPD10,0;", {"M", "L"},
       "M 120 0|L 10 0"},
      {"WD text is not drawn", "IN;WDPD9,9;PU\x03PA0,0;PD5,0;", kPath, "N|M 0 0|L 5 0|S"},
      {"BL buffers for PB", "IN;BLAB\x03PA0,0;PD5,0;PU;PB;", {"S"}, "S|S"},
      {"BP with strings", "BP1,\"drawing; \"\"1\"\"\",5,1;IN;PA0,0;PD10,0;", kPath,
       "N|M 0 0|L 10 0|S"},
  };
}

class InstructionTable : public ::testing::TestWithParam<Case> {};

// Reads the row's drawing into a fresh list, then compares only the kept kinds.
TEST_P(InstructionTable, Operations) {
  const Case& c = GetParam();
  std::vector<std::string> ops;
  // A failed read stops the test here with the reader's own message, since a partial list would
  // only add a confusing mismatch.
  ASSERT_EQ(record(c.hpgl, &ops), 0) << vekt_get_error();
  // An empty keep list makes join() return everything, so a mismatch also shows the operations the
  // row filters out.
  EXPECT_EQ(join(ops, c.keep), c.expected) << "all: " << join(ops, {});
}

// Makes one test per row. The framework accepts only letters, digits and underscores in these
// names and requires them to be unique, so "PJL into HP-GL/2" becomes PJL_into_HP_GL_2.
INSTANTIATE_TEST_SUITE_P(Hpgl, InstructionTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string n = info.param.name;
                           for (char& ch : n) {
                             // isalnum is undefined for negative values other than EOF, and plain
                             // char may be signed, hence the cast.
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

}  // namespace
