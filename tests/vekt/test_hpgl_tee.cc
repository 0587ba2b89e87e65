// The reader's consumption pattern seen through a filter that copies every byte read to
// an output one byte late and holds "PG" and "FR" with their terminator back until the
// next byte is read, as the annotation-insert job's filter does: what a frame callback
// writes must land right before the frame advance, and the copy must be complete.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "test_hpgl_recorder.h"

namespace {

// A minimal model of the hold rules of that filter.
struct Tee {
  vekt_istream base;
  vekt_istream* inner;
  std::string* out;
  std::string held;
  int mode = 0;  // 0 plain, 1 PG, 2 FR, 3 FR digits, 4 FR digits and white space

  static Tee* self(vekt_istream* is) { return reinterpret_cast<Tee*>(is); }
  void flush() {
    *out += held;
    held.clear();
    mode = 0;
  }
  int get() {
    int c = inner->ops->getc(inner);
    if (c < 0) {
      flush();
      return c;
    }
    const size_t n = held.size();
    if (n == 0) {
      held.push_back(static_cast<char>(c));
    } else if (n == 1) {
      char p = held[0];
      if ((p == 'P' && c == 'G') || (p == 'F' && c == 'R')) {
        held.push_back(static_cast<char>(c));
        mode = p == 'P' ? 1 : 2;
      } else {
        flush();
        held.push_back(static_cast<char>(c));
      }
    } else if (n == 2) {
      held.push_back(static_cast<char>(c));
    } else if (n < 32 && std::isspace(static_cast<unsigned char>(held.back()))) {
      held.push_back(static_cast<char>(c));
      if (mode == 3) mode = 4;
    } else if (n < 32 && (mode == 2 || mode == 3) &&
               std::isdigit(static_cast<unsigned char>(held.back()))) {
      held.push_back(static_cast<char>(c));
      mode = 3;
    } else {
      flush();
      held.push_back(static_cast<char>(c));
    }
    return c;
  }
  static const vekt_istream_ops* ops() {
    static const vekt_istream_ops o = {
        [](vekt_istream* is) { return self(is)->get(); },
        [](vekt_istream* is, int c) {
          Tee* t = self(is);
          if (t->held.empty()) return -1;
          t->held.pop_back();
          return t->inner->ops->ungetc(t->inner, c);
        },
        [](vekt_istream* is) {
          Tee* t = self(is);
          int rc = t->inner->ops->close(t->inner);
          t->flush();
          t->~Tee();
          std::free(t);
          return rc;
        },
        [](vekt_istream* is) { return self(is)->inner->ops->tell(self(is)->inner); },
        [](vekt_istream* is) { return self(is)->inner->ops->eof(self(is)->inner); },
        [](vekt_istream* is, long long pos) {
          Tee* t = self(is);
          t->held.clear();
          t->mode = 0;
          return t->inner->ops->seek(t->inner, pos);
        },
        [](vekt_istream* is) { return self(is)->inner->ops->error(self(is)->inner); },
        [](vekt_istream*, void*, size_t, size_t) -> size_t { return 0; },
    };
    return &o;
  }
  static vekt_istream* make(const std::string& text, std::string* out) {
    Tee* t = new (std::malloc(sizeof(Tee))) Tee;
    t->base.ops = ops();
    t->inner = vekt::newMemoryIStream(text.data(), text.size());
    t->out = out;
    return &t->base;
  }
};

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
      {"IN;PD10,10;PG1;IN;", "IN;PD10,10;PG1<0>;IN;"},
      {"PD1,1;LBPG;\x03PG;", "PD1,1;LBPG;\x03<0>PG;"},
      {"IN;PE\xbf\xbf\xd3\xbf;PG;SP0;", "IN;PE\xbf\xbf\xd3\xbf;<0>PG;SP0;"},
  };
  for (const Row& row : rows) {
    std::string out;
    std::vector<std::string> ops;
    vekt_reader* r = vekt_new_reader(Tee::make(row.in, &out), hpgltest::newRecorder(&ops), 0, 1);
    ASSERT_NE(r, nullptr);
    vekt_reader_set_frame_asset_func(r, &out, writeMark);
    ASSERT_EQ(vekt_read(r, 1), 0) << row.in;
    vekt_destroy_reader(r);
    EXPECT_EQ(out, row.out) << row.in;
  }
}

}  // namespace
