/*
 * Builds AIFF and AIFF-C files in memory for tests, both consistent ones and ones whose headers
 * contradict their contents. A caller fills an AiffFile, by hand or through IntegerAiff, with
 * samples already turned into big-endian bytes, and EncodeAiff lays out its chunks. The Put
 * helpers append to the vector they are given, so the order of calls is the order of fields in the
 * file. Frame count and bit depth are written as set, without comparing them with the sound bytes,
 * which lets the corpus hold false headers.
 */
#include "AiffWriter.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

void PutU32(Bytes* b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b->push_back(uint8_t(v >> shift));
}
void PutU16(Bytes* b, uint16_t v) {
  b->push_back(uint8_t(v >> 8));
  b->push_back(uint8_t(v));
}
// Writes exactly four bytes: a shorter id is padded with spaces, a longer one cut.
void PutId(Bytes* b, const std::string& id) {
  for (int i = 0; i < 4; i++) b->push_back(uint8_t(i < int(id.size()) ? id[i] : ' '));
}

// The 80-bit extended form of a positive rate (zero for anything else).
void PutExtended(Bytes* b, double rate) {
  uint16_t exponent = 0;
  uint64_t mantissa = 0;
  if (rate > 0 && std::isfinite(rate)) {
    int e = 0;
    double m = std::frexp(rate, &e);  // rate = m * 2^e, m in [0.5, 1)
    // The format's significand lies in [1, 2), twice frexp's m, hence the exponent one lower.
    // 44100 gives e = 16, so 16398 is stored with mantissa 0xAC44000000000000.
    exponent = uint16_t(16383 + e - 1);
    mantissa = uint64_t(std::ldexp(m, 64));
  }
  PutU16(b, exponent);
  for (int shift = 56; shift >= 0; shift -= 8) b->push_back(uint8_t(mantissa >> shift));
}

// A declared size of zero or more replaces only the size field; the body is still written in full.
void PutChunk(Bytes* b, const std::string& id, const Bytes& body, int64_t declared = -1) {
  PutId(b, id);
  PutU32(b, uint32_t(declared >= 0 ? declared : int64_t(body.size())));
  b->insert(b->end(), body.begin(), body.end());
  // The pad byte follows the real body length and is not counted in the size: three bytes are
  // declared as 3 but take up 4.
  if (body.size() & 1) b->push_back(0);
}

}  // namespace

Bytes EncodeAiff(const AiffFile& f) {
  Bytes comm;
  PutU16(&comm, uint16_t(f.channels));
  PutU32(&comm, f.frames);
  PutU16(&comm, uint16_t(f.bits));
  PutExtended(&comm, f.rate);
  if (f.aifc) {
    PutId(&comm, f.compression);
    comm.push_back(0);  // empty compression name, padded to even
    comm.push_back(0);
  }
  Bytes ssnd;
  PutU32(&ssnd, f.offset);
  PutU32(&ssnd, 0);
  // The filler is nonzero, so a reader that ignores the offset returns wrong samples, not silence.
  ssnd.insert(ssnd.end(), f.offset, uint8_t(0x55));
  ssnd.insert(ssnd.end(), f.sound.begin(), f.sound.end());

  Bytes body;
  PutId(&body, f.aifc ? "AIFC" : "AIFF");
  if (f.aifc) {
    Bytes version;
    PutU32(&version, 0xA2805140u);
    PutChunk(&body, "FVER", version);
  }
  for (const auto& [id, bytes] : f.before) PutChunk(&body, id, bytes);
  if (f.ssndFirst) PutChunk(&body, "SSND", ssnd, f.ssndSize);
  PutChunk(&body, "COMM", comm, f.commSize);
  for (const auto& [id, bytes] : f.between) PutChunk(&body, id, bytes);
  if (!f.ssndFirst) PutChunk(&body, "SSND", ssnd, f.ssndSize);

  Bytes out;
  PutId(&out, "FORM");
  // Counts the form type and the chunks as really written, pads included, so a false ssndSize does
  // not alter it.
  PutU32(&out, uint32_t(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

bool WriteBytes(const std::string& path, const Bytes& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first so the file is closed even after a short write; it can also report a
  // failure of buffered data.
  return fclose(file) == 0 && ok;
}

// Keeps the low bytes of each value in two's complement: -2 in two bytes is FF FE.
Bytes BigEndianInts(const std::vector<int64_t>& values, int bytes) {
  Bytes b;
  for (int64_t v : values)
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) b.push_back(uint8_t(uint64_t(v) >> shift));
  return b;
}

namespace {

// Each value's bits, most significant byte first.
template <typename Bits, typename T>
Bytes BigEndianBits(const std::vector<T>& values) {
  static_assert(sizeof(Bits) == sizeof(T));
  Bytes b;
  for (T v : values) {
    Bits bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int shift = 8 * int(sizeof bits) - 8; shift >= 0; shift -= 8) b.push_back(uint8_t(bits >> shift));
  }
  return b;
}

}  // namespace

Bytes BigEndianFloats(const std::vector<float>& values) { return BigEndianBits<uint32_t>(values); }
Bytes BigEndianDoubles(const std::vector<double>& values) { return BigEndianBits<uint64_t>(values); }

AiffFile IntegerAiff(int channels, int bits, const std::vector<int64_t>& values) {
  AiffFile f;
  f.channels = int16_t(channels);
  f.bits = int16_t(bits);
  // Values are interleaved, one per channel in each frame, and channels must not be zero.
  f.frames = uint32_t(values.size() / size_t(channels));
  f.sound = BigEndianInts(values, (bits + 7) / 8);
  return f;
}

AiffFile StereoTestAiff() {
  const int frames = 11025;
  std::vector<int64_t> values;
  for (int i = 0; i < frames; i++) {
    double t = double(i) / 44100.0;
    values.push_back(std::lround(16000.0 * std::sin(2.0 * M_PI * 440.0 * t)));
    values.push_back(std::lround(16000.0 * std::sin(2.0 * M_PI * 660.0 * t)));
  }
  return IntegerAiff(2, 16, values);
}

std::vector<std::pair<std::string, Bytes> > AiffSeedCorpus() {
  std::vector<std::pair<std::string, Bytes> > corpus;
  const std::vector<int64_t> ramp = {-128, -64, 0, 63, 127, 1, -1, 5};
  for (int bits : {8, 16, 24, 32}) {
    std::vector<int64_t> v;
    // Scales the 8-bit ramp to the wider depth: -128 becomes -32768 at 16 bits.
    for (int64_t x : ramp) v.push_back(x << (bits - 8));
    corpus.push_back({"int" + std::to_string(bits), EncodeAiff(IntegerAiff(2, bits, v))});
  }
  AiffFile f32;
  f32.aifc = true;
  f32.compression = "fl32";
  f32.bits = 32;
  f32.frames = 4;
  f32.sound = BigEndianFloats({0.5f, -0.25f, 1.0f, -1.0f});
  corpus.push_back({"fl32", EncodeAiff(f32)});
  AiffFile f64 = f32;
  f64.compression = "FL64";
  f64.bits = 64;
  f64.sound = BigEndianDoubles({0.1, -0.2, 0.3, -0.4});
  corpus.push_back({"fl64", EncodeAiff(f64)});

  AiffFile odd = IntegerAiff(1, 16, {1, 2, 3});
  odd.before.push_back({"NAME", Bytes{'a', 'b', 'c'}});
  odd.between.push_back({"ANNO", Bytes{'x'}});
  odd.offset = 3;
  corpus.push_back({"odd-chunks-offset", EncodeAiff(odd)});
  AiffFile first = IntegerAiff(1, 8, {1, -1});
  first.ssndFirst = true;
  corpus.push_back({"ssnd-first", EncodeAiff(first)});
  AiffFile huge = IntegerAiff(2, 16, {1, 2});
  huge.frames = 0xFFFFFFFFu;
  corpus.push_back({"huge-frames", EncodeAiff(huge)});
  AiffFile past = IntegerAiff(1, 16, {1, 2});
  past.ssndSize = 0x7FFFFFF0;
  corpus.push_back({"ssnd-past-end", EncodeAiff(past)});
  AiffFile empty = IntegerAiff(1, 16, {});
  corpus.push_back({"zero-frames", EncodeAiff(empty)});
  Bytes cut = EncodeAiff(StereoTestAiff());
  // The FORM size still describes the whole file, with its 44100 bytes of sound.
  cut.resize(300);
  corpus.push_back({"truncated", cut});
  return corpus;
}
