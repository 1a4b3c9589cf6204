// One libFuzzer binary per parser: KESTRILA_FUZZ_TARGET names the entry of fuzz_inputs.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FuzzEntry entry = fuzz_entry(KESTRILA_FUZZ_TARGET);
  if (entry) entry(data, size);
  return 0;
}
