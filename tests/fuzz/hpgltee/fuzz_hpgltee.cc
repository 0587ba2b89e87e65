// Feeds arbitrary bytes through the copying HPGL filter of the annotation insert: either
// under the vekt reader with the asset device drawing a square into every frame, or
// through a mix of byte reads, put-backs, block reads and seeks taken from the input.
// Either way the output must be the input byte for byte once the inserted blocks are
// taken out; anything else aborts.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "hpglassetdevice.h"
#include "hpgltee.h"
#include "vekt.h"
#include "vektmemorystreams.h"

namespace {

using QuorTest::newVektMemoryIStream;
using QuorTest::newVektStringOStream;

// Byte 0 of the input picks one of two routes through the filter, and both collect its output in a
// string that is compared with the source at the end. The reader route parses the plot twice, once
// to measure it and once through the filter, while a callback notes where each inserted block
// lies. The operations route calls the stream's function table directly. A failed comparison
// aborts, which the fuzzer records as a crash; a plot the reader rejects ends the run without a
// comparison.
void check(bool ok) {
  if (!ok) abort();
}

struct Frames {
  vekt_reader* reader;
  std::string* text;
  std::vector<std::pair<size_t, size_t>> blocks;
};

// Called by the reader for a frame. It measures the output string before and after the asset, so
// the recorded pair is exactly the span to cut out later. Devices other than the asset device are
// left alone with a 0 return, and a failed drawing step returns -1 without recording a block.
int drawSquare(void* context, vekt_device* dev, const double* m1, const double* m2,
               const double* box, int) {
  Frames* f = static_cast<Frames*>(context);
  if (strcmp(vekt_device_rtti(dev), VEKT_HPGL_ASSET_DEVICE_NAME) != 0) return 0;
  const size_t start = f->text->size();
  if (vekt_hpgl_asset_device_start_asset(dev, vekt_reader_get_current_pen(f->reader), m2)) {
    return -1;
  }
  double b[4];
  vekt_matrix_xform_bbox(b, m1, box);
  const double corners[4][2] = {{b[0], b[1]}, {b[2], b[1]}, {b[2], b[3]}, {b[0], b[3]}};
  int rc = dev->type->moveto(dev, corners[0]);
  for (int i = 1; i < 4; ++i) rc |= dev->type->lineto(dev, corners[i]);
  rc |= dev->type->curveto(dev, corners[1], corners[2], corners[0]);
  rc |= dev->type->closepath(dev) | dev->type->fill(dev, 1);
  if (rc != 0 || vekt_hpgl_asset_device_end_asset(dev) != 0) return -1;
  f->blocks.emplace_back(start, f->text->size());
  return 0;
}

void throughReader(const uint8_t* data, size_t size, int fractBits) {
  vekt_device* plotSize = vekt_new_plotsize_device(1, 1);
  vekt_reader* reader = vekt_new_reader(newVektMemoryIStream(data, size), plotSize, 0, 1);
  if (reader == nullptr) return;
  std::string text;
  Frames frames{reader, &text, {}};
  double box[4];
  // The measuring pass has its own stream over the bytes, so the filter attached below starts at
  // the first byte.
  if (vekt_read(reader, 1) == 0 && vekt_getplotsize(plotSize, 1, box) == 0 &&
      vekt_reader_set_dynamic_page(reader, box, 72000.0, 72000.0, 0.0, 90.0) == 0 &&
      vekt_reader_set_frame_asset_func(reader, &frames, drawSquare) == 0) {
    vekt_ostream* os = newVektStringOStream(&text);
    vekt_istream* tee = HpglTeeStream(newVektMemoryIStream(data, size), os);
    vekt_device* dev = vekt_new_hpgl_asset_device(os);
    vekt_hpgl_asset_device_set_max_fract_bits(dev, fractBits);
    if (vekt_reader_imbue(reader, dev) >= 0 && vekt_reader_attach(reader, tee) == 0 &&
        vekt_read(reader, 1) == 0) {
      // The reader goes before the comparison, so output written during its teardown is in the
      // text too.
      vekt_destroy_reader(reader);
      std::string rest;
      size_t from = 0;
      for (const auto& b : frames.blocks) {
        // Blocks must be in order and must not overlap. With 100 bytes of text and a block from 40
        // to 60, the rest is bytes 0 to 39 plus 60 to 99.
        check(b.first >= from && b.second >= b.first);
        rest.append(text, from, b.first - from);
        from = b.second;
      }
      rest.append(text, from, std::string::npos);
      check(rest.size() == size && memcmp(rest.data(), data, size) == 0);
      return;
    }
  }
  vekt_destroy_reader(reader);
}

// ops drive the filter directly; afterwards the rest is read and the filter closed.
void throughOperations(const uint8_t* ops, size_t nops, const uint8_t* data, size_t size) {
  std::string text;
  vekt_ostream* os = newVektStringOStream(&text);
  vekt_istream* is = HpglTeeStream(newVektMemoryIStream(data, size), os);
  int last = -1;
  for (size_t i = 0; i < nops; ++i) {
    const int arg = ops[i] / 4;
    switch (ops[i] % 4) {
      case 0:
        last = is->ops->getc(is);
        break;
      // Only the byte just read is put back, and only once; each other operation clears it because
      // the position has moved.
      case 1:
        if (last >= 0) is->ops->ungetc(is, last);
        last = -1;
        break;
      case 2: {
        char buf[64];
        // At most 4 times 16 bytes are requested, which exactly fills the buffer.
        is->ops->read(is, buf, 1 + arg % 4, 1 + arg % 16);
        last = -1;
        break;
      }
      case 3:
        // Targets run from 0 to size + 1, so a short input also gets a seek past its end: with
        // size 3, an argument of 4 stays 4.
        is->ops->seek(is, static_cast<long long>(arg % (size + 2)));
        last = -1;
        break;
    }
  }
  while (is->ops->getc(is) >= 0) {
  }
  check(is->ops->error(is) == 0);
  check(is->ops->close(is) == 0);
  os->ops->close(os);
  check(text.size() == size && memcmp(text.data(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialised = (vekt_init(nullptr), true);
  (void)initialised;
  if (size < 2) return 0;
  switch (data[0] % 3) {
    case 0:
      throughReader(data + 1, size - 1, 0);
      break;
    case 1:
      throughReader(data + 1, size - 1, 26);
      break;
    default: {
      // The operation count is capped by what follows the two header bytes: with size 5 and
      // data[1] = 70, 70 % 64 = 6 is cut to 3 and no plot data remains.
      const size_t nops = data[1] % 64 < size - 2 ? data[1] % 64 : size - 2;
      throughOperations(data + 2, nops, data + 2 + nops, size - 2 - nops);
      break;
    }
  }
  return 0;
}
