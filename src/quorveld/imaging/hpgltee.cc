// The copying input filter of the annotation insert: hold rules for the frame advances,
// and position bookkeeping so that the output is the input, each byte once and in
// order, whatever mix of reads, put-backs and seeks the reader uses.
#include "hpgltee.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Longest run held back for one frame advance with its parameters and white space.
constexpr int kMaxHeld = 32;

struct Tee {
  vekt_istream base;    // operation table; must stay first
  vekt_istream* inner;  // owned
  vekt_ostream* out;    // borrowed from the asset device
  // The held bytes are the input bytes [written, written + held).
  int held;
  unsigned char heldChars[kMaxHeld + 1];  // one spare: a read whose flush failed
  // 0 plain, 1 PG, 2 FR, 3 PG or FR with digits, 4 those digits and then white space
  int mode;
  // Position bookkeeping: pos is the inner stream's position, written the number of
  // input bytes already copied to out. pos < written only after a backward seek.
  long long pos;
  long long written;
  bool writeFailed;  // sticky: the copy is incomplete, the read must fail
};

Tee* self(vekt_istream* is) { return reinterpret_cast<Tee*>(is); }

bool isWhite(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(int c) { return c >= '0' && c <= '9'; }

void hold(Tee* t, int c) { t->heldChars[t->held++] = static_cast<unsigned char>(c); }

int putByte(Tee* t, int c) {
  if (t->out->ops->putc(t->out, c) < 0) {
    t->writeFailed = true;
    return -1;
  }
  ++t->written;
  return 0;
}

// Writes the held bytes out in order. On a failure the unwritten ones stay held, so a
// later flush (at the end of input or at close) can still deliver them.
int flushHeld(Tee* t) {
  int done = 0;
  while (done < t->held && putByte(t, t->heldChars[done]) == 0) ++done;
  if (done < t->held) {
    for (int i = done; i < t->held; ++i) t->heldChars[i - done] = t->heldChars[i];
    t->held -= done;
    return -1;
  }
  t->held = 0;
  t->mode = 0;
  return 0;
}

// Applies the hold rules to c, the byte just read at the end of the copy.
int holdNext(Tee* t, int c) {
  const int n = t->held;
  if (n == 0) {
    hold(t, c);
    return c;
  }
  if (n == 1) {
    const int p = t->heldChars[0];
    if ((p == 'P' && c == 'G') || (p == 'F' && c == 'R')) {
      hold(t, c);
      t->mode = p == 'P' ? 1 : 2;
      return c;
    }
  } else if (n == 2) {
    hold(t, c);
    return c;
  } else if (n < kMaxHeld) {
    const int q = t->heldChars[n - 1];
    if (isWhite(q)) {
      hold(t, c);
      if (t->mode == 3) t->mode = 4;
      return c;
    }
    // Drawing programs end pages with "PG0;" or "PG1;": a page advance takes its digits
    // like a frame advance, or the inserted block would land behind the advance.
    if (t->mode >= 1 && t->mode <= 3 && isDigit(q)) {
      hold(t, c);
      t->mode = 3;
      return c;
    }
  }
  const int rc = flushHeld(t);
  hold(t, c);  // held again on failure too: the reader has consumed it
  t->mode = 0;
  return rc != 0 ? -1 : c;
}

// ---- Slots ----------------------------------------------------------------------------

int teeGetc(vekt_istream* is) {
  Tee* t = self(is);
  // Once the copy has failed the reader sees an end (and an error) instead of bytes
  // that could no longer reach the output.
  if (t->writeFailed) return -1;
  const int c = t->inner->ops->getc(t->inner);
  if (c < 0) return flushHeld(t) != 0 ? -1 : c;
  if (++t->pos <= t->written) return c;
  return holdNext(t, c);
}

int teeUngetc(vekt_istream* is, int c) {
  Tee* t = self(is);
  // Only a byte this filter handed out may go back: a held one, or one already copied.
  if (t->held == 0 && (t->pos == 0 || t->pos > t->written)) return -1;
  const int rc = t->inner->ops->ungetc(t->inner, c);
  if (rc >= 0) {
    --t->pos;
    if (t->held > 0) --t->held;
  }
  return rc;
}

int teeClose(vekt_istream* is) {
  Tee* t = self(is);
  // Held bytes go out even when the input fails to close: they were read already.
  const int closed = t->inner->ops->close(t->inner);
  const int flushed = flushHeld(t);
  std::free(t);
  return closed != 0 || flushed != 0 ? -1 : 0;
}

long long teeTell(vekt_istream* is) {
  Tee* t = self(is);
  return t->inner->ops->tell(t->inner);
}

int teeEof(vekt_istream* is) {
  Tee* t = self(is);
  return t->inner->ops->eof(t->inner);
}

int teeSeek(vekt_istream* is, long long target) {
  Tee* t = self(is);
  if (target < 0 || flushHeld(t) != 0) return -1;
  if (target <= t->written) {
    // Bytes before the end of the copy are read again without being copied again.
    if (t->inner->ops->seek(t->inner, target) != 0) return -1;
    t->pos = target;
    return 0;
  }
  // A forward seek past the copy: the skipped bytes are copied so that none is missing.
  if (t->pos != t->written) {
    if (t->inner->ops->seek(t->inner, t->written) != 0) return -1;
    t->pos = t->written;
  }
  while (t->pos < target) {
    const int c = t->inner->ops->getc(t->inner);
    if (c < 0) return t->inner->ops->error(t->inner) ? -1 : 0;
    ++t->pos;
    if (putByte(t, c) != 0) return -1;
  }
  return 0;
}

int teeError(vekt_istream* is) {
  Tee* t = self(is);
  return t->writeFailed || t->inner->ops->error(t->inner) != 0;
}

size_t teeRead(vekt_istream* is, void* buf, size_t size, size_t count) {
  Tee* t = self(is);
  if (size == 0 || count == 0) return 0;
  if (t->writeFailed || flushHeld(t) != 0) return 0;
  if (count > SIZE_MAX / size) count = SIZE_MAX / size;
  // Byte by byte from the inner stream, so that the bookkeeping knows exactly which
  // bytes a partial read consumed.
  unsigned char* bytes = static_cast<unsigned char*>(buf);
  const size_t total = size * count;
  size_t n = 0;
  while (n < total) {
    const int c = t->inner->ops->getc(t->inner);
    if (c < 0) break;
    bytes[n++] = static_cast<unsigned char>(c);
    if (++t->pos > t->written && putByte(t, c) != 0) break;
  }
  return n / size;
}

const vekt_istream_ops kTeeOps = {
    teeGetc, teeUngetc, teeClose, teeTell, teeEof, teeSeek, teeError, teeRead,
};

}  // namespace

vekt_istream* HpglTeeStream(vekt_istream* inner, vekt_ostream* out) {
  // Slot 2 releases the record with free(); it is plain data.
  auto* t = static_cast<Tee*>(std::calloc(1, sizeof(Tee)));
  if (t == nullptr) {
    inner->ops->close(inner);
    return nullptr;
  }
  t->base.ops = &kTeeOps;
  t->inner = inner;
  t->out = out;
  return &t->base;
}
