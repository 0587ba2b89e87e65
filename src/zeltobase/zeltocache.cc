// The object cache: buckets of version chains (newest first) under striped mutexes, the
// access counter that ages entries, and the reader/writer version states.
#include "zeltocache.h"

#include <cassert>
#include <utility>

#include "zeltoexception.h"
#include "zeltomutex.h"

namespace Zelto {

namespace {

// Keeps shared objects in hash buckets, where readers pin a version and writers work on a copy of
// their own. A call on Cache picks the bucket from the key's hash, draws a number from the access
// counter and lets the bucket search its chain or fetch the object. The result is a reference
// that, when it ends, releases its reader or rolls its copy back, unless commit() has published
// the copy. The states decide who may see, replace or free a version. reserve() must come before
// lookups and inserts, and references must be gone before clear().
enum ItemState : int32_t {
  item_valid = 0,     // the current version
  item_invalid = 1,   // readable while a writer works on a copy of it
  item_written = 2,   // a writer's uncommitted copy
  item_dangling = 3,  // a copy overtaken by another commit or an erase
  item_outdated = 4   // replaced or erased, still held by readers
};

}  // namespace

// One version of one object. The chain owns the node and the object, and several nodes may carry
// the same key.
struct CacheItem {
  CacheObject* object;
  int32_t state;
  // While this is above 0, neither eviction, a commit nor an erase frees the version.
  int32_t readers;
  // Access counter value from the insert, the copy for a writer or the latest read hit. Age is
  // therefore measured in cache accesses, not in time.
  uint64_t stamp;
  CacheItem* next;
};

class CacheEntryPrivate {
 public:
  // Chooses the starting state: plain and read make the object current at once, read also counts
  // its first reader, and write hides it from lookups until the commit.
  enum insert_action_t { insert_plain = 0, insert_read = 1, insert_write = 2 };

  // Takes the bucket's mutex and inserts; insertLocked for a caller that holds it.
  void insert(CacheObject* object, insert_action_t action, uint64_t stamp, uint64_t age)
      EXCLUDES(mutex);
  void insertLocked(CacheObject* object, insert_action_t action, uint64_t stamp, uint64_t age)
      REQUIRES(mutex);
  const CacheObject* lock_read(const CacheKey& key, uint64_t stamp, uint64_t age);
  CacheObject* lock_write(const CacheKey& key, uint64_t stamp, uint64_t age);
  void unlock_read(const CacheObject* object);
  void commit_write(CacheObject* object);
  void rollback_write(CacheObject* object);
  void erase(const CacheKey& key);
  // Only when nobody else can reach the bucket any more.
  void destroy() NO_THREAD_SAFETY_ANALYSIS;

  // Guards the chain and the state, readers and stamp of its items. The mutexes belong to
  // CachePrivate, so a bucket never deletes this one.
  Mutex* mutex = nullptr;  // shared with other buckets of the same stripe
  CacheItem* head GUARDED_BY(mutex) = nullptr;

 private:
  // Unlinks `item` (whose predecessor link is `*link`) and deletes it and its object.
  static void dropItem(CacheItem** link, bool callInvalidate);
  // Removes a readable version, or marks it outdated while readers hold it.
  static void retire(CacheItem** link);
};

// The storage behind a reserved Cache. Its sizes are fixed at construction; a change of size means
// building a new one and losing the contents.
class CachePrivate {
 public:
  // For n = 100 there are 110 buckets and the eviction age is 100; for n = 5 the division gives 0
  // and there are 5 buckets.
  CachePrivate(uint64_t n, uint64_t m)
      : bucket_count(n + n / 10), eviction_age(n), buckets(nullptr), mutex_count(m),
        mutexes(nullptr), access_counter(0) {
    if (bucket_count == 0) bucket_count = 1;
    mutexes = new Mutex[mutex_count];
    buckets = new CacheEntryPrivate[bucket_count];
    // Stripes the mutexes over the buckets: with 8 of them, buckets 0, 8 and 16 share the first.
    // Unrelated keys can thus wait for each other, but few mutexes serve many buckets.
    for (uint64_t i = 0; i < bucket_count; ++i) buckets[i].mutex = &mutexes[i % mutex_count];
  }
  ~CachePrivate() {
    // Buckets have no destructor that frees their chains, so each is emptied before the array
    // goes.
    for (uint64_t i = bucket_count; i-- > 0;) buckets[i].destroy();
    delete[] buckets;
    delete[] mutexes;
  }
  CachePrivate(const CachePrivate&) = delete;
  CachePrivate& operator=(const CachePrivate&) = delete;

  uint64_t bucket_count;
  uint64_t eviction_age;
  CacheEntryPrivate* buckets;
  uint64_t mutex_count;
  Mutex* mutexes;
  // Guards only the counter and is held just for the increment, apart from the bucket mutexes.
  Mutex cache_mutex;
  uint64_t access_counter GUARDED_BY(cache_mutex);
};

// ---- keys and objects -------------------------------------------------------------

CacheKey::~CacheKey() = default;

// The default makes a miss final. A key type that can load its object overrides this, and the
// bucket then inserts what it returns.
CacheObject* CacheKey::fetch() const { return nullptr; }

std::string CacheKey::getDescription() const { return "<unknown>"; }

// Feeds the bytes in lowest bit first; where the low bits of h and the byte differ, the constant
// is mixed in after the shift. Byte 1 with seed 0 gives 0x04C11DB7 after the first bit and
// 0x06A1936C after the second. Zero bytes leave an h of 0 unchanged, so different data can share a
// hash and keys still need a full comparison.
uint64_t CacheKey::makeHash(const void* data, uint64_t length, uint64_t seed) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint64_t h = seed;
  for (uint64_t i = 0; i < length; ++i) {
    unsigned byte = p[i];
    for (int bit = 0; bit < 8; ++bit) {
      if (((h ^ byte) & 1u) != 0)
        h = (h >> 1) ^ 0x04C11DB7u;
      else
        h >>= 1;
      byte >>= 1;
    }
  }
  return h;
}

IdCacheKey::IdCacheKey(const std::string& id) : id_(id) { hash = makeHash(id, 0); }

IdCacheKey::~IdCacheKey() = default;

std::string IdCacheKey::getDescription() const { return id_; }

bool IdCacheKey::operator==(const CacheKey& other) const {
  // A cheap way out before the cast and the string comparison. Equal hashes prove nothing yet, and
  // a key of an unrelated type fails the cast and compares unequal.
  if (hash != other.hash) return false;
  const IdCacheKey* o = dynamic_cast<const IdCacheKey*>(&other);
  return o != nullptr && o->id_ == id_;
}

uint64_t IdCacheKey::makeHash(const std::string& id, uint64_t seed) {
  return CacheKey::makeHash(id.data(), id.size(), seed);
}

CacheObject::~CacheObject() = default;
void CacheObject::validate() {}
void CacheObject::invalidate() {}

IdCacheObject::IdCacheObject(const IdCacheKey& key) : key_(key) {}
IdCacheObject::IdCacheObject(const std::string& id) : key_(id) {}
IdCacheObject::~IdCacheObject() = default;
const CacheKey& IdCacheObject::getKey() const { return key_; }

// ---- one bucket ------------------------------------------------------------------

void CacheEntryPrivate::dropItem(CacheItem** link, bool callInvalidate) {
  CacheItem* item = *link;
  *link = item->next;
  // Runs while the object is still whole. Callers pass false when invalidate() has already been
  // called on this version.
  if (callInvalidate) item->object->invalidate();
  delete item->object;
  delete item;
}

void CacheEntryPrivate::retire(CacheItem** link) {
  CacheItem* item = *link;
  if (item->readers == 0) {
    dropItem(link, true);
  } else {
    // Readers keep using the object after this call. The last unlock_read frees it, without
    // invalidating it a second time.
    item->object->invalidate();
    item->state = item_outdated;
  }
}

void CacheEntryPrivate::insert(CacheObject* object, insert_action_t action, uint64_t stamp,
                               uint64_t age) {
  MutexLocker hold(mutex);
  insertLocked(object, action, stamp, age);
}

// Takes ownership of object at once: a duplicate or a failing validate() deletes it before the
// exception leaves. The same walk that looks for duplicates also evicts old entries, so eviction
// happens only in buckets that receive an insert.
void CacheEntryPrivate::insertLocked(CacheObject* object, insert_action_t action,
                                     uint64_t stamp, uint64_t age) {
  const CacheKey& key = object->getKey();
  CacheItem** link = &head;
  while (*link != nullptr) {
    CacheItem* item = *link;
    if (item->object->getKey() == key) {
      // key refers into object and dies with it, so the text comes from the entry already in the
      // chain.
      std::string description = item->object->getKey().getDescription();
      delete object;
      throw Exception(facCache, 3, "Duplicate entry <%s> in object cache.", description.c_str());
    }
    // With age 100, an entry stamped 5 stays at stamp 105 and goes at 106. Only current versions
    // without readers qualify; one marked invalid stays because a writer may need it back on
    // rollback.
    if (item->state == item_valid && item->readers == 0 && item->stamp + age < stamp) {
      dropItem(link, true);
      // dropItem has already moved *link on to the next item, so advancing here would skip one.
      continue;
    }
    link = &item->next;
  }
  int32_t state = item_written;
  if (action != insert_write) {
    try {
      // Runs before the object is linked, so lookups never meet one that failed. Objects inserted
      // for writing are validated at their commit.
      object->validate();
    } catch (...) {
      delete object;
      throw;
    }
    state = item_valid;
  }
  head = new CacheItem{object, state, action == insert_read ? 1 : 0, stamp, head};
}

const CacheObject* CacheEntryPrivate::lock_read(const CacheKey& key, uint64_t stamp,
                                                uint64_t age) {
  MutexLocker hold(mutex);
  for (CacheItem* item = head; item != nullptr; item = item->next) {
    // The chain is newest first, so the first match is the newest readable version. Uncommitted
    // copies are passed over, which lets readers go on while a writer works.
    if ((item->state == item_valid || item->state == item_invalid) && item->object->getKey() == key) {
      ++item->readers;
      item->stamp = stamp;
      return item->object;
    }
  }
  // The mutex stays held during the fetch, so another thread after the same key waits and then
  // finds the entry instead of fetching it again.
  CacheObject* fetched = key.fetch();
  if (fetched == nullptr) return nullptr;
  insertLocked(fetched, insert_read, stamp, age);
  return fetched;
}

CacheObject* CacheEntryPrivate::lock_write(const CacheKey& key, uint64_t stamp, uint64_t age) {
  MutexLocker hold(mutex);
  for (CacheItem* item = head; item != nullptr; item = item->next) {
    if ((item->state == item_valid || item->state == item_invalid) && item->object->getKey() == key) {
      // Cloned before any state changes: if clone() throws, the version stays current. Several
      // writers may hold copies of one key at the same time, and commit_write settles which
      // survive.
      CacheObject* copy = item->object->clone();
      head = new CacheItem{copy, item_written, 0, stamp, head};
      item->state = item_invalid;
      return copy;
    }
  }
  CacheObject* fetched = key.fetch();
  if (fetched == nullptr) return nullptr;
  insertLocked(fetched, insert_write, stamp, age);
  return fetched;
}

void CacheEntryPrivate::unlock_read(const CacheObject* object) {
  MutexLocker hold(mutex);
  CacheItem** link = &head;
  while (*link != nullptr && (*link)->object != object) link = &(*link)->next;
  CacheItem* item = *link;
  assert(item != nullptr);
  if (item == nullptr) return;
  assert(item->state == item_valid || item->state == item_invalid || item->state == item_outdated);
  --item->readers;
  if (item->state == item_outdated && item->readers == 0) dropItem(link, false);
}

// Publishes a copy and retires the readable versions behind it. Suppose W1 and then W2 copied A,
// so the chain is W2, W1, A. If W1 commits first, it is marked invalid because W2 is still at
// work, and A is retired; W2 can still commit. If W2 commits first, W1 becomes dangling and its
// commit throws.
void CacheEntryPrivate::commit_write(CacheObject* object) {
  MutexLocker hold(mutex);
  const CacheKey& key = object->getKey();
  int newer_writers = 0;
  CacheItem* item = head;
  while (item != nullptr && item->object != object) {
    if (item->state == item_written && item->object->getKey() == key) ++newer_writers;
    item = item->next;
  }
  assert(item != nullptr);
  if (item == nullptr) return;
  assert(item->state == item_written || item->state == item_dangling);
  if (item->state == item_dangling)
    throw Exception(facCache, 3, "Commit for object ID <%s> failed.", key.getDescription().c_str());
  // Must precede the state change. If it throws, the item is still an uncommitted copy that the
  // reference can roll back.
  object->validate();
  item->state = newer_writers == 0 ? item_valid : item_invalid;
  CacheItem** link = &item->next;
  while (*link != nullptr) {
    CacheItem* older = *link;
    if (older->object->getKey() == key) {
      if (older->state == item_valid || older->state == item_invalid) {
        retire(link);
        // A changed link means retire() freed the item, which must not be touched again; *link is
        // already the next one. An unchanged link means readers still hold it, and the walk steps
        // over it.
        if (*link != older) continue;
      } else if (older->state == item_written) {
        older->state = item_dangling;
      }
    }
    link = &older->next;
  }
}

// Removes the copy whether it is still open or dangling; only an open one affects other versions.
void CacheEntryPrivate::rollback_write(CacheObject* object) {
  MutexLocker hold(mutex);
  CacheItem** link = &head;
  while (*link != nullptr && (*link)->object != object) link = &(*link)->next;
  CacheItem* item = *link;
  assert(item != nullptr);
  if (item == nullptr) return;
  assert(item->state == item_written || item->state == item_dangling);
  *link = item->next;
  if (item->state == item_written) {
    // The version this copy was taken from becomes current again.  A copy that another
    // commit has overtaken stays dead: reviving it would let it overwrite a newer
    // committed version and leave two current versions of the key.
    const CacheKey& key = object->getKey();
    for (CacheItem* older = item->next; older != nullptr; older = older->next) {
      if (older->state == item_invalid && older->object->getKey() == key) older->state = item_valid;
    }
  }
  // No invalidate() here, since the copy was never published.
  delete item->object;
  delete item;
}

// Walks the whole chain, as a key may have a readable version and several copies. Open copies
// become dangling, so their writers get an exception at commit instead of bringing the key back.
void CacheEntryPrivate::erase(const CacheKey& key) {
  MutexLocker hold(mutex);
  CacheItem** link = &head;
  while (*link != nullptr) {
    CacheItem* item = *link;
    if (item->object->getKey() == key) {
      if (item->state == item_valid || item->state == item_invalid) {
        retire(link);
        if (*link != item) continue;
      } else if (item->state == item_written) {
        item->state = item_dangling;
      }
    }
    link = &item->next;
  }
}

void CacheEntryPrivate::destroy() {
  while (head != nullptr) {
    CacheItem* item = head;
    head = item->next;
    // Outdated versions were invalidated when they were retired, and uncommitted copies were never
    // published, so both are just deleted.
    if (item->state == item_valid || item->state == item_invalid) item->object->invalidate();
    delete item->object;
    delete item;
  }
}

// ---- references ------------------------------------------------------------------

Cache::const_reference::const_reference(CacheEntryPrivate* bucket, const CacheObject* object)
    : CachePin(bucket, object) {}

// A copy takes over the reference, like a move.
Cache::const_reference::const_reference(const_reference& other)
    : const_reference(std::move(other)) {}

Cache::const_reference::const_reference(const_reference&& other) noexcept
    : CachePin(std::move(other)) {}

Cache::const_reference& Cache::const_reference::operator=(const_reference& other) {
  return *this = std::move(other);
}

Cache::const_reference& Cache::const_reference::operator=(const_reference&& other) noexcept {
  // Without this test, assigning a reference to itself would release the very reader it should
  // keep.
  if (this != &other) {
    release();
    take(other);
  }
  return *this;
}

Cache::const_reference::~const_reference() { release(); }

void Cache::const_reference::release() {
  if (object_ != nullptr) {
    const CacheObject* object = object_;
    // Cleared before the call, so a second release() finds nothing to unlock and the reader count
    // drops once.
    object_ = nullptr;
    bucket_->unlock_read(object);
  }
  bucket_ = nullptr;
}

Cache::reference::reference(CacheEntryPrivate* bucket, CacheObject* object)
    : CachePin(bucket, object) {}

// A copy takes over the reference, like a move.
Cache::reference::reference(reference& other) : reference(std::move(other)) {}

Cache::reference::reference(reference&& other) noexcept : CachePin(std::move(other)) {}

Cache::reference& Cache::reference::operator=(reference& other) { return *this = std::move(other); }

// Assigning over a reference that still holds a copy discards that copy's changes; commit() must
// come first to keep them.
Cache::reference& Cache::reference::operator=(reference&& other) noexcept {
  if (this != &other) {
    rollback();
    take(other);
  }
  return *this;
}

// Leaving a scope early, by an exception for instance, therefore undoes the changes. Only an
// explicit commit() keeps them.
Cache::reference::~reference() { rollback(); }

void Cache::reference::commit() {
  if (object_ == nullptr) return;
  // The members are cleared only after this returns. When the commit throws, the reference still
  // holds its copy and the destructor rolls it back.
  bucket_->commit_write(object_);
  object_ = nullptr;
  bucket_ = nullptr;
}

void Cache::reference::rollback() {
  if (object_ != nullptr) {
    CacheObject* object = object_;
    object_ = nullptr;
    bucket_->rollback_write(object);
  }
  bucket_ = nullptr;
}

// ---- the cache -------------------------------------------------------------------

Cache::Cache() = default;

Cache::~Cache() { clear(); }

// References hold plain pointers into the buckets, so none may outlive this call. Lookups and
// inserts throw until reserve() is called again.
void Cache::clear() {
  delete d_;
  d_ = nullptr;
}

void Cache::reserve(uint64_t n, uint64_t m) {
  if (n == 0 || m == 0)
    throw Exception(facCache, 3, "Object cache needs room for at least one object and one mutex.");
  // Comes after the argument test, so a refused call leaves the old contents alone; an accepted
  // one starts empty.
  clear();
  d_ = new CachePrivate(n, m);
}

uint64_t Cache::bucketCount() const { return d_ != nullptr ? d_->bucket_count : 0; }
uint64_t Cache::evictionAge() const { return d_ != nullptr ? d_->eviction_age : 0; }

CacheEntryPrivate* Cache::bucketOf(uint64_t hash) const {
  if (d_ == nullptr) throw Exception(facCache, 3, "Object cache used before reserve.");
  // With 110 buckets, a hash of 233 lands in bucket 13.
  return &d_->buckets[hash % d_->bucket_count];
}

// Deletes the object if no bucket can be found, so the insert calls own what they are given even
// when they fail here.
CacheEntryPrivate* Cache::bucketOfNew(CacheObject* object) const {
  try {
    return bucketOf(object->getKey().hash);
  } catch (...) {
    delete object;
    throw;
  }
}

// Uses d_ untested, so callers go through bucketOf or bucketOfNew first, which throw without a
// reserve. Each call uses up a number, even for a lookup that finds nothing.
uint64_t Cache::stamp() {
  MutexLocker hold(&d_->cache_mutex);
  return d_->access_counter++;
}

void Cache::insert(CacheObject* object) {
  CacheEntryPrivate* bucket = bucketOfNew(object);
  bucket->insert(object, CacheEntryPrivate::insert_plain, stamp(), d_->eviction_age);
}

Cache::const_reference Cache::insertRead(CacheObject* object) {
  CacheEntryPrivate* bucket = bucketOfNew(object);
  // The reader is counted in the same locked step as the insert, so the object cannot be evicted
  // before the caller holds its reference.
  bucket->insert(object, CacheEntryPrivate::insert_read, stamp(), d_->eviction_age);
  return const_reference(bucket, object);
}

Cache::reference Cache::insertWrite(CacheObject* object) {
  CacheEntryPrivate* bucket = bucketOfNew(object);
  bucket->insert(object, CacheEntryPrivate::insert_write, stamp(), d_->eviction_age);
  return reference(bucket, object);
}

Cache::const_reference Cache::acquireRead(const CacheKey& key) {
  CacheEntryPrivate* bucket = bucketOf(key.hash);
  const CacheObject* object = bucket->lock_read(key, stamp(), d_->eviction_age);
  // A miss that fetch() cannot fill gives an empty reference with no bucket, not an exception, so
  // callers must test for it.
  return const_reference(object != nullptr ? bucket : nullptr, object);
}

Cache::reference Cache::acquireWrite(const CacheKey& key) {
  CacheEntryPrivate* bucket = bucketOf(key.hash);
  CacheObject* object = bucket->lock_write(key, stamp(), d_->eviction_age);
  return reference(object != nullptr ? bucket : nullptr, object);
}

void Cache::erase(const CacheKey& key) { bucketOf(key.hash)->erase(key); }

}  // namespace Zelto
