// Cache keys: the fixed check values of both checksums, the keys of known identities,
// the separation of the texts and the order of keys.
#include <gtest/gtest.h>

#include <string>

#include "vektrenderercachekey.h"

namespace {

using Quorvel::VEKTRendererCacheKey;

// The nine digits are the customary input for quoting a CRC's check value, so this pins both
// algorithms apart from how a key joins its texts.
TEST(CacheKey, ChecksumsGiveTheirCheckValues) {
  EXPECT_EQ(VEKTRendererCacheKey::crc64Of("123456789"), 0x62EC59E3F1A4F00AULL);
  EXPECT_EQ(VEKTRendererCacheKey::crc8Of("123456789"), 0xF4);
}

// The hex forms name an entry's place on disk: the first case lives at
// b4/b337a92cfd52d751.manifest. A change in these values would leave stored entries under paths
// that no lookup computes.
TEST(CacheKey, KnownIdentitiesGiveKnownKeys) {
  struct Case {
    const char* name;
    const char* pretty;
    const char* tag;
    const char* stamp;
    uint64_t crc64;
    unsigned crc8;
    const char* hex64;
    const char* hex8;
  } cases[] = {
      {"4711", "plan.plt", "4711", "", 0xb337a92cfd52d751ULL, 0xb4, "b337a92cfd52d751", "b4"},
      {"", "", "", "", 0xd2f9d878ac61a52fULL, 0x14, "d2f9d878ac61a52f", "14"},
      {"a", "b", "c", "d", 0x2c15e908ef0ee76bULL, 0x54, "2c15e908ef0ee76b", "54"},
  };
  for (const Case& c : cases) {
    VEKTRendererCacheKey key(c.name, c.pretty, c.tag, c.stamp);
    EXPECT_EQ(key.crc64, c.crc64) << c.name << "/" << c.pretty;
    EXPECT_EQ(key.crc8, c.crc8) << c.name << "/" << c.pretty;
    EXPECT_EQ(key.crc64Hex(), c.hex64);
    EXPECT_EQ(key.crc8Hex(), c.hex8);
  }
}

TEST(CacheKey, TheKeyIsTheChecksumOfTheTextsWithTheirNulBytes) {
  // The length 20 is 5 + 9 + 5 + 1, each text with its NUL; without it the string would end at the
  // first NUL. The literal is split because \04711 would be read as the octal escape \047 followed
  // by "11".
  std::string bytes("4711\0plan.plt\0" "4711\0\0", 20);
  VEKTRendererCacheKey key("4711", "plan.plt", "4711", "");
  EXPECT_EQ(key.crc64, VEKTRendererCacheKey::crc64Of(bytes));
  EXPECT_EQ(key.crc8, VEKTRendererCacheKey::crc8Of(bytes));
}

// Without the NUL bytes both keys of the first pair would cover "abxy", and both of the second
// "nptag".
TEST(CacheKey, MovingCharactersBetweenTextsChangesTheKey) {
  VEKTRendererCacheKey joined("ab", "", "x", "y");
  VEKTRendererCacheKey split("a", "b", "x", "y");
  EXPECT_NE(joined, split);
  VEKTRendererCacheKey tagStamp("n", "p", "tag", "");
  VEKTRendererCacheKey stampTag("n", "p", "", "tag");
  EXPECT_NE(tagStamp, stampTag);
}

TEST(CacheKey, KeysOrderBySubdirectoryFirstThenByTheLongChecksum) {
  VEKTRendererCacheKey a(0xffffffffffffffffULL, 0x01);
  VEKTRendererCacheKey b(0x0000000000000001ULL, 0x02);
  VEKTRendererCacheKey c(0x0000000000000002ULL, 0x02);
  // As a signed number this would be the smallest value and sort before c.
  VEKTRendererCacheKey highBit(0x8000000000000000ULL, 0x02);
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_TRUE(b < c);
  EXPECT_TRUE(c < highBit);  // unsigned comparison
  // Ordered containers need a strict order, in which no key is less than itself.
  EXPECT_FALSE(b < b);
  // the same long checksum in two subdirectories: two different keys
  VEKTRendererCacheKey same1(0x1234ULL, 0x10);
  VEKTRendererCacheKey same2(0x1234ULL, 0x11);
  EXPECT_NE(same1, same2);
  EXPECT_TRUE(same1 < same2);
  EXPECT_EQ(VEKTRendererCacheKey(0x1234ULL, 0x10), same1);
}

}  // namespace
