#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "AiffWriter.h"
#include "audio/FileReader.h"
#include "support/HugeFiles.h"

namespace {

const char kHeader[] = "Failed to read AIFF header";
const char kData[] = "Failed to read AIFF data";

struct ReadResult {
  bool ok = false;
  unsigned channels = 0;
  Array<float> samples;
  std::string error;
  std::string printed;
};

ReadResult Read(const std::string& path) {
  ReadResult r;
  AudioFileReader reader;
  r.samples = Array<float>(3, 9.0f);  // stale values a failed read must drop
  r.channels = 7;
  testing::internal::CaptureStdout();
  r.ok = reader.ReadAIFF(path, &r.samples, &r.channels);
  r.printed = testing::internal::GetCapturedStdout();
  r.error = reader.GetError();
  return r;
}

ReadResult ReadBytes(const Bytes& bytes) {
  EXPECT_TRUE(WriteBytes("case.aiff", bytes));
  return Read("case.aiff");
}

std::vector<float> Floats(const Array<float>& a) { return std::vector<float>(a.begin(), a.end()); }

std::vector<double> Ramp(size_t n) {
  std::vector<double> v;
  for (size_t i = 0; i < n; i++) v.push_back(std::sin(double(i) * 0.37) * (1.0 + 1e-9 * double(i)));
  return v;
}

struct Case {
  const char* name;
  std::function<Bytes()> file;
  bool ok;
  unsigned channels;             // when ok
  std::vector<float> expected;   // when ok
  const char* error = kHeader;   // when not ok
};

}  // namespace

// Header and data cases: formats at their extremes, layout quirks, and
// hostile or broken headers. A read never allocates more floats than the
// file has bytes, and a failed one leaves nothing behind.
TEST(FileReaderTest, HeaderAndDataCases) {
  std::vector<double> doubles = Ramp(2500);  // three chunks of the 64-bit path
  std::vector<float> rounded(doubles.begin(), doubles.end());
  const std::vector<float> oddFloats = {1.5f, -0.0f, 1e-40f, 3e38f, -1.0f, 0.1f};

  auto aifcFloat = [](const char* compression, int bits, Bytes sound, uint32_t frames) {
    AiffFile f;
    f.aifc = true;
    f.compression = compression;
    f.bits = int16_t(bits);
    f.frames = frames;
    f.sound = std::move(sound);
    return f;
  };
  auto withOffset = [] {
    AiffFile f = IntegerAiff(1, 16, {0x4000, -0x4000});
    f.offset = 5;
    return EncodeAiff(f);
  };
  auto oddChunks = [] {
    AiffFile f = IntegerAiff(1, 8, {64, -64});
    f.before.push_back({"NAME", Bytes{'o', 'd', 'd'}});
    f.between.push_back({"ANNO", Bytes{'!'}});
    f.ssndFirst = true;
    return EncodeAiff(f);
  };
  auto hugeFrames = [] {  // 2^32 - 1 frames declared, one present
    AiffFile f = IntegerAiff(1, 16, {0x2000});
    f.frames = 0xFFFFFFFFu;
    return EncodeAiff(f);
  };
  auto truncated = [] {  // the last frame cut in half
    Bytes b = EncodeAiff(IntegerAiff(2, 16, {0x4000, -0x4000, 0x2000, -0x2000}));
    b.resize(b.size() - 2);
    return b;
  };
  auto ssndPastEnd = [] {
    AiffFile f = IntegerAiff(1, 16, {0x4000});
    f.frames = 1000;
    f.ssndSize = 0x7FFFFFF0;
    return EncodeAiff(f);
  };
  auto channels = [](int n) {
    AiffFile f = IntegerAiff(1, 16, {1, 2});
    f.channels = int16_t(n);
    return EncodeAiff(f);
  };
  auto bits = [](int n) {
    AiffFile f = IntegerAiff(1, 16, {0x7FF0});
    f.bits = int16_t(n);
    return EncodeAiff(f);
  };
  auto chunkBeforePastEnd = [] {
    Bytes b = EncodeAiff(IntegerAiff(1, 16, {1}));
    Bytes junk = {'J', 'U', 'N', 'K', 0x7F, 0xFF, 0xFF, 0xFF};
    b.insert(b.begin() + 12, junk.begin(), junk.end());
    return b;
  };
  auto commPastEnd = [] {
    AiffFile f = IntegerAiff(1, 16, {1});
    f.commSize = 0x7FFFFFF0;
    return EncodeAiff(f);
  };
  auto commShort = [] {
    AiffFile f = IntegerAiff(1, 16, {1});
    f.commSize = 8;
    return EncodeAiff(f);
  };
  auto offsetPastChunk = [] {
    AiffFile f = IntegerAiff(1, 16, {1});
    f.offset = 4;
    f.ssndSize = 8 + 2;
    return EncodeAiff(f);
  };
  auto without = [](const char* id) {
    Bytes b = EncodeAiff(IntegerAiff(1, 16, {1}));
    for (size_t i = 12; i + 4 <= b.size(); i++)
      if (std::memcmp(&b[i], id, 4) == 0) std::memcpy(&b[i], "XXXX", 4);
    return b;
  };

  const std::vector<Case> cases = {
      {"8-bit extremes", [] { return EncodeAiff(IntegerAiff(1, 8, {-128, 127, 0})); }, true, 1,
       {-1.0f, 127.0f / 128, 0.0f}},
      {"16-bit extremes", [] { return EncodeAiff(IntegerAiff(1, 16, {-32768, 32767, -1})); }, true, 1,
       {-1.0f, 32767.0f / 32768, -1.0f / 32768}},
      {"24-bit extremes", [] { return EncodeAiff(IntegerAiff(1, 24, {-8388608, 8388607, 1})); }, true,
       1, {-1.0f, 8388607.0f / 8388608, 1.0f / 8388608}},
      {"32-bit extremes",
       [] { return EncodeAiff(IntegerAiff(1, 32, {-2147483648LL, 2147483647LL, 256})); }, true, 1,
       {-1.0f, 1.0f, 256.0f / 2147483648.0f}},
      {"12 bits stored in 16", [&] { return bits(12); }, true, 1, {32752.0f / 32768}},
      {"size 0 reads as 8-bit", [&] { return bits(0); }, true, 1, {127.0f / 128}},
      {"fl32 unchanged", [&] { return EncodeAiff(aifcFloat("fl32", 32, BigEndianFloats(oddFloats), 6)); },
       true, 1, oddFloats},
      {"FL32 unchanged", [&] { return EncodeAiff(aifcFloat("FL32", 32, BigEndianFloats({0.25f}), 1)); },
       true, 1, {0.25f}},
      {"fl64 rounded over chunks",
       [&] { return EncodeAiff(aifcFloat("fl64", 64, BigEndianDoubles(doubles), 2500)); }, true, 1,
       rounded},
      {"AIFF-C NONE is integer", [] {
         AiffFile f = IntegerAiff(1, 16, {-32768});
         f.aifc = true;
         return EncodeAiff(f);
       }, true, 1, {-1.0f}},
      {"stereo interleaved", [] { return EncodeAiff(IntegerAiff(2, 16, {0x4000, -0x4000, 0x2000, 0})); },
       true, 2, {0.5f, -0.5f, 0.25f, 0.0f}},
      {"odd chunks, SSND first", oddChunks, true, 1, {0.5f, -0.5f}},
      {"zero frames", [] { return EncodeAiff(IntegerAiff(2, 24, {})); }, true, 2, {}},
      {"SSND offset honoured", withOffset, true, 1, {0.5f, -0.5f}},
      {"truncated mid-frame", truncated, true, 2, {0.5f, -0.5f}},
      {"2^32-1 frames, one present", hugeFrames, true, 1, {0.25f}},
      {"SSND size past the end", ssndPastEnd, true, 1, {0.5f}},
      {"fl32 of 16 bits", [&] { return EncodeAiff(aifcFloat("fl32", 16, BigEndianFloats({0.5f}), 1)); },
       false},
      {"fl64 of 32 bits", [&] { return EncodeAiff(aifcFloat("fl64", 32, BigEndianDoubles({0.5}), 1)); },
       false},
      {"little-endian sowt", [&] { return EncodeAiff(aifcFloat("sowt", 16, Bytes{0, 0x40}, 1)); }, false},
      {"ulaw", [&] { return EncodeAiff(aifcFloat("ulaw", 8, Bytes{0}, 1)); }, false},
      {"40 bits", [&] { return bits(40); }, false},
      {"zero channels", [&] { return channels(0); }, false},
      {"negative channels", [&] { return channels(-2); }, false},
      {"no COMM", [&] { return without("COMM"); }, false},
      {"no SSND", [&] { return without("SSND"); }, false},
      {"chunk before COMM past the end", chunkBeforePastEnd, false},
      {"COMM size past the end", commPastEnd, false},
      {"COMM shorter than its fields", commShort, false},
      {"SSND offset past its chunk", offsetPastChunk, false},
      {"header cut at 40 bytes", [] {
         Bytes b = EncodeAiff(IntegerAiff(1, 16, {1}));
         b.resize(40);
         return b;
       }, false},
      {"no form type", [] { return Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I'}; }, false},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = c.file();
    ReadResult r = ReadBytes(bytes);
    EXPECT_LE(r.samples.capacity(), bytes.size());
    ASSERT_EQ(r.ok, c.ok) << r.printed;
    if (c.ok) {
      EXPECT_EQ(r.channels, c.channels);
      EXPECT_EQ(r.error, "");
      if (c.expected.empty()) EXPECT_TRUE(r.samples.empty());
      else EXPECT_EQ(Floats(r.samples), c.expected);
    } else {
      EXPECT_EQ(r.channels, 0u);
      EXPECT_EQ(r.samples.capacity(), 0u);
      EXPECT_EQ(r.error, c.error);
      EXPECT_NE(r.printed.find(c.error), std::string::npos) << r.printed;
    }
  }
}

// fl32 values pass bit for bit, NaN and infinities included.
TEST(FileReaderTest, Float32BitsPassUnchanged) {
  const uint32_t patterns[] = {0x7FC00001u, 0xFF800000u, 0x80000001u, 0x3F800000u};
  Bytes sound;
  for (uint32_t p : patterns)
    for (int shift = 24; shift >= 0; shift -= 8) sound.push_back(uint8_t(p >> shift));
  AiffFile f;
  f.aifc = true;
  f.compression = "fl32";
  f.bits = 32;
  f.frames = 4;
  f.sound = sound;
  ReadResult r = ReadBytes(EncodeAiff(f));
  ASSERT_TRUE(r.ok);
  for (size_t i = 0; i < 4; i++) {
    uint32_t bits;
    std::memcpy(&bits, &r.samples[i], 4);
    EXPECT_EQ(bits, patterns[i]);
  }
}

// Only regular files are read: a missing file, a directory, a device and a
// FIFO (which would block an ordinary open) all fail to open at once.
TEST(FileReaderTest, OnlyRegularFilesOpen) {
  ASSERT_EQ(mkfifo("fifo.aiff", 0600), 0);
  ASSERT_EQ(mkdir("folder.aiff", 0700), 0);
  for (const char* path : {"missing.aiff", "folder.aiff", "/dev/zero", "fifo.aiff"}) {
    SCOPED_TRACE(path);
    ReadResult r = Read(path);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, std::string("Failed to open ") + path);
    EXPECT_EQ(r.printed, std::string("Failed to open ") + path + "\n");
    EXPECT_TRUE(r.samples.empty());
  }
}

// A file named by mistake is refused before anything is read from it: an
// 8 GiB file of nothing, and one whose header claims 4 G frames of 8-bit
// sound, which read would take 16 GiB of floats.
TEST(FileReaderTest, FilesPastTheBoundAreRefusedUnread) {
  const unsigned char header[] = {'F', 'O', 'R', 'M', 0xff, 0xff, 0xff, 0xf0, 'A', 'I', 'F', 'F',
                                  'C', 'O', 'M', 'M', 0, 0, 0, 18, 0, 1, 0xff, 0xff, 0xff, 0xff,
                                  0, 8, 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0,
                                  'S', 'S', 'N', 'D', 0xff, 0xff, 0xff, 0xb0, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(test_huge::MakeSparse("claims.aiff", std::string(header, header + sizeof header)));
  ASSERT_TRUE(test_huge::MakeSparse("nothing.aiff"));
  const std::string refused =
      "Failed to read AIFF: the file is larger than " +
      std::to_string(AudioFileReader::kMaxFileBytes) + " bytes";
  for (const char* path : {"claims.aiff", "nothing.aiff"}) {
    ReadResult r;
    const double seconds = test_huge::ProcessorSeconds([&] { r = Read(path); });
    EXPECT_FALSE(r.ok) << path;
    EXPECT_EQ(r.error, refused) << path;
    EXPECT_TRUE(r.samples.empty()) << path;
    EXPECT_LT(seconds, 1.0) << path;
  }
}

// A file within the bound made of nothing but empty chunks (16 M headers
// of zeros) is walked through and refused at once, not one seek a header:
// in about the time a plain loop takes to read the same headers one by one
// through a stream's buffer, measured beside it (a seek a header costs a
// system call each, many times that).
TEST(FileReaderTest, MillionsOfEmptyChunksAreWalkedAtOnce) {
  const std::string path = "empty-chunks.aiff";
  { std::ofstream(path, std::ios::binary) << std::string("FORM\x07\xff\xff\xf8" "AIFF", 12); }
  ASSERT_EQ(truncate(path.c_str(), off_t(AudioFileReader::kMaxFileBytes)), 0);
  auto plainLoop = [&] {
    uint64_t sizes = 0;
    const double seconds = test_huge::ProcessorSeconds([&] {
      FILE* f = std::fopen(path.c_str(), "rb");
      ASSERT_NE(f, nullptr);
      unsigned char head[8];
      std::fseek(f, 12, SEEK_SET);
      while (std::fread(head, 1, 8, f) == 8) sizes += head[4] | head[5] | head[6] | head[7];
      std::fclose(f);
    });
    EXPECT_EQ(sizes, 0u);
    return seconds;
  };
  double plain = plainLoop();
  ReadResult r;
  const double seconds = test_huge::ProcessorSeconds([&] { r = Read(path); });
  // A walk that looks slow is held against the loop timed again after it,
  // should the machine have been busier meanwhile.
  if (seconds >= 4 * plain) plain = std::max(plain, plainLoop());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Failed to read AIFF header");
  EXPECT_LT(seconds, 4 * plain) << seconds << " s against " << plain << " s";
}

// A form type that cannot be read is named before the header failure.
TEST(FileReaderTest, ShortFileNamesTheFormType) {
  ReadResult r = ReadBytes(Bytes{'F', 'O', 'R', 'M'});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.printed, "Unable to read AIFF file type\nFailed to read AIFF header\n");
}

// A cancelled asynchronous read fails with the data message and keeps no
// samples; a read started afterwards on the same reader succeeds.
TEST(FileReaderTest, CancelledAsyncReadFails) {
  std::vector<int64_t> values(400000, 1000);
  ASSERT_TRUE(WriteBytes("long.aiff", EncodeAiff(IntegerAiff(2, 16, values))));
  AudioFileReader reader;
  testing::internal::CaptureStdout();
  reader.Cancel();  // cleared by the start of the read
  reader.ReadAIFFAsync("long.aiff");
  reader.Join();
  EXPECT_TRUE(reader.IsDone());
  EXPECT_EQ(reader.GetChannels(), 2);
  EXPECT_EQ(reader.GetSamples().size(), values.size());

  // A cancel set before the read gets to its data stops it there.
  class CancelOnStart : public AudioFileReader {
  public:
    void Run() override {
      Cancel();
      AudioFileReader::Run();
    }
  } cancelled;
  cancelled.ReadAIFFAsync("long.aiff");
  cancelled.Join();
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(cancelled.GetChannels(), 0);
  EXPECT_TRUE(cancelled.GetSamples().empty());
  EXPECT_EQ(cancelled.GetError(), kData);
  EXPECT_NE(printed.find("AudioFileReader::Run"), std::string::npos);
}

// Every AIFF format libsndfile writes: the ones the reader supports read
// back exactly as libsndfile reads them; the others are refused with the
// header message.
TEST(FileReaderTest, MatchesLibsndfile) {
  const int readable[] = {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32,
                          SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE};
  const int frames = 3000;
  std::vector<float> source;
  for (int i = 0; i < frames; i++) {
    source.push_back(0.9f * std::sin(float(i) * 0.05f));
    source.push_back(i % 2 ? -1.0f : 0.999f);
  }
  int subtypes = 0;
  sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &subtypes, sizeof subtypes);
  int tried = 0, matched = 0;
  for (int s = 0; s < subtypes; s++) {
    SF_FORMAT_INFO format{};
    format.format = s;
    sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &format, sizeof format);
    for (int endian : {SF_ENDIAN_FILE, SF_ENDIAN_LITTLE}) {
      SF_INFO info{};
      info.channels = 2;
      info.samplerate = 44100;
      info.format = SF_FORMAT_AIFF | format.format | endian;
      if (!sf_format_check(&info)) continue;
      SCOPED_TRACE(std::string(format.name) + (endian ? " little-endian" : ""));
      SNDFILE* out = sf_open("sndfile.aiff", SFM_WRITE, &info);
      ASSERT_NE(out, nullptr);
      sf_writef_float(out, source.data(), frames);
      sf_close(out);

      SF_INFO readInfo{};
      SNDFILE* in = sf_open("sndfile.aiff", SFM_READ, &readInfo);
      ASSERT_NE(in, nullptr);
      std::vector<float> theirs(size_t(readInfo.frames) * 2);
      sf_readf_float(in, theirs.data(), readInfo.frames);
      sf_close(in);

      tried++;
      ReadResult ours = Read("sndfile.aiff");
      bool supported = false;
      for (int r : readable) supported = supported || (format.format == r && endian == SF_ENDIAN_FILE);
      if (supported) {
        ASSERT_TRUE(ours.ok) << ours.printed;
        EXPECT_EQ(ours.channels, 2u);
        EXPECT_EQ(Floats(ours.samples), theirs);
        matched++;
      } else {
        EXPECT_FALSE(ours.ok);
        EXPECT_EQ(ours.error, kHeader);
      }
    }
  }
  EXPECT_EQ(matched, int(std::size(readable)));
  EXPECT_GT(tried, matched);
}
