// The result cache through the daemon: two names of one cache key rendered at once each
// get their own picture, and a restart with another result-shaping setting renders anew.
#include <dirent.h>

#include <bitset>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2eclient.h"
#include "orbtestenv.h"
#include "quorveldprocess.h"

namespace QuorTest {
namespace {

constexpr int kMillis = 30000;

// The cache key as the cache's format defines it: CRC-64 (polynomial 0x42F0E1EBA9EA3693,
// most significant bit first) and a reflected CRC-8 (polynomial 0x31), both starting
// with all ones and complemented at the end, over the identity texts with their NULs.
struct Key {
  uint64_t c64;
  uint8_t c8;
  bool operator==(const Key& o) const { return c64 == o.c64 && c8 == o.c8; }
};

Key keyOf(const std::vector<std::string>& texts) {
  uint64_t r64 = ~0ULL;
  uint8_t r8 = 0xFF;
  for (const std::string& t : texts) {
    for (size_t i = 0; i <= t.size(); ++i) {
      const unsigned char byte = i < t.size() ? static_cast<unsigned char>(t[i]) : 0;
      r64 ^= static_cast<uint64_t>(byte) << 56;
      for (int b = 0; b < 8; ++b) {
        r64 = (r64 >> 63) != 0 ? (r64 << 1) ^ 0x42F0E1EBA9EA3693ULL : r64 << 1;
      }
      r8 = static_cast<uint8_t>(r8 ^ byte);
      for (int b = 0; b < 8; ++b) {
        r8 = (r8 & 1) != 0 ? static_cast<uint8_t>((r8 >> 1) ^ 0x8C) : static_cast<uint8_t>(r8 >> 1);
      }
    }
  }
  return {~r64, static_cast<uint8_t>(r8 ^ 0xFF)};
}

// Another name of the same length whose texts (`textsOf`) have the same key as those of
// `name`: the checksums are linear in the bits of the message, so a set of flips of low
// bits in the name's last 20 characters whose effects on the 72 key bits cancel keeps
// the key.  Found by elimination over GF(2); the flipped characters stay printable.
template <class TextsOf>
std::string equalKeyName(const std::string& name, TextsOf textsOf) {
  constexpr size_t kChars = 20, kBits = 5;
  const size_t from = name.size() - kChars;
  const Key k0 = keyOf(textsOf(name));
  struct Row {
    uint64_t c64;
    uint8_t c8;
    std::bitset<kChars * kBits> flips;
  };
  auto lead = [](const Row& r) {
    if (r.c8 != 0) return 64 + 31 - __builtin_clz(r.c8);
    return r.c64 != 0 ? 63 - __builtin_clzll(r.c64) : -1;
  };
  auto flipped = [&](const std::bitset<kChars * kBits>& flips) {
    std::string s = name;
    for (size_t v = 0; v < flips.size(); ++v) {
      if (flips.test(v)) s[from + v / kBits] ^= static_cast<char>(1 << (v % kBits));
    }
    return s;
  };
  std::map<int, Row> basis;
  for (size_t v = 0; v < kChars * kBits; ++v) {
    Row r{0, 0, {}};
    r.flips.set(v);
    const Key k = keyOf(textsOf(flipped(r.flips)));
    r.c64 = k.c64 ^ k0.c64;
    r.c8 = static_cast<uint8_t>(k.c8 ^ k0.c8);
    for (int p = lead(r); p >= 0 && basis.count(p) != 0; p = lead(r)) {
      r.c64 ^= basis[p].c64;
      r.c8 = static_cast<uint8_t>(r.c8 ^ basis[p].c8);
      r.flips ^= basis[p].flips;
    }
    if (lead(r) >= 0) {
      basis[lead(r)] = r;
    } else if (r.flips.any()) {
      return flipped(r.flips);
    }
  }
  return name;
}

// The lines of the manifest in the cache whose first line names `uniqueName` and whose
// kind is `kind`, as key -> value; empty when there is none.
std::map<std::string, std::string> manifestOf(const std::string& cacheDir,
                                              const std::string& uniqueName,
                                              const std::string& kind) {
  for (int d = 0; d < 256; ++d) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", d);
    const std::string dir = cacheDir + "/cache/" + hex + "/";
    DIR* dp = opendir(dir.c_str());
    if (dp == nullptr) continue;
    std::vector<std::string> names;
    while (struct dirent* de = readdir(dp)) names.emplace_back(de->d_name);
    closedir(dp);
    for (const std::string& n : names) {
      if (n.size() != 25 || n.compare(16, 9, ".manifest") != 0) continue;
      std::map<std::string, std::string> fields;
      std::istringstream in(readFile(dir + n));
      std::string line;
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
      }
      fields["(file)"] = n.substr(0, 16);
      fields["(dir)"] = hex;
      if (fields["input_unique_name"] == uniqueName && fields["result_kind"] == kind) return fields;
    }
  }
  return {};
}

// A diagonal: a drawing that looks nothing like the rectangle.
std::string diagonalHpgl() { return "IN;SP1;PU0,0;PD4000,2000;PU;SP0;"; }

std::string renderPng(preview::IHPGLRenderer_ptr renderer, ActiveMemoryStream& stream,
                      const std::string& path) {
  preview::IMimeInputStream_var result = described([&] {
    return renderer->renderPngByPixelSize(stream.ref(), 240, false, 0, "",
                                          preview::AnnotationSeq());
  });
  return fetchResult(result.in(), path);
}

TEST(ResultCacheTest, NamesOfOneCacheKeyRenderedAtOnceEachGetTheirOwnPicture) {
  Installation inst(e2eNaming().port(), {},
                    {{"quorveld_job_nWorkers", "4"}, {"quorveld_job_renderTimeout", "30"}},
                    "twins");
  QuorveldProcess daemon(inst, {"-atwins", "-n", "--stderr"});
  ASSERT_TRUE(daemon.start());
  preview::IHPGLRenderer_var renderer = waitForRenderer("twins", kMillis);
  ASSERT_FALSE(CORBA::is_nil(renderer.in())) << daemon.log();

  // the pictures of the two drawings, and the identity the PNG job gives a stream
  auto refA = clientStream("reference-rectangle", rectangleHpgl());
  auto refB = clientStream("reference-diagonal", diagonalHpgl());
  // compared as pixels: the file may well carry the stream's name
  auto pixels = [](const std::string& path) { return decodePng(path).rgb; };
  renderPng(renderer.in(), *refA, inst.dir() + "/ra.png");
  renderPng(renderer.in(), *refB, inst.dir() + "/rb.png");
  const std::vector<uint8_t> pictureA = pixels(inst.dir() + "/ra.png");
  const std::vector<uint8_t> pictureB = pixels(inst.dir() + "/rb.png");
  ASSERT_NE(pictureA, pictureB);
  const auto probe = manifestOf(inst.cacheDir(), "reference-rectangle", "png");
  ASSERT_FALSE(probe.empty()) << daemon.log();
  ASSERT_EQ(probe.at("input_pretty_name"), "reference-rectangle.plt");
  auto textsOf = [&probe](const std::string& name) {
    return std::vector<std::string>{name, name + ".plt", probe.at("input_unique_tag"),
                                    probe.at("stamp"), "png"};
  };
  // the key computed here is the one the daemon filed the probe under
  const Key probeKey = keyOf(textsOf("reference-rectangle"));
  char expected[20];
  std::snprintf(expected, sizeof expected, "%016llx", static_cast<unsigned long long>(probeKey.c64));
  ASSERT_EQ(probe.at("(file)"), expected);
  std::snprintf(expected, sizeof expected, "%02x", static_cast<unsigned>(probeKey.c8));
  ASSERT_EQ(probe.at("(dir)"), expected);

  for (int pair = 0; pair < 4; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    const std::string nameA = "twin-" + std::to_string(pair) + "-" + std::string(20, '@');
    const std::string nameB = equalKeyName(nameA, textsOf);
    ASSERT_NE(nameA, nameB);
    ASSERT_EQ(keyOf(textsOf(nameA)), keyOf(textsOf(nameB)));
    auto streamA = clientStream(nameA, rectangleHpgl());
    auto streamB = clientStream(nameB, diagonalHpgl());
    std::vector<uint8_t> got[2];
    std::string errors[2];
    ActiveMemoryStream* streams[2] = {streamA.get(), streamB.get()};
    // both asked at once, so that both results are stored within the same second
    for (int round = 0; round < 2; ++round) {
      std::vector<std::thread> clients;
      for (int c = 0; c < 2; ++c) {
        clients.emplace_back([&, c] {
          try {
            const std::string path = inst.dir() + "/twin" + std::to_string(c) + ".png";
            renderPng(renderer.in(), *streams[c], path);
            got[c] = pixels(path);
          } catch (const std::exception& e) {
            errors[c] = e.what();
          }
        });
      }
      for (auto& t : clients) t.join();
      // the second round is answered from the cache
      EXPECT_EQ(errors[0], "") << "round " << round;
      EXPECT_EQ(errors[1], "") << "round " << round;
      EXPECT_TRUE(got[0] == pictureA) << "round " << round << ": not the rectangle";
      EXPECT_TRUE(got[1] == pictureB) << "round " << round << ": not the diagonal";
    }
  }
  EXPECT_EQ(daemon.stop(SIGTERM, kMillis), 0) << daemon.log();
}

// A restart with another thin-line opacity renders the drawing anew from its cached copy;
// one with the first value again renders what the first run rendered.
TEST(ResultCacheTest, ARestartWithAnotherThinLineAlphaRendersAnew) {
  Installation inst(e2eNaming().port(), {}, {}, "alpha");
  const std::string conf = inst.dir() + "/etc/alpha/quor.conf";
  const char* alphas[] = {"0.5", "0.1", "0.5"};
  std::string bytes[3];
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(std::string("alpha ") + alphas[run]);
    {
      std::ofstream out(conf, std::ios::trunc);
      out << "quorveld_job_renderTimeout = 30\nquorveld_png_thin_alpha = " << alphas[run] << "\n";
    }
    QuorveldProcess daemon(inst, {"-aalpha", "-n", "--stderr"});
    ASSERT_TRUE(daemon.start());
    preview::IHPGLRenderer_var renderer = waitForRenderer("alpha", kMillis);
    ASSERT_FALSE(CORBA::is_nil(renderer.in())) << daemon.log();
    auto stream = clientStream("thin", rectangleHpgl());
    bytes[run] = renderPng(renderer.in(), *stream, inst.dir() + "/run" + std::to_string(run) + ".png");
    // the client's drawing is not fetched again: its copy is no rendering
    if (run > 0) {
      EXPECT_EQ(stream->servant().calls("readBlock"), 0) << daemon.log();
    }
    EXPECT_EQ(daemon.stop(SIGTERM, kMillis), 0) << daemon.log();
  }
  EXPECT_TRUE(bytes[1] != bytes[0]) << "the result of the first value was served";
  EXPECT_TRUE(bytes[2] == bytes[0]) << "the first value renders otherwise now";
}

}  // namespace
}  // namespace QuorTest
