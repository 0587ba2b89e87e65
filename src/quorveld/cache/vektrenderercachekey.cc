// Cache keys: table-driven CRC-64 and reflected CRC-8 over the identity texts.
// The tables are built once from the polynomials, so no magic table is copied in.
#include "vektrenderercachekey.h"

#include <cstdio>

namespace Quorvel {

namespace {

// Runs the identity texts of a job through two checksums at once and prints each as fixed-width
// hexadecimal. The tables are computed at compile time, the update functions carry a raw register
// from text to text, and the final inversion happens only after the last byte.
constexpr uint64_t kPoly64 = 0x42F0E1EBA9EA3693ULL;
// 0x31 is 00110001 in binary; read backwards it is 10001100, or 0x8C.
constexpr uint8_t kPoly8Reflected = 0x8C;

// Entry i is the register after byte i has been shifted out at the top. For i = 1 the bit leaves
// on the eighth shift, so t[1] is kPoly64 itself.
struct Crc64Table {
  uint64_t t[256];
  constexpr Crc64Table() : t() {
    for (int i = 0; i < 256; ++i) {
      uint64_t r = static_cast<uint64_t>(i) << 56;
      for (int b = 0; b < 8; ++b) {
        r = (r & 0x8000000000000000ULL) != 0 ? (r << 1) ^ kPoly64 : (r << 1);
      }
      t[i] = r;
    }
  }
};

// The mirror image, shifting right: 0x80 reaches bit 0 after seven shifts, so t[0x80] is 0x8C.
struct Crc8Table {
  uint8_t t[256];
  constexpr Crc8Table() : t() {
    for (int i = 0; i < 256; ++i) {
      uint8_t r = static_cast<uint8_t>(i);
      for (int b = 0; b < 8; ++b) {
        r = (r & 1) != 0 ? static_cast<uint8_t>((r >> 1) ^ kPoly8Reflected)
                         : static_cast<uint8_t>(r >> 1);
      }
      t[i] = r;
    }
  }
};

constexpr Crc64Table kTable64;
constexpr Crc8Table kTable8;

}  // namespace

uint64_t VEKTRendererCacheKey::updateCrc64(uint64_t reg, const void* data, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) {
    reg = (reg << 8) ^ kTable64.t[((reg >> 56) ^ p[i]) & 0xff];
  }
  return reg;
}

uint8_t VEKTRendererCacheKey::updateCrc8(uint8_t reg, const void* data, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // The register is one byte wide, so the lookup replaces it whole and nothing is left to shift
  // in.
  for (size_t i = 0; i < n; ++i) reg = kTable8.t[reg ^ p[i]];
  return reg;
}

// An empty string gives 0, as the start value and the final inversion cancel.
uint64_t VEKTRendererCacheKey::crc64Of(const std::string& bytes) {
  return ~updateCrc64(~0ULL, bytes.data(), bytes.size());
}

uint8_t VEKTRendererCacheKey::crc8Of(const std::string& bytes) {
  return static_cast<uint8_t>(updateCrc8(0xFF, bytes.data(), bytes.size()) ^ 0xFF);
}

VEKTRendererCacheKey::VEKTRendererCacheKey(const std::string& inputUniqueName,
                                           const std::string& inputPrettyName,
                                           const std::string& inputUniqueTag,
                                           const std::string& stamp)
    : VEKTRendererCacheKey(inputUniqueName, inputPrettyName, inputUniqueTag, stamp,
                           std::string()) {}

VEKTRendererCacheKey::VEKTRendererCacheKey(const std::string& inputUniqueName,
                                           const std::string& inputPrettyName,
                                           const std::string& inputUniqueTag,
                                           const std::string& stamp,
                                           const std::string& resultKind) {
  // The texts "ab", "c" feed other bytes than "a", "bc", because the NUL moves with the boundary.
  // The loop tells the kind by its address, so an empty text among the first four still adds its
  // NUL.
  uint64_t r64 = ~0ULL;
  uint8_t r8 = 0xFF;
  for (const std::string* s :
       {&inputUniqueName, &inputPrettyName, &inputUniqueTag, &stamp, &resultKind}) {
    // an empty kind adds nothing: the key of the four texts stays what it always was
    if (s == &resultKind && s->empty()) break;
    // c_str() includes the terminating NUL, which separates the texts in the checksum
    r64 = updateCrc64(r64, s->c_str(), s->size() + 1);
    r8 = updateCrc8(r8, s->c_str(), s->size() + 1);
  }
  crc64 = ~r64;
  crc8 = static_cast<uint8_t>(r8 ^ 0xFF);
}

std::string VEKTRendererCacheKey::crc64Hex() const {
  // Sixteen digits and the NUL; leading zeros are kept so that every name has the same length.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(crc64));
  return buf;
}

std::string VEKTRendererCacheKey::crc8Hex() const {
  // The value 10 becomes "0a", which gives 256 possible names.
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>(crc8));
  return buf;
}

}  // namespace Quorvel
