// Feeds arbitrary bytes to the HPGL reader the way the render jobs do: from a file, a first
// read into the plot-size device, then a page fitted to the plot and a second read onto a
// small raster, which is then drawn (no PNG is written: encoding would only cost time).
// Inputs are capped at a kilobyte, so that the fuzzer spends its time on many inputs.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_input_file.h"
#include "vekt.h"

namespace {

// Longer inputs add nothing a kilobyte cannot reach: every instruction is short, and the
// reader's work grows with the input (a label's glyphs, a fill's hatching), so a cap of a
// few kilobytes kept the fuzzer on a few slow inputs; with this one it covers as much.
constexpr size_t kMaxInput = 1024;

// The reader's loops (label glyphs, hatch lines, curve segments) run a data-dependent
// number of times, so hit-count buckets give every input thousands of features, and
// libFuzzer's bookkeeping of them took three quarters of each run; on edges alone it runs
// several times as many inputs and reaches more code in a short run. An explicit
// -use_counters on the command line still wins.
const char kEdgesOnly[] = "-use_counters=0";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i) {
    if (strncmp((*argv)[i], "-use_counters=", 14) == 0) return 0;
  }
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  // Flags after "-ignore_remaining_args=1" are not read, so ours goes first.
  args.insert(args.begin() + 1, const_cast<char*>(kEdgesOnly));
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialised = (vekt_init(nullptr), true);
  (void)initialised;
  if (size > kMaxInput) return 0;
  const QuorFuzz::InputFile input("fuzz_hpgl", data, size);
  if (!input.ok()) return 0;
  vekt_istream* is = vekt_new_file_istream(input.path().c_str());
  if (!is) return 0;
  vekt_device* plotSize = vekt_new_plotsize_device(1, 1);
  vekt_reader* reader = vekt_new_reader(is, plotSize, 0, 1);
  if (!reader) return 0;
  if (vekt_read(reader, 1) == 0) {
    double box[4];
    if (vekt_getplotsize(plotSize, 1, box) == 0 &&
        vekt_reader_set_dynamic_page(reader, box, 72000.0, 72000.0, 0.0, 90.0) == 0) {
      vekt_image* image = vekt_new_png_image(48, 32, 24, 0, 1);
      vekt_device* paint = image ? vekt_new_paint_device(image, "", box, 1) : nullptr;
      if (paint && vekt_reader_imbue(reader, paint) == 0 && vekt_read(reader, 1) == 0) {
        vekt_paint_device_get_image(paint);
      }
    }
  }
  vekt_destroy_reader(reader);
  return 0;
}
