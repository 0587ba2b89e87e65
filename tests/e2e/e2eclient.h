// Client-side helpers of the end-to-end tests: the shared naming service and ORB, client
// streams over test drawings, and reading and decoding the PNG a renderer returns.
#ifndef QUOR_TESTS_E2E_E2ECLIENT_H
#define QUOR_TESTS_E2E_E2ECLIENT_H

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "corbaerrors.h"
#include "memorymimeinputstream.h"
#include "namingservice.h"
#include "preview.hh"

namespace QuorTest {

// The naming service of the test program, started on first use (on the main thread) and
// the test ORB bound to it.
NamingService& e2eNaming();

// A drawing of 100 mm x 50 mm: a rectangle outline with pen 1.
std::string rectangleHpgl();

// A client stream over `data` named `uniqueName`, served by the test ORB.
std::unique_ptr<ActiveMemoryStream> clientStream(const std::string& uniqueName,
                                                 const std::string& data,
                                                 double timestamp = 1000000000.0,
                                                 const std::string& mimeType = "image/hpgl");

// A decoded 8-bit PNG: RGB (or grey) samples row by row.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  int colorType = -1;
  double xdpi = 0.0;
  std::vector<uint8_t> rgb;  // three bytes per pixel (grey is widened)
  // Pixels for which `pred(r, g, b)` holds.
  template <class Pred>
  size_t count(Pred pred) const {
    size_t n = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
      if (pred(rgb[i], rgb[i + 1], rgb[i + 2])) ++n;
    return n;
  }
};

// Runs `call`; a CORBA exception leaves it as a std::runtime_error naming the exception
// and its message (describeCorbaException), so that a failed expectation says what the
// daemon answered.
template <class F>
auto described(F call) -> decltype(call()) {
  try {
    return call();
  } catch (const CORBA::Exception& e) {
    throw std::runtime_error(describeCorbaException(e));
  }
}

// Reads the whole result stream (and closes it) into `path`; returns its bytes.
std::string fetchResult(preview::IMimeInputStream_ptr result, const std::string& path);
// Decodes a PNG file; throws on failure.
Image decodePng(const std::string& path);

}  // namespace QuorTest

#endif  // QUOR_TESTS_E2E_E2ECLIENT_H
