// A small AIFF and AIFF-C writer for tests: it writes well-formed files of
// every sample format the reader knows and, through its overrides, the
// malformed ones (wrong sizes, odd chunks, offsets, truncation).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

typedef std::vector<uint8_t> Bytes;

struct AiffFile {
  bool aifc = false;
  int16_t channels = 1;
  uint32_t frames = 0;  // as declared in COMM
  int16_t bits = 16;
  double rate = 44100.0;
  const char* compression = "NONE";  // AIFF-C only: four characters
  uint32_t offset = 0;               // SSND offset: this many pad bytes precede the sound
  Bytes sound;                       // raw sound data, as it goes into SSND
  // Chunks written before COMM and between COMM and SSND, with their pad
  // byte when odd.
  std::vector<std::pair<std::string, Bytes> > before, between;
  bool ssndFirst = false;  // SSND before COMM
  // Declared sizes in place of the true ones (-1: the true size).
  int64_t commSize = -1;
  int64_t ssndSize = -1;
};

// The whole file's bytes.
Bytes EncodeAiff(const AiffFile& file);
bool WriteBytes(const std::string& path, const Bytes& bytes);

// Big-endian sample data: integers of 1 to 4 bytes each, floats, doubles.
Bytes BigEndianInts(const std::vector<int64_t>& values, int bytes);
Bytes BigEndianFloats(const std::vector<float>& values);
Bytes BigEndianDoubles(const std::vector<double>& values);

// A well-formed file of these samples (interleaved) in a plain integer
// format of `bits` (8, 16, 24 or 32).
AiffFile IntegerAiff(int channels, int bits, const std::vector<int64_t>& values);

// The stereo 16-bit file the self-checks read as "test.aiff": a quarter
// second at 44100 Hz, a 440 Hz sine on the left and 660 Hz on the right.
AiffFile StereoTestAiff();

// Seed files for fuzzing the reader: each format, and malformed headers.
std::vector<std::pair<std::string, Bytes> > AiffSeedCorpus();
