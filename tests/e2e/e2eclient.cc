// Client-side helpers of the end-to-end tests.
#include "e2eclient.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "orbtestenv.h"
#include "pngreader.h"

namespace QuorTest {

NamingService& e2eNaming() {
  // Lives until the process exits, when it is stopped and its data directory removed:
  // a static object's destructor could run after the ORB's, in no fixed order.
  static NamingService* naming = [] {
    NamingService* ns = new NamingService();
    // A throw here leaves the static uninitialised, so the next call tries the start again.
    if (!ns->start()) throw std::runtime_error("omniNames did not start: " + ns->error());
    testOrb(ns->initRef());
    // Registered only after the service has started; the lambda needs no capture because the
    // pointer is static.
    std::atexit([] { delete naming; });
    return ns;
  }();
  return *naming;
}

// HP-GL plotter units are 1/40 mm, so 4000 by 2000 units make 100 mm by 50 mm.
std::string rectangleHpgl() { return "IN;SP1;PU0,0;PD4000,0,4000,2000,0,2000,0,0;PU;SP0;"; }

std::unique_ptr<ActiveMemoryStream> clientStream(const std::string& uniqueName,
                                                 const std::string& data, double timestamp,
                                                 const std::string& mimeType) {
  MemoryStreamContent content;
  content.uniqueName = uniqueName;
  content.prettyName = uniqueName + ".plt";
  content.mimeType = mimeType;
  content.timestamp = timestamp;
  content.data = data;
  return std::unique_ptr<ActiveMemoryStream>(new ActiveMemoryStream(rootPoa(), content));
}

std::string fetchResult(preview::IMimeInputStream_ptr result, const std::string& path) {
  std::string bytes;
  for (;;) {
    // Only an empty block means the end; one shorter than requested does not. The _var frees each
    // block before the next round.
    preview::OctetSeq_var block = result->readBlock(65536);
    if (block->length() == 0) break;
    bytes.append(reinterpret_cast<const char*>(block->get_buffer()), block->length());
  }
  result->close();
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return bytes;
}

Image decodePng(const std::string& path) {
  Quorvel::PngReader reader;
  reader.open(path, true);
  Image image;
  image.width = reader.width;
  image.height = reader.height;
  image.colorType = reader.colorType;
  image.xdpi = reader.xResolution;
  // PNG colour type 2 is RGB; anything else is read as one sample per pixel.
  const uint32_t channels = reader.colorType == 2 ? 3 : 1;
  // The cast comes first so that the product is not computed in 32 bits, where it could overflow.
  image.rgb.reserve(static_cast<size_t>(image.width) * image.height * 3);
  for (uint32_t y = 0; y < image.height; ++y) {
    reader.readRow();
    for (uint32_t x = 0; x < image.width; ++x) {
      // For RGB the index is x * 3 + c; for grey it stays at x, so the one sample is stored three
      // times.
      for (int c = 0; c < 3; ++c)
        image.rgb.push_back(reader.rowBuffer[x * channels + (channels == 3 ? c : 0)]);
    }
  }
  reader.close();
  return image;
}

}  // namespace QuorTest
