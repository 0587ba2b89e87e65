// The key of a result-cache entry: a 64-bit and an 8-bit CRC over the four identity
// texts of a job.  Both checksums are fixed forever, since they name files on disk.
#ifndef QUORVELD_CACHE_VEKTRENDERERCACHEKEY_H
#define QUORVELD_CACHE_VEKTRENDERERCACHEKEY_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "jobidentity.h"

namespace Quorvel {

struct VEKTRendererCacheKey {
  // Computes the key of the four texts, each taken with its terminating NUL byte, in
  // this order.  Pure; safe from any thread.
  VEKTRendererCacheKey(const std::string& inputUniqueName, const std::string& inputPrettyName,
                       const std::string& inputUniqueTag, const std::string& stamp);
  // The same, followed by `resultKind` with its NUL byte unless it is empty.
  VEKTRendererCacheKey(const std::string& inputUniqueName, const std::string& inputPrettyName,
                       const std::string& inputUniqueTag, const std::string& stamp,
                       const std::string& resultKind);
  // The key of a job's identity: its four texts, and its kind unless that is the
  // download's or empty (keyOmitsKind); the timestamp takes no part.
  explicit VEKTRendererCacheKey(const JobIdentity& job)
      : VEKTRendererCacheKey(job.inputUniqueName, job.inputPrettyName, job.inputUniqueTag,
                             job.stamp, keyOmitsKind(job.resultKind) ? std::string()
                                                                     : job.resultKind) {}
  VEKTRendererCacheKey(uint64_t crc64Value, uint8_t crc8Value)
      : crc64(crc64Value), crc8(crc8Value) {}

  // CRC-64 (polynomial 0x42F0E1EBA9EA3693, most significant bit first, all-ones start
  // and final XOR) of `n` bytes, continuing from `reg` (the register before the final
  // XOR; start with ~0).  Returns the register; XOR it with ~0 for the final value.
  static uint64_t updateCrc64(uint64_t reg, const void* data, size_t n);
  // Reflected 8-bit CRC (polynomial 0x31, reflected 0x8C) of `n` bytes, continuing from
  // `reg` (start with 0xFF); XOR the result with 0xFF for the final value.
  static uint8_t updateCrc8(uint8_t reg, const void* data, size_t n);

  // Final CRC values of a byte string alone (check values and tests).
  static uint64_t crc64Of(const std::string& bytes);
  static uint8_t crc8Of(const std::string& bytes);

  // `crc64` as 16 lower-case hexadecimal digits: the stem of the entry's file names.
  std::string crc64Hex() const;
  // `crc8` as 2 lower-case hexadecimal digits: the name of the entry's subdirectory.
  std::string crc8Hex() const;

  uint64_t crc64;
  uint8_t crc8;
};

// Ordered by crc8 first, then crc64; equal when both are equal.
inline bool operator<(const VEKTRendererCacheKey& a, const VEKTRendererCacheKey& b) {
  if (a.crc8 != b.crc8) return a.crc8 < b.crc8;
  return a.crc64 < b.crc64;
}
inline bool operator==(const VEKTRendererCacheKey& a, const VEKTRendererCacheKey& b) {
  return a.crc8 == b.crc8 && a.crc64 == b.crc64;
}
inline bool operator!=(const VEKTRendererCacheKey& a, const VEKTRendererCacheKey& b) {
  return !(a == b);
}

}  // namespace Quorvel

#endif  // QUORVELD_CACHE_VEKTRENDERERCACHEKEY_H
