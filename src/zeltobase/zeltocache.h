// In-memory object cache for many threads: objects found by key in a hash table whose
// buckets share a fixed set of mutexes; readers pin the current version, writers edit a
// private copy that they commit or roll back; entries age by a cache-wide access counter.
#ifndef ZELTOBASE_ZELTOCACHE_H
#define ZELTOBASE_ZELTOCACHE_H

#include <cstdint>
#include <string>

#include "zeltobaseexport.h"

namespace Zelto {

class CacheObject;
class CachePrivate;
class CacheEntryPrivate;

// Key of a cached object.  The derived class sets `hash` and defines equality.
class ZELTOBASE_EXPORT CacheKey {
 public:
  CacheKey() = default;
  virtual ~CacheKey();

  // The object to load on a miss, or null (this base).  The cache owns what it returns.
  // Called with the bucket's mutex held.
  virtual CacheObject* fetch() const;
  // Text for messages; "<unknown>" here.
  virtual std::string getDescription() const;
  virtual bool operator==(const CacheKey& other) const = 0;

  // Bitwise CRC-style hash of `length` bytes at `data`, starting from `seed`.  The empty
  // range gives the seed.  Pure function, any thread.
  static uint64_t makeHash(const void* data, uint64_t length, uint64_t seed);

  uint64_t hash = 0;

 protected:
  CacheKey(const CacheKey&) = default;
  CacheKey& operator=(const CacheKey&) = default;
};

// A key that is a text id.
class ZELTOBASE_EXPORT IdCacheKey : public CacheKey {
 public:
  explicit IdCacheKey(const std::string& id);
  IdCacheKey(const IdCacheKey& other) = default;
  IdCacheKey& operator=(const IdCacheKey& other) = default;
  ~IdCacheKey() override;

  // The id.
  std::string getDescription() const override;
  // Equal hashes, the other is an IdCacheKey and the ids are equal.
  bool operator==(const CacheKey& other) const override;
  // makeHash over the id's bytes.
  static uint64_t makeHash(const std::string& id, uint64_t seed);

  const std::string& getId() const { return id_; }

 private:
  std::string id_;
};

// A cached object.  The cache owns every object handed to it or made by clone/fetch.
class ZELTOBASE_EXPORT CacheObject {
 public:
  CacheObject() = default;
  virtual ~CacheObject();

  // A new heap copy for a writer to edit; the cache owns it.
  virtual CacheObject* clone() const = 0;
  // The object's key, owned by the object.
  virtual const CacheKey& getKey() const = 0;
  // Called when the object becomes a valid version (may throw: the object is then
  // dropped).  Nothing here.  Runs under the bucket's mutex.
  virtual void validate();
  // Called when a valid or superseded version leaves that state.  Nothing here.  Runs
  // under the bucket's mutex; must not throw.
  virtual void invalidate();

 protected:
  CacheObject(const CacheObject&) = default;
  CacheObject& operator=(const CacheObject&) = default;
};

// A cached object keyed by a text id; concrete objects derive and define clone().
class ZELTOBASE_EXPORT IdCacheObject : public CacheObject {
 public:
  explicit IdCacheObject(const IdCacheKey& key);
  explicit IdCacheObject(const std::string& id);
  ~IdCacheObject() override;

  const CacheKey& getKey() const override;
  const std::string& getId() const { return key_.getId(); }

 protected:
  IdCacheObject(const IdCacheObject& other) = default;

 private:
  IdCacheKey key_;
};

// What both reference kinds of the cache share: the bucket and object one reference
// pins, and the hand-over of that pin, which empties the source.
template <class T>
class CachePin {
 public:
  // The object (owned by the cache), null for a miss.
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 protected:
  CachePin() = default;
  CachePin(CacheEntryPrivate* bucket, T* object) : bucket_(bucket), object_(object) {}
  CachePin(CachePin&& other) noexcept { take(other); }
  CachePin& operator=(const CachePin&) = delete;
  ~CachePin() = default;
  // Takes over `other`'s pin; this one must be empty.
  void take(CachePin& other) noexcept {
    bucket_ = other.bucket_;
    object_ = other.object_;
    other.bucket_ = nullptr;
    other.object_ = nullptr;
  }

  CacheEntryPrivate* bucket_ = nullptr;
  T* object_ = nullptr;
};

// The cache.  reserve() first; then any thread may use it.  Objects' fetch, clone,
// validate, invalidate and destructors run under the bucket's mutex and must not wait
// for another thread that uses the same mutex.
class ZELTOBASE_EXPORT Cache {
 public:
  // A read reference: pins one version while it lives.  Moving (or copying from a
  // non-const reference) transfers the pin and empties the source.  Used by one thread
  // at a time.
  class const_reference : public CachePin<const CacheObject> {
   public:
    const_reference() = default;
    const_reference(CacheEntryPrivate* bucket, const CacheObject* object);
    const_reference(const_reference& other);
    const_reference(const_reference&& other) noexcept;
    const_reference& operator=(const_reference& other);
    const_reference& operator=(const_reference&& other) noexcept;
    // Drops the reader when an object is held.
    virtual ~const_reference();

    // Drops the reader now (the reference becomes empty).
    void release();
  };

  // A write reference: holds a private copy until commit() or destruction (rollback).
  // Transfers as const_reference does.
  class reference : public CachePin<CacheObject> {
   public:
    reference() = default;
    reference(CacheEntryPrivate* bucket, CacheObject* object);
    reference(reference& other);
    reference(reference&& other) noexcept;
    reference& operator=(reference& other);
    reference& operator=(reference&& other) noexcept;
    // Rolls the copy back when one is still held.
    virtual ~reference();

    // Publishes the copy as the current version and empties the reference.  Throws
    // Exception "Commit for object ID <%s> failed." when another writer's commit or an
    // erase overtook it; the reference then keeps the copy (its destruction drops it).
    virtual void commit();
    // Drops the copy now (the reference becomes empty).
    void rollback();

  };

  // No table: reserve() must come first.
  Cache();
  // Invalidates and deletes every object.  No reference may be alive.
  ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // Discards any table and builds one for `n` objects (n + n/10 buckets, eviction age n)
  // with `m` bucket mutexes.  Throws Exception when n or m is 0.  Nobody else may use the
  // cache during the call.
  void reserve(uint64_t n, uint64_t m);

  // Inserts `object` (owned from now on) as the current version.  Throws Exception
  // "Duplicate entry <%s> in object cache." (the object is then deleted) or what its
  // validate throws.
  void insert(CacheObject* object);
  // The same, returning a read reference to it.
  const_reference insertRead(CacheObject* object);
  // Inserts `object` as an uncommitted copy; returns the write reference to it.
  reference insertWrite(CacheObject* object);

  // The current version of `key`, else what key.fetch() supplies (inserted), else an
  // empty reference.
  const_reference acquireRead(const CacheKey& key);
  // A private copy of the current version, else the fetched object, else an empty
  // reference.
  reference acquireWrite(const CacheKey& key);
  // Removes the key's versions; readers keep theirs until they leave, writers' copies
  // can no longer be committed.
  void erase(const CacheKey& key);

  // Number of buckets and the eviction age of the present table (0 before reserve).
  uint64_t bucketCount() const;
  uint64_t evictionAge() const;

 private:
  CacheEntryPrivate* bucketOf(uint64_t hash) const;
  // The bucket of a new object's key; deletes the object when there is none (before
  // reserve), so that an insert owns the object from its first step.
  CacheEntryPrivate* bucketOfNew(CacheObject* object) const;
  uint64_t stamp();
  void clear();

  CachePrivate* d_ = nullptr;
};

}  // namespace Zelto

#endif  // ZELTOBASE_ZELTOCACHE_H
