// Feeds arbitrary bytes to the configuration-file reader and the typed getters: any input
// must end in a table or a Zelto::Exception, never a crash.
#include <stdint.h>

#include <string>

#include "fuzz_input_file.h"
#include "zeltoconfig.h"
#include "zeltoexception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QuorFuzz::InputFile input("fuzz_config", data, size);
  if (!input.ok()) return 0;
  Zelto::ConfigOptions options("fuzz");
  try {
    options.loadFile(input.path());
  } catch (const Zelto::Exception&) {
  }
  for (const char* key : {"", "a", "key", "n"}) {
    try {
      options.getValue(key, "");
      options.getInt(key, 0);
      options.getUInt(key, 0u);
      options.getDouble(key, 0.0);
      options.getBool(key, false);
    } catch (const Zelto::Exception&) {
    }
  }
  return 0;
}
