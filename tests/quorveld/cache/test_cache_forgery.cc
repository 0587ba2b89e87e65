// Identities built to collide with another request's cache key: both checksums are
// linear, so a name can be solved for in a few lines.  The cache must never answer the
// other request with the forger's result, neither at once nor after a restart, also not
// from a manifest with forged lines that an earlier run left on disk.
#include <string>
#include <vector>

#include "stderrcapture.h"
#include "test_cache_util.h"
#include "zeltoexception.h"

namespace CacheTest {
namespace {

using Bits = unsigned __int128;  // crc64 in the low 64 bits, crc8 above them

Bits keyBits(const VEKTRendererCacheKey& k) {
  return static_cast<Bits>(k.crc64) | (static_cast<Bits>(k.crc8) << 64);
}

// The unique name prefix + S + after, S being 32 bytes of '@'..'O', such that the key of
// the name with the other three texts of `rest` equals `target`.  For a fixed length a
// CRC is affine in the message bits, so flipping the low four bits of each byte of S
// moves the key by a sum of 128 fixed vectors; Gaussian elimination picks the flips.
std::string forgeName(const std::string& prefix, const std::string& after, const Identity& rest,
                      const VEKTRendererCacheKey& target) {
  constexpr int kBytes = 32;
  auto keyOf = [&](const std::string& s) {
    return keyBits(VEKTRendererCacheKey(prefix + s + after, rest.pretty, rest.tag, rest.stamp));
  };
  const std::string base(kBytes, '@');
  const Bits baseKey = keyOf(base);
  struct Row {
    Bits vec;
    Bits flips;
  };
  std::vector<Row> rows;  // reduced: each row's highest bit is its own pivot
  auto highBit = [](Bits v) {
    int b = -1;
    for (int i = 0; i < 72; ++i) {
      if ((v >> i) & 1) b = i;
    }
    return b;
  };
  for (int j = 0; j < 4 * kBytes; ++j) {
    std::string s = base;
    s[j / 4] = static_cast<char>(s[j / 4] ^ (1 << (j % 4)));
    Row r{keyOf(s) ^ baseKey, static_cast<Bits>(1) << j};
    for (const Row& p : rows) {
      if ((r.vec >> highBit(p.vec)) & 1) {
        r.vec ^= p.vec;
        r.flips ^= p.flips;
      }
    }
    if (r.vec != 0) rows.push_back(r);
  }
  Row want{keyBits(target) ^ baseKey, 0};
  for (const Row& p : rows) {
    if ((want.vec >> highBit(p.vec)) & 1) {
      want.vec ^= p.vec;
      want.flips ^= p.flips;
    }
  }
  EXPECT_EQ(want.vec, static_cast<Bits>(0)) << "no forgery found";
  std::string s = base;
  for (int j = 0; j < 4 * kBytes; ++j) {
    if ((want.flips >> j) & 1) s[j / 4] = static_cast<char>(s[j / 4] ^ (1 << (j % 4)));
  }
  return prefix + s + after;
}

const Identity kVictim{"order-4711", "plan.plt", "300dpi;aa;0deg", ""};

// Lines that, read back after the forger's own manifest lines, claim the victim's identity
// (what follows the name in a line, such as an output name's extension, goes to a key
// nobody reads).
std::string victimLines() {
  return "\r\ninput_unique_name=" + kVictim.name + "\r\ninput_pretty_name=" + kVictim.pretty +
         "\r\ninput_unique_tag=" + kVictim.tag + "\r\ninput_timestamp=12.5\r\nstamp=" +
         kVictim.stamp + "\r\nunused=";
}

// The victim's key twin whose name carries the victim's identity as added lines.
Identity lineForger() {
  Identity forger = kVictim;
  forger.name = forgeName("intruder-", victimLines(), kVictim, kVictim.key());
  return forger;
}

class CacheForgery : public CacheFixture {
 protected:
  // The content of the entry found for `id`, or "miss".
  std::string lookup(const Identity& id) {
    Ref<VEKTRendererCacheEntry> e = find(id);
    if (!e) return "miss";
    std::ifstream in(e->getDataFile(), std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
  }
};

TEST_F(CacheForgery, AKeyTwinNeverAnswersForTheIdentityItCollidesWith) {
  Identity twin = kVictim;
  twin.name = forgeName("intruder-", "", kVictim, kVictim.key());
  ASSERT_EQ(twin.key(), kVictim.key());
  ASSERT_NE(twin.name, kVictim.name);

  restart();
  store(kVictim, "victim image");
  store(twin, "intruder image");
  // both stored in the same second: each keeps its own file and answers for itself alone
  EXPECT_EQ(lookup(kVictim), "victim image");
  EXPECT_EQ(lookup(twin), "intruder image");
  // one manifest per key: the later store's is what a restart reads
  restart();
  EXPECT_EQ(lookup(kVictim), "miss");
  EXPECT_EQ(lookup(twin), "intruder image");

  // the victim's miss renders again and stores its own result
  store(kVictim, "victim image");
  EXPECT_EQ(lookup(kVictim), "victim image");
  restart();
  EXPECT_EQ(lookup(kVictim), "victim image");
  EXPECT_EQ(lookup(twin), "miss");
}

TEST_F(CacheForgery, AStoreWithForgedManifestLinesIsRefusedAndTheVictimKeepsItsResult) {
  const Identity forger = lineForger();
  ASSERT_EQ(forger.key(), kVictim.key());

  restart();
  store(kVictim, "victim image");
  EXPECT_THROW(store(forger, "intruder image"), Zelto::Exception);
  EXPECT_EQ(lookup(kVictim), "victim image");
  restart();
  EXPECT_EQ(lookup(kVictim), "victim image");
}

TEST_F(CacheForgery, AManifestWithForgedLinesLeftByAnEarlierRunNeverAnswersForTheVictim) {
  // What a daemon that wrote texts raw left behind: the forger's manifest under the
  // victim's key, whose added lines make the reader see the victim's identity.
  const Identity forger = lineForger();
  ASSERT_EQ(forger.key(), kVictim.key());
  open();
  cache_.reset();
  writeEntry(forger, "intruder image", kVictim.key().crc64Hex() + "_1");
  QuorTest::StderrCapture capture;
  restart();
  EXPECT_EQ(lookup(kVictim), "miss");
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), 0u);
  EXPECT_FALSE(exists(manifestPath(kVictim)));
  EXPECT_NE(capture.text().find("does not hold the texts it was written with."), std::string::npos)
      << capture.text();
}

struct ControlCase {
  const char* what;
  Identity id;
  std::string outputName;
  std::string mime;
};

TEST_F(CacheForgery, EveryManifestTextWithAControlCharacterIsRefused) {
  const std::string ok = "image/png";
  const ControlCase cases[] = {
      {"unique name", {"a\nb", "p", "t", ""}, "o", ok},
      {"pretty name", {"a", "p\r", "t", ""}, "o", ok},
      {"unique tag", {"a", "p", "t|colour:#ff\x1b", ""}, "o", ok},
      {"stamp", {"a", "p", "t", "draft\tcopy"}, "o", ok},
      {"output name", {"a", "p", "t", ""}, "o\x7f", ok},
      {"mime type", {"a", "p", "t", ""}, "o", "image/png\r\ninput_unique_name=x"},
  };
  restart();
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string job = VEKTRendererCache::jobFileName(0);
    writeBytes(job, "data");
    EXPECT_THROW(VEKTRendererCache::cacheStore(c.id.identity(1.0), job, c.outputName, "o.png",
                                               c.mime),
                 Zelto::Exception);
    EXPECT_FALSE(exists(manifestPath(c.id)));
    EXPECT_EQ(VEKTRendererCache::getEntryCount(), 0u);
  }
}

}  // namespace
}  // namespace CacheTest
