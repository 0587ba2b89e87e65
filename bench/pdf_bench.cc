// A PDF page to PNG through the rendering daemon against Ghostscript run directly on the
// same page at the same size: the daemon's overhead (CORBA, download, page box, cache)
// as the ratio of the two median times.  Goal: below 1.15 for an A4 page at 150 dpi.
// Starts its own omniNames and quorveld.
// Usage: bench_pdf [renders (default 15)] [dpi (default 150)]
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2eclient.h"
#include "orbtestenv.h"
#include "quorveldprocess.h"
#include "tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A number as the daemon writes it into Ghostscript's arguments.
std::string eightDigits(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.8g", value);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int renders = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const double dpi = argc > 2 ? std::atof(argv[2]) : 150.0;
  using namespace QuorTest;
  const std::string pdfPath = std::string(QUOR_SOURCE_DIR) + "/tests/data/pdf/gs-a4.pdf";
  const std::string pdf = readFile(pdfPath);
  if (pdf.empty()) {
    std::fprintf(stderr, "cannot read %s\n", pdfPath.c_str());
    return 1;
  }

  NamingService& naming = e2eNaming();
  Installation inst(naming.port(), {},
                    {{"quorveld_job_nWorkers", "2"}, {"quorveld_job_renderTimeout", "120"}});
  QuorveldProcess daemon(inst, {"-n", "--stderr"});
  preview::IHPGLRenderer_var renderer = startServing(daemon, 30000);
  if (CORBA::is_nil(renderer.in())) return 1;

  // The first request fixes the image size and warms up the daemon; it is not counted.
  const std::string served = inst.dir() + "/served.png";
  auto render = [&](int i) {
    auto stream =
        clientStream("pdfbench-" + std::to_string(i), pdf, 1000000000.0, "application/pdf");
    preview::IMimeInputStream_var result =
        renderer->renderPngByResolution(stream->ref(), dpi, true, 0, "", preview::AnnotationSeq());
    fetchResult(result.in(), served);
  };
  try {
    render(0);
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "render failed: %s\n", describeCorbaException(e).c_str());
    return 1;
  }
  const Image image = decodePng(served);
  // Ghostscript directly, with the daemon's arguments for the same page and size.
  const std::string script = std::string(QUOR_SOURCE_DIR) + "/share/quor/ps/runpdf.ps";
  const std::vector<std::string> gs = {
      "gs",
      "-dSAFER",
      "--permit-file-read=" + pdfPath,
      "-dQUIET",
      "-dBATCH",
      "-dNOPAUSE",
      "-dTextAlphaBits=4",
      "-dGraphicsAlphaBits=4",
      "-sDEVICE=png16m",
      "-dPDFpage=1",
      "-dPDFllx=0",
      "-dPDFlly=0",
      "-dPDFurx=595",
      "-dPDFury=842",
      "-g" + std::to_string(image.width) + "x" + std::to_string(image.height),
      "-r" + eightDigits(image.width * 72.0 / 595.0) + "x" +
          eightDigits(image.height * 72.0 / 842.0),
      "-sOutputFile=" + inst.dir() + "/direct.png",
      "-sPDFname=" + pdfPath,
      script};

  // Turn about, so that a busy machine slows both alike.  A new stream name each time
  // makes every request download and render.
  std::vector<double> viaDaemon;
  std::vector<double> direct;
  for (int i = 1; i <= renders; ++i) {
    auto t0 = Clock::now();
    try {
      render(i);
    } catch (const CORBA::Exception& e) {
      std::fprintf(stderr, "render failed: %s\n", describeCorbaException(e).c_str());
      return 1;
    }
    viaDaemon.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    t0 = Clock::now();
    std::string out;
    const int status = runProgram(gs, &out);
    if (status != 0) {
      std::fprintf(stderr, "gs failed (%d): %s\n", status, out.c_str());
      return 1;
    }
    direct.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }

  const double d = median(viaDaemon);
  const double g = median(direct);
  std::printf("A4 page at %g dpi (%u x %u pixels), %d renders each, medians:\n", dpi, image.width,
              image.height, renders);
  std::printf("  through quorveld:     %7.1f ms\n", d * 1000.0);
  std::printf("  Ghostscript directly: %7.1f ms\n", g * 1000.0);
  std::printf("  overhead ratio:       %7.3f (goal < 1.15)\n", d / g);
  daemon.stop(SIGTERM, 30000);
  naming.stop();
  return 0;
}
