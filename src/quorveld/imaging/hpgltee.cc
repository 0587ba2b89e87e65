// The copying input filter of the annotation insert: which bytes it holds back (a frame
// advance in any spelling, an escape until it is known, everything after HP-GL/2 was
// left), and position bookkeeping so that the output is the input, each byte once and in
// order, whatever mix of reads, put-backs and seeks the reader uses.
#include "hpgltee.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Most bytes held back at once. A frame advance padded beyond this, or a PCL tail this
// long, is copied on; a block may then land after it, but no byte is lost.
constexpr size_t kMaxHeld = size_t{1} << 20;

constexpr long long kNone = -1;

constexpr int kEsc = 27;

// Where a frame advance stands, as the reader parses it: the mnemonic's first letter,
// its parameters (anything up to ";", a letter or ESC), and its end: ";" read, or a
// letter or ESC read ahead that the reader puts back. A run that only looks like an
// advance (inside a label, in encoded coordinates) thus ends at the latest where the
// next instruction begins, and never holds back a real advance after it.
enum RunState { kNoRun, kFirst, kParams, kDone, kLookahead };

// Whether the bytes are read as HP-GL/2, as PCL, or at the job level after a universal
// exit (PJL lines).
enum Context { kHpgl, kPcl, kJob };

// Escape being read: none, after ESC, a parameterized one (ESC % ... or other), its
// binary payload, or a PJL line.
enum EscState { kNoEsc, kAfterEsc, kParam, kPayload, kPjlLine };

struct Tee {
  vekt_istream base;    // operation table; must stay first
  vekt_istream* inner;  // owned
  vekt_ostream* out;    // borrowed from the asset device
  // The held bytes are the input bytes [written, pos) unless pos < written (after a
  // backward seek): pos is the inner stream's position, written the count copied.
  unsigned char* held;  // owned, malloc
  size_t capacity;
  long long pos;
  long long written;
  bool writeFailed;  // sticky: the copy is incomplete, the read must fail

  // Frame advance.
  RunState run;
  long long runStart;
  // Context, from every byte exactly once in input order (scanned counts them).
  long long scanned;
  Context context;
  long long exitAt;  // where HP-GL/2 was last left; kNone while it is read
  EscState esc;
  long long escStart;
  char escParam;  // '%' or another parameter character
  char escGroup;
  long long escValue;
  bool escNegative;
  bool escDigits;
  long long payloadLeft;
  char pjl[16];  // the start of a PJL line, upper case
  int pjlLength;
  bool pjlEnter;
  bool pjlLanguage;
  bool pjlHpgl;
};

Tee* self(vekt_istream* is) { return reinterpret_cast<Tee*>(is); }

bool isLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
int upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

long long heldCount(const Tee* t) { return t->pos > t->written ? t->pos - t->written : 0; }

int putByte(Tee* t, int c) {
  if (t->out->ops->putc(t->out, c) < 0) {
    t->writeFailed = true;
    return -1;
  }
  ++t->written;
  return 0;
}

// Copies the held bytes before input position `until` to the output. On a failure the
// unwritten ones stay held, so that a later flush (at close) can still deliver them.
int flushUntil(Tee* t, long long until) {
  const long long n = std::min(until, t->pos) - t->written;
  if (n <= 0) return 0;
  long long done = 0;
  while (done < n && putByte(t, t->held[done]) == 0) ++done;
  const long long rest = heldCount(t);
  if (rest > 0) std::memmove(t->held, t->held + done, static_cast<size_t>(rest));
  return done < n ? -1 : 0;
}

int flushAll(Tee* t) {
  t->run = kNoRun;
  t->runStart = kNone;
  return flushUntil(t, t->pos);
}

// ---- Frame advances -------------------------------------------------------------------

// Feeds the byte at input position p to the frame-advance state.
void runStep(Tee* t, int c, long long p) {
  for (;;) {
    switch (t->run) {
      case kNoRun:
        if (c == 'P' || c == 'p' || c == 'F' || c == 'f') {
          t->run = kFirst;
          t->runStart = p;
        }
        return;
      case kFirst: {
        const int first = upper(t->held[t->runStart - t->written]);
        if ((first == 'P' && upper(c) == 'G') || (first == 'F' && upper(c) == 'R')) {
          t->run = kParams;
          return;
        }
        t->run = kNoRun;
        t->runStart = kNone;
        continue;  // c may begin a mnemonic itself
      }
      case kParams:
        if (c == ';') {
          t->run = kDone;
        } else if (isLetter(c) || c == kEsc) {
          t->run = kLookahead;
        }
        return;
      case kDone:
        t->run = kNoRun;
        t->runStart = kNone;
        continue;
      case kLookahead: {
        // The reader has taken the byte read ahead for good: it starts what follows.
        t->run = kNoRun;
        t->runStart = kNone;
        const long long ahead = p - 1;
        runStep(t, t->held[ahead - t->written], ahead);
        continue;
      }
    }
  }
}

// After a put-back: the state the held bytes of the run give.
void runRescan(Tee* t) {
  if (t->runStart == kNone) return;
  if (t->runStart >= t->pos) {
    t->run = kNoRun;
    t->runStart = kNone;
    return;
  }
  const long long start = t->runStart;
  t->run = kFirst;
  for (long long q = start + 1; q < t->pos && t->run != kNoRun; ++q) {
    if (t->run == kDone || t->run == kLookahead) break;
    runStep(t, t->held[q - t->written], q);
  }
  if (t->runStart != start) {  // cannot happen for a run the reader really parsed
    t->run = kNoRun;
    t->runStart = kNone;
  }
}

// ---- Context --------------------------------------------------------------------------

void enter(Tee* t, Context next, long long at) {
  if (next == kHpgl) {
    t->exitAt = kNone;
  } else if (t->context == kHpgl) {
    t->exitAt = at;
  }
  t->context = next;
}

void pjlLineEnd(Tee* t) {
  if (t->pjlEnter && t->pjlLanguage) enter(t, t->pjlHpgl ? kHpgl : kPcl, t->escStart);
  t->esc = kNoEsc;
}

// Watches a PJL line for ENTER LANGUAGE = HPGL2 (or another language).
void pjlByte(Tee* t, int c) {
  c = upper(c);
  if (c == ' ' || c == '\t' || c == '=' || c == '\r') {
    const char* word = t->pjl;
    if (t->pjlLength > 0) {
      t->pjl[t->pjlLength] = '\0';
      if (std::strcmp(word, "ENTER") == 0) t->pjlEnter = true;
      if (std::strcmp(word, "LANGUAGE") == 0) t->pjlLanguage = true;
      if (std::strncmp(word, "HPGL", 4) == 0 || std::strncmp(word, "HP-GL", 5) == 0) {
        t->pjlHpgl = true;
      }
    }
    t->pjlLength = 0;
    return;
  }
  if (t->pjlLength < static_cast<int>(sizeof t->pjl) - 1) {
    t->pjl[t->pjlLength++] = static_cast<char>(c);
  }
}

void escapeEnd(Tee* t, int term) {
  const long long at = t->escStart;
  t->esc = kNoEsc;
  if (t->escParam == '%' && t->escGroup == 0) {
    if (term == 'X') {
      enter(t, kJob, at);
    } else if (term == 'A') {
      enter(t, kPcl, at);
    } else if (term == 'B') {
      enter(t, kHpgl, at);
    }
  } else if (term == 'W' || (t->escParam == '&' && t->escGroup == 'p' && term == 'X')) {
    // Raster rows, fonts, patterns: bytes that are never escapes.
    if (t->escValue > 0) {
      t->payloadLeft = t->escValue;
      t->esc = kPayload;
    }
  }
}

// Feeds the byte at input position p to the context state, once per byte.
void contextStep(Tee* t, int c, long long p) {
  switch (t->esc) {
    case kPayload:
      if (--t->payloadLeft <= 0) t->esc = kNoEsc;
      return;
    case kPjlLine:
      if (c != '\n' && c != kEsc) {
        pjlByte(t, c);
        return;
      }
      pjlByte(t, ' ');  // ends the last word
      pjlLineEnd(t);
      if (c == '\n') return;
      break;  // ESC: an escape begins
    case kAfterEsc:
      if (c == 'E') {
        t->esc = kNoEsc;
        enter(t, kPcl, t->escStart);
        return;
      }
      if (c >= '!' && c <= '/') {
        t->esc = kParam;
        t->escParam = static_cast<char>(c);
        t->escGroup = 0;
        t->escValue = 0;
        t->escNegative = false;
        t->escDigits = false;
        return;
      }
      t->esc = kNoEsc;
      break;  // a two-byte escape; c is read on its own
    case kParam:
      if (t->escGroup == 0 && !t->escDigits && !t->escNegative && c >= '`' && c <= '~') {
        t->escGroup = static_cast<char>(c);
        return;
      }
      if ((c == '+' || c == '-') && !t->escDigits) {
        t->escNegative = c == '-';
        return;
      }
      if (isDigit(c)) {
        if (t->escValue < 1000000000000LL) t->escValue = t->escValue * 10 + (c - '0');
        t->escDigits = true;
        return;
      }
      if (c == '.') return;
      if (c >= '@' && c <= '^') {
        if (t->escNegative) t->escValue = -t->escValue;
        escapeEnd(t, c);
        return;
      }
      if (c >= '`' && c <= '~') {  // combined: another parameter of the same family
        if (t->escNegative) t->escValue = -t->escValue;
        escapeEnd(t, upper(c));
        if (t->esc == kNoEsc) {
          t->esc = kParam;
          t->escValue = 0;
          t->escNegative = false;
          t->escDigits = false;
        }
        return;
      }
      t->esc = kNoEsc;
      break;
    case kNoEsc:
      break;
  }
  if (c == kEsc) {
    t->esc = kAfterEsc;
    t->escStart = p;
    return;
  }
  if (t->context == kJob) {
    if (c == '@') {
      t->esc = kPjlLine;
      t->escStart = p;
      t->pjlLength = 0;
      t->pjlEnter = t->pjlLanguage = t->pjlHpgl = false;
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      // Bare instructions after the exit are read as HP-GL/2.
      enter(t, kHpgl, p);
    }
  }
}

// The first input position that must stay held.
long long keepFrom(const Tee* t, bool atEnd) {
  long long keep = atEnd ? t->pos : t->pos - 1;  // ordinary bytes go out one read late
  auto lower = [&](long long q) {
    if (q != kNone && q < keep) keep = q;
  };
  if (!atEnd || t->run == kParams) {
    // At the end only an advance still being read waits (for its frame's block).
    if (t->run != kNoRun && !(atEnd && t->run == kFirst)) lower(t->runStart);
  }
  if (!atEnd && t->esc != kNoEsc && t->esc != kPayload) lower(t->escStart);
  lower(t->exitAt);
  return keep;
}

bool reserve(Tee* t, size_t n) {
  if (n <= t->capacity) return true;
  size_t next = t->capacity == 0 ? 64 : t->capacity;
  while (next < n) next *= 2;
  auto* grown = static_cast<unsigned char*>(std::realloc(t->held, next));
  if (grown == nullptr) return false;
  t->held = grown;
  t->capacity = next;
  return true;
}

// What a seek or a block read skips past, or what is too long to hold, is no longer
// watched: holding stops there.
void forgetHolds(Tee* t) {
  t->exitAt = kNone;
  t->esc = kNoEsc;
  t->run = kNoRun;
  t->runStart = kNone;
}

// ---- Slots ----------------------------------------------------------------------------

int teeGetc(vekt_istream* is) {
  Tee* t = self(is);
  // Once the copy has failed the reader sees an end (and an error) instead of bytes
  // that could no longer reach the output.
  if (t->writeFailed) return -1;
  const int c = t->inner->ops->getc(t->inner);
  if (c < 0) {
    const long long keep = keepFrom(t, true);
    // Only an advance still being read waits at the end; a run whose first byte goes
    // out now is over.
    if (t->runStart != kNone && t->runStart < keep) {
      t->run = kNoRun;
      t->runStart = kNone;
    }
    return flushUntil(t, keep) != 0 ? -1 : c;
  }
  const long long p = t->pos;
  if (p < t->written) {  // read again after a backward seek: copied already
    ++t->pos;
    return c;
  }
  if (static_cast<size_t>(p - t->written) >= kMaxHeld ||
      !reserve(t, static_cast<size_t>(p - t->written) + 1)) {
    // Too much to hold: copy on (a block may then land late, the copy stays whole).
    forgetHolds(t);
    if (flushAll(t) != 0) return -1;
    ++t->pos;
    return putByte(t, c) != 0 ? -1 : c;
  }
  t->held[p - t->written] = static_cast<unsigned char>(c);
  ++t->pos;
  if (p >= t->scanned) {
    contextStep(t, c, p);
    t->scanned = p + 1;
  }
  runStep(t, c, p);
  return flushUntil(t, keepFrom(t, false)) != 0 ? -1 : c;
}

int teeUngetc(vekt_istream* is, int c) {
  Tee* t = self(is);
  // Only a byte this filter handed out may go back: a held one, or one already copied.
  if (t->pos == 0 || (heldCount(t) == 0 && t->pos > t->written)) return -1;
  const int rc = t->inner->ops->ungetc(t->inner, c);
  if (rc >= 0) {
    const bool wasHeld = heldCount(t) > 0;
    --t->pos;
    if (wasHeld) runRescan(t);
  }
  return rc;
}

int teeClose(vekt_istream* is) {
  Tee* t = self(is);
  // Held bytes go out even when the input fails to close: they were read already.
  const int closed = t->inner->ops->close(t->inner);
  const int flushed = flushAll(t);
  std::free(t->held);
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
  forgetHolds(t);
  if (target < 0 || flushAll(t) != 0) return -1;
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
    if (c < 0) break;
    ++t->pos;
    if (putByte(t, c) != 0) return -1;
  }
  if (t->scanned < t->pos) t->scanned = t->pos;
  if (t->pos < target) return t->inner->ops->error(t->inner) ? -1 : 0;
  return 0;
}

int teeError(vekt_istream* is) {
  Tee* t = self(is);
  return t->writeFailed || t->inner->ops->error(t->inner) != 0;
}

size_t teeRead(vekt_istream* is, void* buf, size_t size, size_t count) {
  Tee* t = self(is);
  if (size == 0 || count == 0) return 0;
  forgetHolds(t);
  if (t->writeFailed || flushAll(t) != 0) return 0;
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
  if (t->scanned < t->pos) t->scanned = t->pos;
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
  t->run = kNoRun;
  t->runStart = kNone;
  t->context = kHpgl;
  t->exitAt = kNone;
  t->esc = kNoEsc;
  t->escStart = kNone;
  return &t->base;
}
