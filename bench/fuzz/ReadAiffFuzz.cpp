// Fuzz target of the AIFF reader: every input is read as a whole file from
// a memory stream. The reader must neither crash nor hold more floats than
// the input has bytes (each sample takes at least one byte of the file).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "audio/FileReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint8_t empty = 0;
  FILE* file = fmemopen(size ? const_cast<uint8_t*>(data) : &empty, size ? size : 1, "rb");
  if (!file) return 0;
  AudioFileReader reader;
  Array<float> samples;
  unsigned channels = 0;
  bool ok = reader.ReadAIFFStream(file, &samples, &channels);
  fclose(file);
  if (samples.capacity() > size) {
    fprintf(stderr, "read %zu floats from %zu bytes\n", samples.capacity(), size);
    abort();
  }
  if (!ok && (channels != 0 || !samples.empty())) abort();
  return 0;
}
