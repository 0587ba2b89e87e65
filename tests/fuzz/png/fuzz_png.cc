// Feeds arbitrary bytes to Quorvel::PngReader, with and without palette expansion: any
// input must end in rows or a product exception, never a crash or a hang.
#include <stdint.h>

#include <string>

#include "fuzz_input_file.h"
#include "pngreader.h"
#include "quorexception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QuorFuzz::InputFile input("fuzz_png", data, size);
  if (!input.ok()) return 0;
  const std::string path = input.path();
  for (bool expand : {false, true}) {
    Quorvel::PngReader reader;
    try {
      reader.open(path, expand);
      png_colorp palette = nullptr;
      int count = 0;
      reader.readPalette(&palette, &count);
      // Enough rows to cover every filter and pass; huge claimed sizes end early.
      for (png_uint_32 y = 0; y < reader.height && y < 2048; ++y) reader.readRow();
    } catch (const Quorvel::Exception&) {
    } catch (const Zelto::Exception&) {
    }
    reader.close();
  }
  return 0;
}
