// Cases for the lock annotations of zeltomutex.h: each block is compiled alone with
// clang's thread-safety analysis by check_lock_annotations.py, which expects a block
// marked "ok" to compile and one marked "breach" to fail.
#include "zeltomutex.h"

namespace {

struct Guarded {
  Zelto::Mutex mu;
  int value GUARDED_BY(mu) = 0;
  Zelto::PlainMutex plain;
  int plainValue GUARDED_BY(plain) = 0;
  Zelto::RWMutex rw;
  int shared GUARDED_BY(rw) = 0;

  void bump() REQUIRES(mu) { ++value; }
  void bumpLocked() EXCLUDES(mu) {
    Zelto::MutexLocker hold(&mu);
    ++value;
  }
};

}  // namespace

int run(Guarded* g, Zelto::WaitCondition* cond) {
  (void)g;
  (void)cond;
#if CASE == 1  // ok: a member read and a REQUIRES call under MutexLocker
  Zelto::MutexLocker hold(&g->mu);
  g->bump();
  return g->value;
#elif CASE == 2  // breach: a guarded member read without its lock
  return g->value;
#elif CASE == 3  // breach: a REQUIRES function called without the lock
  g->bump();
  return 0;
#elif CASE == 4  // breach: an EXCLUDES function called with the lock held
  Zelto::MutexLocker hold(&g->mu);
  g->bumpLocked();
  return 0;
#elif CASE == 5  // ok: OptionalMutexLocker counts as holding the lock
  Zelto::OptionalMutexLocker hold(&g->mu);
  return g->value;
#elif CASE == 6  // ok: PlainMutexLocker, let go and taken again within the scope
  Zelto::PlainMutexLocker hold(&g->plain);
  ++g->plainValue;
  hold.unlock();
  hold.lock();
  return g->plainValue;
#elif CASE == 7  // breach: a PlainMutex-guarded member used after the locker let go
  Zelto::PlainMutexLocker hold(&g->plain);
  hold.unlock();
  return g->plainValue;
#elif CASE == 8  // ok: a reader reads what an RWMutex guards
  Zelto::ReadLocker hold(&g->rw);
  return g->shared;
#elif CASE == 9  // breach: a reader writes what an RWMutex guards
  Zelto::ReadLocker hold(&g->rw);
  g->shared = 1;
  return 0;
#elif CASE == 10  // ok: the writer lock taken by a timed attempt that succeeded
  if (!g->rw.wLockTimed(10)) return -1;
  g->shared = 1;
  g->rw.wUnlock();
  return 0;
#elif CASE == 11  // breach: waiting on a condition without holding its mutex
  cond->wait(&g->mu);
  return 0;
#elif CASE == 12  // ok: waiting on a condition under its mutex
  Zelto::MutexLocker hold(&g->mu);
  cond->wait(&g->mu);
  return g->value;
#else
#error "no such case"
#endif
}
